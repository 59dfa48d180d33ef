#include "io/encoding.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cstring>

#include "base/panic.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace vesk::encoding {

namespace {

const unsigned char* ubytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool starts_with(std::string_view bytes, std::initializer_list<unsigned char> mark) {
    if (bytes.size() < mark.size()) return false;
    return std::equal(mark.begin(), mark.end(), ubytes(bytes));
}

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Script classes that the plausibility test counts. Code points outside every named range fall
// into one class per block of 2048, numbered above the named classes so the two never meet.
constexpr uint32_t kOtherBase = 64;

uint32_t script_class_by_rows(char32_t c) {
    struct Row {
        char32_t lo, hi;
        uint32_t cls;
    };
    static constexpr Row rows[] = {
        {0x0080, 0x024F, 0},  {0x1E00, 0x1EFF, 0},   // Latin
        {0x0370, 0x03FF, 1},  {0x1F00, 0x1FFF, 1},   // Greek
        {0x0400, 0x052F, 2},                         // Cyrillic
        {0x0530, 0x058F, 3},                         // Armenian
        {0x0590, 0x05FF, 4},                         // Hebrew
        {0x0600, 0x077F, 5},  {0x08A0, 0x08FF, 5},   // Arabic
        {0x0E00, 0x0E7F, 6},                         // Thai
        {0x0E80, 0x0EFF, 7},                         // Lao
        {0x0F00, 0x0FFF, 8},                         // Tibetan
        {0x1000, 0x109F, 9},                         // Myanmar
        {0x10A0, 0x10FF, 10},                        // Georgian
        {0x1200, 0x139F, 11},                        // Ethiopic
        {0x3040, 0x30FF, 12}, {0x31F0, 0x31FF, 12},  // Kana
        {0x1100, 0x11FF, 13}, {0x3130, 0x318F, 13}, {0xAC00, 0xD7FF, 13},  // Hangul
        {0x2E80, 0x2FDF, 14}, {0x3400, 0x9FFF, 14}, {0xF900, 0xFAFF, 14},  // Han
    };
    // Indic scripts: one class per 128 code points.
    if (c >= 0x0900 && c <= 0x0DFF) return 16 + (c - 0x0900) / 128;
    for (const Row& r : rows) {
        if (c >= r.lo && c <= r.hi) return r.cls;
    }
    return kOtherBase + c / 2048;
}

// Every range boundary above is a multiple of 16, so the basic plane's classes are a table by
// 16-code-point block, built once.
uint32_t script_class(char32_t c) {
    static const std::array<uint16_t, 0x1000> table = [] {
        std::array<uint16_t, 0x1000> t{};
        for (uint32_t block = 0; block < t.size(); ++block) {
            const uint32_t cls = script_class_by_rows(static_cast<char32_t>(block << 4));
            for (uint32_t k = 1; k < 16; ++k) {
                if (script_class_by_rows(static_cast<char32_t>((block << 4) | k)) != cls)
                    vesk::fatal("script class ranges start and end on 16-code-point blocks");
            }
            t[block] = static_cast<uint16_t>(cls);
        }
        return t;
    }();
    if (c < 0x10000) return table[c >> 4];
    return kOtherBase + c / 2048;
}

bool skipped_by_script_count(char32_t c) {
    if (c < 0x80) return true;
    if ((c >= 0x2000 && c <= 0x206F) || (c >= 0x20A0 && c <= 0x20CF) || (c >= 0x3000 && c <= 0x303F) ||
        (c >= 0xFF00 && c <= 0xFFEF))
        return true;
    return unicode::is_white_space(c);
}

bool is_control(char32_t c) {
    if (c == '\t' || c == '\n' || c == '\r') return false;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Counts of the script classes a strict reading meets: the named classes below kOtherBase, then
// one per 2048-block of the code space (0x110000 / 2048 = 544 of them).
struct ScriptCounts {
    std::array<uint64_t, kOtherBase + 544> counts{};
    uint64_t total = 0;

    void add(char32_t c) {
        ++counts[script_class(c)];
        ++total;
    }

    // Short texts must sit in one script; longer ones may mix two (a language and Latin loans).
    bool plausible() const {
        if (total == 0) return true;
        uint64_t first = 0, second = 0;
        for (uint64_t n : counts) {
            if (n > first) {
                second = first;
                first = n;
            } else if (n > second) {
                second = n;
            }
        }
        const uint64_t covered = total >= 16 ? first + second : first;
        return 100 * covered >= 95 * total;
    }
};

// Writes the UTF-8 form of a scalar value at `out`; returns the byte count.
size_t put_utf8(char* out, char32_t c) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace

uint16_t unit_le(const unsigned char* two) { return static_cast<uint16_t>(two[0] | (two[1] << 8)); }
uint16_t unit_be(const unsigned char* two) { return static_cast<uint16_t>((two[0] << 8) | two[1]); }

Mark declared(std::string_view bytes) {
    if (starts_with(bytes, {0xFF, 0xFE, 0x00, 0x00})) return {Encoding::Utf32Le, 4};
    if (starts_with(bytes, {0x00, 0x00, 0xFE, 0xFF})) return {Encoding::Utf32Be, 4};
    if (starts_with(bytes, {0xFF, 0xFE})) return {Encoding::Utf16Le, 2};
    if (starts_with(bytes, {0xFE, 0xFF})) return {Encoding::Utf16Be, 2};
    if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) return {Encoding::Utf8, 3};
    return {Encoding::Utf8, 0};
}

// The strict reading without its text: refuses bad surrogates and control characters, wants a
// letter, counts script classes; on success, the length of the UTF-8 text the reading gives.
// Nothing is written, so trying both byte orders costs no memory.
std::optional<size_t> strict_utf16_length(std::string_view bytes, UnitReader read_unit) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    const unsigned char* p = ubytes(bytes);
    const size_t units = bytes.size() / 2;
    auto counts = std::make_unique<ScriptCounts>();
    bool any_letter = false;
    size_t length = 0;
    for (size_t i = 0; i < units; ++i) {
        char32_t c = read_unit(p + 2 * i);
        if (c < 0x80) {
            // ASCII: no script class, no ICU.
            if (is_control(c)) return std::nullopt;
            any_letter = any_letter || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
            ++length;
            continue;
        }
        if (is_high_surrogate(c)) {
            if (i + 1 == units) return std::nullopt;
            uint32_t lo = read_unit(p + 2 * (i + 1));
            if (!is_low_surrogate(lo)) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
            ++i;
        } else if (is_low_surrogate(c)) {
            return std::nullopt;
        }
        if (is_control(c)) return std::nullopt;
        any_letter = any_letter || unicode::is_alphabetic(c);
        if (!skipped_by_script_count(c)) counts->add(c);
        length += c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    if (!any_letter || !counts->plausible()) return std::nullopt;
    return length;
}

// The text of a reading `strict_utf16_length` accepted, written into a buffer of exactly its size.
std::string decode_checked(std::string_view bytes, UnitReader read_unit, size_t length) {
    const unsigned char* p = ubytes(bytes);
    const size_t units = bytes.size() / 2;
    std::string out(length, '\0');
    char* w = out.data();
    for (size_t i = 0; i < units; ++i) {
        char32_t c = read_unit(p + 2 * i);
        if (is_high_surrogate(c)) {  // paired: the check said so
            c = 0x10000 + ((c - 0xD800) << 10) + (read_unit(p + 2 * (i + 1)) - 0xDC00);
            ++i;
        }
        w += put_utf8(w, c);
    }
    if (static_cast<size_t>(w - out.data()) != length) vesk::fatal("a checked UTF-16 reading decodes to its measured length");
    return out;
}

std::optional<std::string> strict_utf16(std::string_view bytes, UnitReader read_unit) {
    std::optional<size_t> length = strict_utf16_length(bytes, read_unit);
    if (!length) return std::nullopt;
    return decode_checked(bytes, read_unit, *length);
}

Reading recognized(std::string_view bytes) {
    Mark mark = declared(bytes);
    if (mark.mark_len != 0) return Declared{mark.encoding, mark.mark_len};
    const bool has_zero = std::memchr(bytes.data(), 0, bytes.size()) != nullptr;
    // Valid UTF-8 free of NUL bytes is never read as UTF-16, whatever else it could be.
    if (!has_zero && utf8::is_valid(bytes)) return Unmarked{};
    if (bytes.size() < 8 || bytes.size() % 2 != 0) return Unmarked{};
    // Almost any even run of bytes reads as some plausible UTF-16 (a Latin-1 line reads as Han),
    // so a text without a mark is taken as UTF-16 only when at least half of its units have a
    // zero high byte: the pattern mostly-ASCII text leaves, which Latin-1 and UTF-8 with a stray
    // NUL never show. The zero high bytes of ASCII sit at odd offsets in little-endian text, at
    // even ones in big-endian text; U+0000 fails the strict reading, so no unit has two.
    uint64_t even = 0, odd = 0;
    const unsigned char* p = ubytes(bytes);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        even += p[i] == 0;
        odd += p[i + 1] == 0;
    }
    const uint64_t units = bytes.size() / 2;
    const bool le_pattern = 2 * odd >= units, be_pattern = 2 * even >= units;
    if (!le_pattern && !be_pattern) return Unmarked{};
    // The order whose high bytes hold the zeros; little-endian on a tie.
    if (le_pattern && odd >= even) {
        if (std::optional<size_t> le = strict_utf16_length(bytes, unit_le))
            return Decoded{decode_checked(bytes, unit_le, *le), Encoding::Utf16Le};
        return Unmarked{};
    }
    if (std::optional<size_t> be = strict_utf16_length(bytes, unit_be))
        return Decoded{decode_checked(bytes, unit_be, *be), Encoding::Utf16Be};
    return Unmarked{};
}

