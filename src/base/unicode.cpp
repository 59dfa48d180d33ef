/*
 * Answers character-class questions and converts or trims UTF-8 text, with ICU holding the Unicode
 * data. Class tests settle ASCII, or the range below the first combining mark, by comparison
 * before asking ICU. The text conversions return early for pure ASCII; other text goes through
 * to_icu, one ICU operation and from_icu, so invalid bytes come out as replacement characters.
 * trim instead works on the original bytes and returns a view into them, which lasts only as long
 * as they do.
 */
#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "base/panic.h"
#include "base/utf8.h"

namespace vesk::unicode {

bool is_alphabetic(char32_t cp) {
    // Setting bit 0x20 maps upper case onto lower: 'A' (0x41) becomes 0x61, while '@' gives 0x60
    // and '[' gives 0x7b, both just outside the range.
    if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_white_space(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 9 && cp <= 13);
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_grapheme_extend(char32_t cp) {
    // No code point below U+0300 has this property, so Latin-1 text skips the lookup.
    if (cp < 0x300) return false;
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND);
}

int general_category(char32_t cp) { return u_charType(static_cast<UChar32>(cp)); }

bool is_mark(char32_t cp) {
    if (cp < 0x300) return false;
    int gc = general_category(cp);
    return gc == U_NON_SPACING_MARK || gc == U_ENCLOSING_MARK || gc == U_COMBINING_SPACING_MARK;
}

bool is_numeric(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    int gc = general_category(cp);
    return gc == U_DECIMAL_DIGIT_NUMBER || gc == U_LETTER_NUMBER || gc == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

bool is_uppercase(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t cp) {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE);
}

bool is_printable(char32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7f;
    switch (general_category(cp)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        // ASCII space has already returned true above; this rejects the others, such as U+00A0.
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

namespace {

icu::UnicodeString to_icu(std::string_view text) {
    std::string clean = utf8::is_valid(text) ? std::string(text) : utf8::decode_lossy(text);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
}

std::string from_icu(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool all_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::string nfkd(std::string_view text) {
    if (all_ascii(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) fatal("the NFKD normaliser of the Unicode library is available");
    icu::UnicodeString out = norm->normalize(to_icu(text), status);
    if (U_FAILURE(status)) fatal("NFKD normalisation of valid text succeeds");
    return from_icu(out);
}

std::string to_lower_full(std::string_view text) {
    if (all_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    }
    icu::UnicodeString s = to_icu(text);
    // The root locale keeps the result independent of the machine's language settings, so 'I'
    // becomes 'i' even under a Turkish one.
    s.toLower(icu::Locale::getRoot());
    return from_icu(s);
}

std::string to_upper_full(std::string_view text) {
    if (all_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return out;
    }
    icu::UnicodeString s = to_icu(text);
    // Upper-casing can lengthen the text: 'ß' becomes "SS".
    s.toUpper(icu::Locale::getRoot());
    return from_icu(s);
}

std::string fold_case(std::string_view text) {
    // For ASCII, folding and lower-casing agree; beyond it they can differ, as 'ß' folds to "ss"
    // but is already lower case.
    if (all_ascii(text)) return to_lower_full(text);
    icu::UnicodeString s = to_icu(text);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return from_icu(s);
}

std::string_view trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e) {
        auto d = utf8::decode_one_lossy(text, b);
        if (!is_white_space(d.cp)) break;
        b += d.len;
    }
    while (e > b) {
        // Step back to the start of the last code point.
        size_t s = e - 1;
        while (s > b && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80 && e - s < 4) --s;
        auto d = utf8::decode_one_lossy(text, s);
        // A decode that stops short of e means malformed bytes at the end, which are kept: for a
        // space followed by a stray 0x80, s lands on the space, its length of 1 does not reach e,
        // and trimming stops.
        if (s + d.len != e || !is_white_space(d.cp)) break;
        e = s;
    }
    return text.substr(b, e - b);
}

}  // namespace vesk::unicode
