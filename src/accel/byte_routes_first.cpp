// First-match byte routes: the leftmost match at or after an offset, read from bytes, for the
// shapes of the all-match routes and for bare Word, Quoted and Number atoms and runs of Words.
// Each stops at the first match; the reading forms reuse a caller's reader across calls.
#include <algorithm>
#include <cstring>

#include "accel/byte_routes.h"
#include "accel/kind_route.h"
#include "accel/route_bytes.h"
#include "token/quantity.h"
#include "token/timestamp_recog.h"

namespace vesk::prefilter {

using byte_simd::is_digit;
using byte_simd::is_space;
using byte_simd::is_word;
using token::KindTag;
using Tag = ByteVerdict::Tag;
using namespace route_bytes;

namespace {


// Only blanks stand between the offset and its line's start.
bool at_line_start(std::string_view t, size_t s) {
    while (s > 0) {
        const uint8_t b = at(t, s - 1);
        if (b == '\n') return true;
        if (b != '\t' && b != '\f' && b != '\r' && b != ' ') return false;
        --s;
    }
    return true;
}



const ast::Atom::Kind* bare_kind(const ast::Pattern& p) {
    const auto* a = p.as<ast::Pattern::Atom>();
    return a ? a->atom.as<ast::Atom::Kind>() : nullptr;
}

FirstMatch first_quoted(ByteReader& reader, size_t from) {
    const std::string_view t = reader.text();
    size_t pos = from;
    for (;;) {
        const void* dq = pos < t.size() ? std::memchr(t.data() + pos, '"', t.size() - pos) : nullptr;
        // Only an apostrophe before the first double quote comes first: the search stops there
        // rather than run to the end of an input that holds none.
        const size_t sq_end = dq ? static_cast<size_t>(static_cast<const char*>(dq) - t.data()) : t.size();
        const void* sq = pos < sq_end ? std::memchr(t.data() + pos, '\'', sq_end - pos) : nullptr;
        if (!dq && !sq) return reader.gave_up() ? FirstMatch::declined() : FirstMatch::none();
        const char* q = !dq ? static_cast<const char*>(sq)
                            : !sq ? static_cast<const char*>(dq)
                                  : std::min(static_cast<const char*>(dq), static_cast<const char*>(sq));
        const size_t p = static_cast<size_t>(q - t.data());
        const std::optional<StringSpan> s = reader.string_span(p);
        if (reader.gave_up()) return FirstMatch::declined();
        if (s) {
            // Character literals are kept with the strings: either is one Quoted token.
            if (s->first == p) return FirstMatch::found(p, std::min(t.size(), s->second + 1));
            pos = s->second + 1;
            continue;
        }
        pos = p + 1;
    }
}

// Whether the run of non-blank bytes that reaches `d` holds "://" before it, looked for at most
// URL_LOOK_BACK bytes back (a run longer than that may hold one further back: so it may).
constexpr size_t URL_LOOK_BACK = 256;
bool may_be_in_a_url(std::string_view t, size_t d) {
    for (size_t i = d, seen = 0; i > 0; --i, ++seen) {
        const uint8_t b = at(t, i - 1);
        if (is_space(b)) return false;
        if (seen == URL_LOOK_BACK) return true;
        if (b == '/' && i >= 3 && at(t, i - 2) == '/' && at(t, i - 3) == ':') return true;
    }
    return false;
}

FirstMatch first_number(ByteReader& reader, size_t from) {
    const std::string_view t = reader.text();
    size_t pos = from;
    for (;;) {
        const auto off = pos < t.size() ? byte_simd::digit_find(t.substr(pos)) : std::nullopt;
        if (!off) return reader.gave_up() ? FirstMatch::declined() : FirstMatch::none();
        const size_t d = pos + *off;
        if (reader.string_span(d)) {
            if (reader.gave_up()) return FirstMatch::declined();
            pos = d + 1;
            continue;
        }
        if (reader.gave_up()) return FirstMatch::declined();
        if (d > 0 && is_word(at(t, d - 1))) {
            size_t e = d;
            while (e < t.size() && is_word(at(t, e))) ++e;
            pos = e;
            continue;
        }
        size_t j = d;
        while (j < t.size() && is_digit(at(t, j))) ++j;
        if (d > 0 && glues_to_number(at(t, d - 1))) return FirstMatch::declined();
        if (j < t.size()) {
            const uint8_t b = at(t, j);
            if (glues_to_number(b)) return FirstMatch::declined();
            if (b == ' ' && j + 1 < t.size() &&
                (quantity::symbol_len(t, j + 1, true) || at(t, j + 1) == '%' || at(t, j + 1) >= 0x80))
                return FirstMatch::declined();
            // Any other byte but a blank or a bracket may glue a longer token on ("5\v" in a URL).
            if (!is_space(b) && !std::strchr("()[]{},;!<=>\"'", b)) return FirstMatch::declined();
        }
        // The byte before may likewise belong to a token reaching over the number.
        if (d > 0 && !is_space(at(t, d - 1)) && !std::strchr("([{<=>!;", at(t, d - 1))) return FirstMatch::declined();
        // A URL's token reaches over brackets, '=' and ';' too ("http://x.io/a?b=1"): after one of
        // them, a number whose run holds "://" before it may lie inside one.
        if (d > 0 && !is_space(at(t, d - 1)) && may_be_in_a_url(t, d)) return FirstMatch::declined();
        // The day of a syslog stamp ("Dec 10 06:55:46", "Dec  1 ...") is inside a Timestamp.
        if ((d >= 4 && lexer::syslog_head(t, d - 4)) || (d >= 5 && lexer::syslog_head(t, d - 5)))
            return FirstMatch::declined();
        const size_t len = j - d;
        if (len >= 3 && len <= 5) {
            // Digit groups ("1 234") that the lexer may join into one number.
            if (j + 1 < t.size() && at(t, j) == ' ' && is_digit(at(t, j + 1))) return FirstMatch::declined();
            if (d >= 2 && at(t, d - 1) == ' ' && is_digit(at(t, d - 2))) return FirstMatch::declined();
        }
        // A long run of digits may be a card number, a phone or a timestamp.
        if (len >= 13) return FirstMatch::declined();
        return FirstMatch::found(d, j);
    }
}

}  // namespace

FirstMatch byte_route_first_line_anchored_literal(std::string_view literal, std::string_view input) {
    ByteReader reader(input);
    size_t pos = 0;
    for (;;) {
        const FirstMatch hit = first_word_literal(reader, literal, pos);
        if (hit.tag != FirstMatch::Tag::Found) return hit;
        if (at_line_start(input, hit.span.start)) return hit;
        if (reader.gave_up()) return FirstMatch::declined();
        pos = hit.span.start + 1;
    }
}

FirstMatch byte_route_first_word_then_punct(uint8_t punct, std::string_view input) {
    ByteReader reader(input);
    return byte_route_first_word_then_punct_reading(punct, reader, 0);
}

FirstMatch byte_route_first_word_then_punct_reading(uint8_t punct, ByteReader& reader, size_t from) {
    if (reader.gave_up()) return FirstMatch::declined();
    const std::string_view t = reader.text();
    const char needle[1] = {static_cast<char>(punct)};
    size_t pos = std::min(from, t.size());
    while (auto found = find_from(t, std::string_view(needle, 1), pos)) {
        const size_t p = *found;
        pos = p + 1;
        const ByteVerdict pv = reader.probe_punct_at(p);
        if (pv.tag == Tag::Unsure) return FirstMatch::declined();
        if (pv.tag != Tag::Single && pv.tag != Tag::Ask) continue;
        size_t e = p;
        while (e > 0 && is_space(at(t, e - 1))) --e;
        if (e == 0) continue;
        if (at(t, e - 1) >= 0x80) return FirstMatch::declined();
        if (!is_word(at(t, e - 1))) continue;
        ByteVerdict wv = reader.probe_ending_at_carrying(e);
        if (wv.tag == Tag::NotHere) continue;
        if (wv.tag == Tag::Unsure) return FirstMatch::declined();
        if (wv.tag == Tag::Ends && wv.kind.tag != KindTag::Word) continue;
        if (pv.tag == Tag::Ask) {
            const ByteVerdict lv = reader.lex_punct_at(p);
            if (lv.tag == Tag::Unsure) return FirstMatch::declined();
            if (lv.tag != Tag::Single) continue;
        }
        if (wv.tag == Tag::Ask) {
            wv = reader.lex_ending_at(e);
            if (wv.tag == Tag::NotHere) continue;
            if (wv.tag == Tag::Unsure) return FirstMatch::declined();
            if (wv.tag != Tag::Ends || wv.kind.tag != KindTag::Word) continue;
        }
        if (wv.offset < from) continue;
        return FirstMatch::found(wv.offset, p + 1);
    }
    return FirstMatch::none();
}

FirstMatch byte_route_first_byte_pattern(const BytePatternRoute& route, std::string_view input) {
    ByteReader reader(input);
    return byte_route_first_byte_pattern_reading(route, reader, 0);
}

FirstMatch byte_route_first_byte_pattern_reading(const BytePatternRoute& route, ByteReader& reader, size_t from) {
    if (reader.gave_up()) return FirstMatch::declined();
    const std::string_view t = reader.text();
    size_t pos = std::min(from, t.size());
    while (auto found = find_from(t, route.prefix, pos)) {
        const size_t s = *found;
        pos = s + 1;
        if (no_token_starts_after(t, s)) continue;
        ByteVerdict v = reader.probe_starting_at(s);
        if (v.tag == Tag::Ask) v = reader.lex_starting_at(s);
        if (v.tag == Tag::Unsure) return FirstMatch::declined();
        if (v.tag == Tag::Starts && route.matches(t.substr(s, v.offset - s))) return FirstMatch::found(s, v.offset);
    }
    return FirstMatch::none();
}

FirstMatch byte_route_first_word_reading(ByteReader& reader, size_t from) {
    const std::string_view t = reader.text();
    size_t pos = std::min(from, t.size());
    while (pos < t.size()) {
        const uint8_t c = at(t, pos);
        if (!is_letter_or_underscore(c)) {
            // The lexer also opens a Word at an alphabetic multi-byte character: one outside a
            // string leaves the first Word to the lexer.
            if (c >= 0x80) {
                const auto s = reader.string_span(pos);
                if (reader.gave_up()) return FirstMatch::declined();
                if (!s) return FirstMatch::declined();
                pos = s->second + 1;
                continue;
            }
            ++pos;
            continue;
        }
        const size_t b = pos;
        if (const auto s = reader.string_span(b)) {
            if (reader.gave_up()) return FirstMatch::declined();
            pos = s->second + 1;
            continue;
        }
        if (reader.gave_up()) return FirstMatch::declined();
        if (b > 0 && is_word(at(t, b - 1)) && !underscore_after_letter(t, b)) {
            // After a digit the lexer may end a Number and open a Word here ("9abc"); after a
            // letter or '_' the byte is inside a Word, up to an '_' after a letter.
            if (is_digit(at(t, b - 1))) return FirstMatch::declined();
            ++pos;
            while (pos < t.size() && is_word(at(t, pos)) && !underscore_after_letter(t, pos)) ++pos;
            continue;
        }
        ByteVerdict v = reader.probe_starting_at(b);
        if (v.tag == Tag::Ask && underscore_after_letter(t, b)) v = reader.lex_starting_at(b);
        if (v.tag == Tag::Starts && v.kind.tag == KindTag::Word) return FirstMatch::found(b, v.offset);
        if (v.tag == Tag::NotHere) {
            pos = b + 1;
            continue;
        }
        return FirstMatch::declined();
    }
    return reader.gave_up() ? FirstMatch::declined() : FirstMatch::none();
}

std::optional<KindReading> KindReading::of(const ast::Pattern& pattern) {
    if (const auto* k = bare_kind(pattern)) {
        switch (k->kind.tag) {
            case KindTag::Word: return KindReading{Shape::Word, 1};
            case KindTag::Quoted: return KindReading{Shape::Quoted, 1};
            case KindTag::Number: return KindReading{Shape::Number, 1};
            default: break;
        }
    }
    const auto codes = kind_route::kind_sequence(pattern);
    if (!codes || codes->size() < 2) return std::nullopt;
    for (uint32_t c : *codes)
        if (c != token::TokenKind::Word.code()) return std::nullopt;
    return KindReading{Shape::Words, codes->size()};
}

FirstMatch byte_route_kind_reading(const ast::Pattern& pattern, std::string_view input, std::optional<ByteReader>& kept,
                                   size_t from) {
    const auto reading = KindReading::of(pattern);
    if (!reading) return FirstMatch::declined();
    return byte_route_kind_reading(*reading, input, kept, from);
}

FirstMatch byte_route_kind_reading(const KindReading& reading, std::string_view input, std::optional<ByteReader>& kept,
                                   size_t from) {
    if (!kept) kept.emplace(input);
    from = std::min(from, input.size());
    switch (reading.shape) {
        case KindReading::Shape::Word: return byte_route_first_word_reading(*kept, from);
        case KindReading::Shape::Quoted: return first_quoted(*kept, from);
        case KindReading::Shape::Number: return first_number(*kept, from);
        case KindReading::Shape::Words: break;
    }
    ByteReader& r = *kept;
    size_t pos = from;
    for (;;) {
        const FirstMatch first = byte_route_first_word_reading(r, pos);
        if (first.tag != FirstMatch::Tag::Found) return first;
        size_t end = first.span.end;
        bool whole = true;
        for (size_t i = 1; i < reading.words && whole; ++i) {
            size_t b = end;
            while (b < input.size() && is_space(at(input, b))) ++b;
            // A multi-byte character may be a blank the lexer skips, or open a Word.
            if (b < input.size() && at(input, b) >= 0x80) return FirstMatch::declined();
            if (b >= input.size() || !is_letter_or_underscore(at(input, b))) {
                whole = false;
                break;
            }
            if (r.string_span(b)) {
                if (r.gave_up()) return FirstMatch::declined();
                whole = false;
                break;
            }
            const ByteVerdict v = r.probe_starting_at(b);
            if (v.tag == Tag::Starts && v.kind.tag == KindTag::Word) {
                end = v.offset;
            } else if (v.tag == Tag::Unsure || v.tag == Tag::Ask) {
                return FirstMatch::declined();
            } else {
                whole = false;
            }
        }
        if (whole) return FirstMatch::found(first.span.start, end);
        pos = first.span.end;
    }
}

FirstMatch byte_route_any_word_literal(const std::vector<std::string>& literals, std::string_view input) {
    return byte_route_any_word_literal(WordLiterals::of(literals), input);
}

FirstMatch byte_route_any_word_literal(const WordLiterals& literals, std::string_view input) {
    ByteReader reader(input);
    if (literals.list.size() <= WORD_LITERALS_SEARCHED_ONE_BY_ONE) {
        for (const std::string& lit : literals.list) {
            const FirstMatch hit = first_word_literal(reader, lit, 0, literals.folded);
            if (hit.tag != FirstMatch::Tag::NoMatch) return hit;
        }
        return FirstMatch::none();
    }
    return first_word_literals_hashed(literals, reader, 0);
}

}  // namespace vesk::prefilter