std::string decode_units(std::string_view bytes, Encoding encoding) {
    std::string out;
    const unsigned char* p = ubytes(bytes);
    switch (encoding) {
        case Encoding::Utf8:
            out.assign(bytes);
            break;
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: {
            const bool le = encoding == Encoding::Utf16Le;
            UnitReader read_unit = le ? unit_le : unit_be;
            const size_t units = bytes.size() / 2;
            // A unit takes at most three bytes of UTF-8 (a pair, two units, takes four).
            out.resize(units * 3);
            char* w = out.data();
            // Four units at a time while they are ASCII: the usual text of a log.
            const uint64_t high = le ? 0xFF80FF80FF80FF80ull : 0x80FF80FF80FF80FFull;
            const int low = le ? 0 : 1;
            size_t i = 0;
            while (i < units) {
                while (i + 4 <= units) {
                    uint64_t word;
                    std::memcpy(&word, p + 2 * i, 8);
                    if (word & high) break;
                    const unsigned char* q = p + 2 * i + low;
                    w[0] = static_cast<char>(q[0]), w[1] = static_cast<char>(q[2]);
                    w[2] = static_cast<char>(q[4]), w[3] = static_cast<char>(q[6]);
                    w += 4, i += 4;
                }
                if (i >= units) break;
                uint32_t u = read_unit(p + 2 * i);
                char32_t cp = static_cast<char32_t>(u);
                if (is_high_surrogate(u) && i + 1 < units && is_low_surrogate(read_unit(p + 2 * (i + 1)))) {
                    cp = 0x10000 + ((u - 0xD800) << 10) + (read_unit(p + 2 * (i + 1)) - 0xDC00);
                    ++i;
                } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
                    cp = 0xFFFD;
                }
                ++i;
                w += utf8::encode_to(w, cp);
            }
            out.resize(static_cast<size_t>(w - out.data()));
            break;
        }
        case Encoding::Utf32Le:
        case Encoding::Utf32Be: {
            const bool le = encoding == Encoding::Utf32Le;
            const size_t units = bytes.size() / 4;
            out.reserve(units);
            for (size_t i = 0; i < units; ++i) {
                const unsigned char* q = p + 4 * i;
                uint32_t u = le ? (uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24)
                                : (uint32_t(q[3]) | uint32_t(q[2]) << 8 | uint32_t(q[1]) << 16 | uint32_t(q[0]) << 24);
                if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) continue;
                utf8::append(out, u);
            }
            break;
        }
    }
    return out;
}

std::string decode(std::string bytes) {
    Reading reading = recognized(bytes);
    if (auto* d = std::get_if<Declared>(&reading)) {
        if (d->encoding == Encoding::Utf8) {
            bytes.erase(0, d->mark_len);  // in place: UTF-8 behind its mark needs no decoding
            return bytes;
        }
        return decode_units(std::string_view(bytes).substr(d->mark_len), d->encoding);
    }
    if (auto* d = std::get_if<Decoded>(&reading)) return std::move(d->text);
    return bytes;
}

}  // namespace vesk::encoding
