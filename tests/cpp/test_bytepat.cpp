/*
 * Checks the byte-pattern language from text to answer: parsed trees and error messages first,
 * then matching, static analyses and the position automaton. Matching is judged by a second
 * matcher, `bt`, which passes each reachable end to a continuation; `ref_reach` gathers those ends
 * into the sorted list that `reach` and `reach_bits` must also produce. Helpers turn such lists
 * into 128-bit masks and back so both forms can be compared. The automaton tests take the matcher
 * as their yardstick: `run_whole` steps through position sets one byte at a time and must agree
 * with `matches_whole`.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lang/bytepat.h"

namespace test_bytepat {

using namespace vesk;
using namespace vesk::bytepat;

namespace {

// A failed parse is recorded without ending the test, which then carries on with a
// default-constructed pattern. Later mismatches in the same test may only be echoes of that first
// failure.
BytePat must_parse(std::string_view text) {
    auto r = parse(text);
    if (!r) ADD_FAILURE() << "parse of " << text << " failed: " << r.error();
    return r ? std::move(r).value() : BytePat{};
}

// ---- A backtracking reference matcher, written independently of the set-based one ----------

// Its own character reader: lead byte decides the length, continuation bytes 80..BF, scalar value.
std::optional<std::pair<char32_t, size_t>> ref_char(std::string_view w, size_t p) {
    if (p >= w.size()) return std::nullopt;
    unsigned b0 = static_cast<uint8_t>(w[p]);
    // Length 0 marks a byte that can't start a character: the continuation bytes 80..BF, C0 and
    // C1, and F5 upward. Longer forms get no overlong check, so E0 80 80 reads as the value 0 in
    // three bytes, which the table in `WholeTokenTable` expects "." to accept.
    size_t len = b0 < 0x80 ? 1 : (b0 >= 0xC2 && b0 < 0xE0) ? 2 : (b0 >= 0xE0 && b0 < 0xF0) ? 3 : (b0 >= 0xF0 && b0 < 0xF5) ? 4 : 0;
    if (len == 0 || p + len > w.size()) return std::nullopt;
    char32_t v = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t i = 1; i < len; ++i) {
        unsigned b = static_cast<uint8_t>(w[p + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: C3 A9 gives 3 * 64 + 0x29 = 0xE9.
        v = v * 64 + (b & 0x3F);
    }
    // Surrogates and values above 10FFFF are not characters: ED A0 80 comes to D800 and F4 90 80
    // 80 to 110000, so both are refused although their bytes have the right shape.
    if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return std::nullopt;
    return std::make_pair(v, len);
}

using K = std::function<void(size_t)>;

// Calls `k` with the end of each way `p` can match from `pos`, and doesn't call it when there is
// none. The same end may be reported more than once. Declared ahead because it and `bt_repeat`
// call each other.
void bt(const BytePat& p, std::string_view w, size_t pos, const K& k);

// `count` is the number of repetitions already matched before `pos`. Each level reports `pos` if
// the minimum is met, then tries one more repetition and recurses from where it ended.
void bt_repeat(const BytePat& item, size_t lo, std::optional<size_t> hi, size_t count, std::string_view w, size_t pos,
               const K& k) {
    // A maximum below the minimum is raised to it, so a{2,1} behaves as a{2}: max(2, 1) = 2.
    const size_t top = hi ? std::max(lo, *hi) : SIZE_MAX;
    if (count >= lo) k(pos);
    if (count >= top) return;
    bt(item, w, pos, [&](size_t e) {
        // Without this, an item that can match empty, as in (a?)*, would recurse for ever at one
        // position. Below the minimum an empty repetition has to count, or (a?){2} could not match
        // "". Recursion depth therefore grows with `lo`, so patterns given to this matcher need
        // small minimums.
        if (count >= lo && e == pos) return;  // an empty repetition past the minimum adds nothing
        bt_repeat(item, lo, hi, count + 1, w, e, k);
    });
}

void bt(const BytePat& p, std::string_view w, size_t pos, const K& k) {
    const auto& n = p.node;
    if (std::holds_alternative<BytePat::Empty>(n)) {
        k(pos);
    } else if (auto* b = std::get_if<BytePat::Byte>(&n)) {
        if (pos < w.size() && static_cast<uint8_t>(w[pos]) == b->byte) k(pos + 1);
    } else if (auto* bi = std::get_if<BytePat::Builtin>(&n)) {
        // A built-in class consumes one byte, not one character. That is why \D\D matches the two
        // bytes of C3 A9, while \W alone doesn't cover them.
        if (pos < w.size() && byte_in_class(bi->kind, static_cast<uint8_t>(w[pos]))) k(pos + 1);
    } else if (std::holds_alternative<BytePat::Any>(n)) {
        if (auto c = ref_char(w, pos)) k(pos + c->second);
    } else if (auto* c = std::get_if<BytePat::Class>(&n)) {
        if (auto ch = ref_char(w, pos)) {
            bool in = false;
            // With no ranges `in` stays false, so [] matches nothing and [^] matches any character
            // `ref_char` can read. Malformed bytes fail both, since negation is applied only after
            // a successful read.
            for (auto [a, z] : c->ranges) in = in || (ch->first >= a && ch->first <= z);
            if (in != c->negated) k(pos + ch->second);
        }
    } else if (auto* pr = std::get_if<BytePat::Property>(&n)) {
        if (auto ch = ref_char(w, pos))
            if (holds(pr->cls, ch->first) != pr->negated) k(pos + ch->second);
    } else if (auto* cc = std::get_if<BytePat::Concat>(&n)) {
        // Every end of item i becomes a start for item i + 1, and running out of items reports the
        // end to `k`. It is a `std::function` because the lambda has to call itself by name.
        std::function<void(size_t, size_t)> step = [&](size_t i, size_t at) {
            if (i == cc->items.size()) return k(at);
            bt(cc->items[i], w, at, [&](size_t e) { step(i + 1, e); });
        };
        step(0, pos);
    } else if (auto* a = std::get_if<BytePat::Alt>(&n)) {
        // All branches are tried, with no first-match preference: (ab|a)(bc|c) matches "abc"
        // whether the first group takes "ab" or "a".
        for (const auto& item : a->items) bt(item, w, pos, k);
    } else if (auto* s = std::get_if<BytePat::Star>(&n)) {
        bt_repeat(*s->item, 0, std::nullopt, 0, w, pos, k);
    } else if (auto* pl = std::get_if<BytePat::Plus>(&n)) {
        bt_repeat(*pl->item, 1, std::nullopt, 0, w, pos, k);
    } else if (auto* o = std::get_if<BytePat::Opt>(&n)) {
        bt_repeat(*o->item, 0, size_t{1}, 0, w, pos, k);
    } else if (auto* r = std::get_if<BytePat::Repeat>(&n)) {
        bt_repeat(*r->item, r->min, r->max, 0, w, pos, k);
    }
}

// The set removes ends reached along several paths and leaves the result ascending, which callers
// rely on for `back()` and `binary_search`. Starts must lie within `w`: `bt` would report an
// out-of-range start as an end for an empty pattern.
std::vector<uint32_t> ref_reach(const BytePat& p, std::string_view w, const std::vector<uint32_t>& starts) {
    std::set<uint32_t> ends;
    for (uint32_t s : starts) bt(p, w, s, [&](size_t e) { ends.insert(static_cast<uint32_t>(e)); });
    return {ends.begin(), ends.end()};
}

std::vector<uint32_t> from_mask(Mask128 m) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < 128; ++i)
        if ((m >> i) & 1) out.push_back(i);
    return out;
}

// Bit i stands for byte position i, so positions must be below 128. The one is widened before
// shifting, since a plain int could not hold the higher bits.
Mask128 to_mask(const std::vector<uint32_t>& v) {
    Mask128 m = 0;
    for (uint32_t i : v) m |= Mask128{1} << i;
    return m;
}

}  // namespace

// ---- Parsing -------------------------------------------------------------------------------

TEST(BytePatParse, TreesOfTheGrammar) {
    struct Case {
        const char* pattern;
        const char* debug;
    };
    // The less obvious rules pinned here: a quantifier binds to one byte, so C3 A9+ repeats only
    // A9; a quantifier with nothing to repeat is a literal, as in "*a" or the second star of
    // "a**"; a backslash inside a class is an ordinary character; and reversed range ends are
    // swapped.
    const Case cases[] = {
        {"", "Empty"},
        {"a", "Byte(97)"},
        {"ab", "Concat([Byte(97), Byte(98)])"},
        {"a**", "Concat([Star(Byte(97)), Byte(42)])"},
        {"*a", "Concat([Byte(42), Byte(97)])"},
        {"{3}", "Concat([Byte(123), Byte(51), Byte(125)])"},
        {"a|", "Alt([Byte(97), Empty])"},
        {"(|a)", "Alt([Empty, Byte(97)])"},
        {"()", "Empty"},
        {"a+b?", "Concat([Plus(Byte(97)), Opt(Byte(98))])"},
        {"a{2}", "Repeat(Byte(97), 2, Some(2))"},
        {"a{2,}", "Repeat(Byte(97), 2, None)"},
        {"a{2,1}", "Repeat(Byte(97), 2, Some(1))"},
        {"\xC3\xA9+", "Concat([Byte(195), Plus(Byte(169))])"},
        {"[]", "Class([], false)"},
        {"[]]", "Concat([Class([], false), Byte(93)])"},
        {"[^]", "Class([], true)"},
        {"[a-]", "Class([('a', 'a'), ('-', '-')], false)"},
        {"[z-a]", "Class([('a', 'z')], false)"},
        {"[\\d]", "Class([('\\\\', '\\\\'), ('d', 'd')], false)"},
        {"\\n", "Byte(110)"},
        {"\\.", "Byte(46)"},
        {"\\\\", "Byte(92)"},
        {"\\d\\D\\w\\W\\s\\S", "Concat([Builtin(Digit), Builtin(NotDigit), Builtin(Word), Builtin(NotWord), "
                               "Builtin(Space), Builtin(NotSpace)])"},
        {"\\p{L}\\P{Lu}\\p{White_Space}", "Concat([Property(Letter, false), Property(Uppercase, true), "
                                          "Property(Whitespace, false)])"},
        {".", "Any"},
        {"^$", "Concat([Byte(94), Byte(36)])"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.pattern);
        ASSERT_TRUE(r) << c.pattern << ": " << r.error();
        EXPECT_EQ(r->debug(), c.debug) << c.pattern;
    }
    // Equality is tested apart from the debug text: swapped range ends must give an equal tree,
    // while an exact count and an open one must differ.
    EXPECT_EQ(must_parse("[z-a]"), must_parse("[a-z]"));
    EXPECT_NE(must_parse("a{2}"), must_parse("a{2,}"));
}

TEST(BytePatParse, MessagesOfTheFirstError) {
    struct Case {
        std::string pattern;
        std::string message;
    };
    // Byte offsets in messages count from zero, so "a)" fails at 1. Twenty nines exceed what 64
    // bits can hold, hence "invalid number" rather than a huge count.
    const Case cases[] = {
        {"a{,3}", "expected a number in byte-pattern"},
        {"a{", "expected a number in byte-pattern"},
        {"a{2", "expected '}' in byte-pattern quantifier"},
        {"a{2,3", "expected '}' in byte-pattern quantifier"},
        {"a{2 }", "expected '}' in byte-pattern quantifier"},
        {"a{" + std::string(20, '9') + "}", "invalid number in byte-pattern"},
        {"a)", "unexpected byte at 1 in byte-pattern"},
        {"ab)c", "unexpected byte at 2 in byte-pattern"},
        {"(a", "expected ')' in byte-pattern"},
        {"\\p{Greek}", "unknown Unicode class Greek in byte-pattern (known: L, N, Alnum, Lu, Ll, White_Space, C (with long aliases))"},
        {"\\p{}", "unknown Unicode class  in byte-pattern (known: L, N, Alnum, Lu, Ll, White_Space, C (with long aliases))"},
        {"\\pL", "expected '{' after \\p in byte-pattern"},
        {"\\P", "expected '{' after \\p in byte-pattern"},
        {"\\p{L", "unterminated \\p{...} in byte-pattern"},
        {"\\p{\xFF}", "\\p{...} name is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\\", "dangling backslash in byte-pattern"},
        {"[ab", "unterminated character class in byte-pattern"},
        {"[\x80]", "malformed character in byte-pattern class"},
        {"[a-\xC3]", "malformed character in byte-pattern class"},
        {std::string(251, '(') + std::string(251, ')'), "byte-pattern nests deeper than 250 groups"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.pattern);
        ASSERT_FALSE(r) << c.pattern << " parsed as " << r->debug();
        EXPECT_EQ(r.error(), c.message) << c.pattern;
    }
    // Exactly 250 nested groups is still accepted; the case above with 251 is the first depth
    // refused.
    EXPECT_TRUE(parse(std::string(250, '(') + std::string(250, ')')));
}

// ---- Matching ------------------------------------------------------------------------------

TEST(BytePatMatch, WholeTokenTable) {
    struct Case {
        std::string pattern;
        std::string token;
        bool whole;
    };
    // The patterns with a count of 99999999999999 also demand that the matcher doesn't work
    // through the repetitions one by one: the body can match empty, so the set of reachable ends
    // soon stops changing.
    const Case cases[] = {
        {"", "", true},
        {"", "a", false},
        {"(|a)", "", true},
        {"(|a)", "a", true},
        {"(|a)", "aa", false},
        {"a**", "aaa*", true},
        {"a**", "aaa", false},
        {"\xC3\xA9+", "\xC3\xA9\xA9\xA9", true},
        {"\xC3\xA9+", "\xC3\xA9\xC3\xA9", false},
        {"[]", "", false},
        {"[]", "a", false},
        {"[^]", "\xC3\xA9", true},
        {"[^]", "\x80", false},
        {"[a-]", "-", true},
        {"[a-]", "b", false},
        {"[\\d]", "\\", true},
        {"[\\d]", "5", false},
        {"\\n", "n", true},
        {"\\n", "\n", false},
        {"\\.", ".", true},
        {"\\.", "x", false},
        {"a{2,1}", "aa", true},
        {"a{2,1}", "a", false},
        {"a{2,1}", "aaa", false},
        {"a{2,4}", "aaaa", true},
        {"a{2,4}", "aaaaa", false},
        {"a{2,}", "aaaaaaa", true},
        {".", "\xE0\x80\x80", true},
        {".", "\x80", false},
        {".", "\xED\xA0\x80", false},
        {".", "\xF4\x90\x80\x80", false},
        {"\\D\\D", "\xC3\xA9", true},
        {"\\W\\W", "\xC3\xA9", true},
        {"\\W", "\xC3\xA9", false},
        {"\\d+-\\w+", "12-ab_9", true},
        {"\\s", "\x0B", false},
        {"\\S", "\x0B", true},
        {"\\p{L}+", "\xC3\xA9t\xC3\xA9", true},
        {"\\p{Lu}", "\xC3\x89", true},
        {"\\p{Ll}", "\xC3\x89", false},
        {"\\P{Ll}", "\xC3\x89", true},
        {"\\p{Z}", "\xC2\xA0", true},
        {"\\p{Z}", "\x0B", true},
        {"\\p{C}", "\xC2\x85", true},
        {"\\p{N}\\p{Alnum}", "\xC2\xBD" "a", true},
        {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
        {"[^\xC3\xA0-\xC3\xBF]", "\xC3\xA9", false},
        {"(ab|a)(bc|c)", "abc", true},
        {"(a?){99999999999999}", "aaa", true},
        {"(a?){99999999999999}", "aab", false},
        {"(a|b){3,3}c", "abac", true},
    };
    for (const auto& c : cases) {
        BytePat p = must_parse(c.pattern);
        EXPECT_EQ(p.matches_whole(c.token), c.whole) << c.pattern << " on " << c.token;
    }
}

TEST(BytePatMatch, WholeTokenAgreesAtTheMaskCutover) {
    // A token of n bytes has n + 1 positions, counting its end, so 127 bytes is the longest whose
    // positions fit in a 128-bit mask. The sizes straddle that edge.
    for (size_t n : {126u, 127u, 128u, 129u, 200u}) {
        std::string token(n, 'a');
        for (const char* pat : {"a*", "a+", "a{127}", "a{128}", "a{127,128}", "(aa)*", "(aa)*a"}) {
            BytePat p = must_parse(pat);
            std::vector<uint32_t> ends = ref_reach(p, token, {0});
            // Ends are ascending and never exceed n, so checking the last one is enough. For (aa)*
            // on 127 bytes the last end is 126, so no whole match; (aa)*a reaches 127.
            const bool expected = !ends.empty() && ends.back() == n;
            EXPECT_EQ(p.matches_whole(token), expected) << pat << " on " << n << " bytes";
        }
    }
}

TEST(BytePatMatch, ReachFromSeveralStartsAndTheWindowEnd) {
    BytePat p = must_parse("ab|b");
    // Starts 0 and 1 both end at 2, by "ab" and by "b"; starts 2 and 3 both end at 4; start 4 has
    // no byte left. Each shared end must appear once.
    EXPECT_EQ(reach(p, "abab", {0, 1, 2, 3, 4}), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(from_mask(reach_bits(p, "abab", to_mask({0, 1, 2, 3, 4}))), (std::vector<uint32_t>{2, 4}));
    // Starts beyond the window never match; Empty keeps starts within it.
    EXPECT_EQ(reach(must_parse(""), "ab", {1, 2, 7}), (std::vector<uint32_t>{1, 2}));
    // Closure means zero or more repetitions, so the start 0 itself is kept, followed by 2 and 4,
    // where the "x" stops it.
    EXPECT_EQ(closure(must_parse("ab"), "ababx", {0}), (std::vector<uint32_t>{0, 2, 4}));
    EXPECT_EQ(dedup({5, 1, 5, 3, 1}), (std::vector<uint32_t>{1, 3, 5}));
}

// Random trees over a small alphabet, compared among the list form, the mask form and the
// backtracking reference on random windows and start sets.
TEST(BytePatMatch, DifferentialAgainstBacktracking) {
    std::mt19937 rng(12345);
    const char* leaves[] = {"a", "b", ".", "[a-b]", "[^a]", "\\d", "\\W", "\\p{L}", "\\P{L}", "\xC3\xA9", "", "[]"};
    std::function<std::string(int)> gen = [&](int depth) -> std::string {
        // Depth 0 forces a leaf, which bounds the tree. Draws 7 and 8 fall to the default case,
        // making a three-part concatenation twice as likely as any other compound form.
        const int choice = depth <= 0 ? 0 : static_cast<int>(rng() % 9);
        switch (choice) {
            case 0: return leaves[rng() % std::size(leaves)];
            case 1: return gen(depth - 1) + gen(depth - 1);
            case 2: return "(" + gen(depth - 1) + "|" + gen(depth - 1) + ")";
            case 3: return "(" + gen(depth - 1) + ")*";
            case 4: return "(" + gen(depth - 1) + ")+";
            case 5: return "(" + gen(depth - 1) + ")?";
            case 6: {
                // `hi` may come out below `lo`, as in {2,0}, so the rule that raises the maximum
                // to the minimum gets exercised too.
                const unsigned lo = rng() % 3, hi = rng() % 4;
                const int form = static_cast<int>(rng() % 3);
                std::string q = form == 0 ? "{" + std::to_string(lo) + "}"
                                : form == 1 ? "{" + std::to_string(lo) + ",}"
                                            : "{" + std::to_string(lo) + "," + std::to_string(hi) + "}";
                return "(" + gen(depth - 1) + ")" + q;
            }
            default: return gen(depth - 1) + gen(depth - 1) + gen(depth - 1);
        }
    };
    // Malformed pieces are mixed in on purpose, and neighbours can join: a lone C3 followed by a
    // lone 80 forms a valid character. A window has at most 7 pieces of up to 3 bytes, 21 in all,
    // well within the mask.
    const std::string alphabet[] = {"a", "b", "1", "-", "\xC3\xA9", "\x80", "\xC3", " ", "\xED\xA0\x80"};
    int checked = 0;
    for (int i = 0; i < 1500; ++i) {
        const std::string text = gen(3);
        auto parsed = parse(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        const BytePat& p = parsed.value();
        for (int j = 0; j < 6; ++j) {
            std::string w;
            const size_t parts = rng() % 8;
            for (size_t k = 0; k < parts; ++k) w += alphabet[rng() % std::size(alphabet)];
            std::vector<uint32_t> starts;
            for (uint32_t s = 0; s <= w.size(); ++s)
                if (rng() % 3 == 0) starts.push_back(s);
            const auto expected = ref_reach(p, w, starts);
            EXPECT_EQ(reach(p, w, starts), expected) << text << " on " << testing::PrintToString(w);
            EXPECT_EQ(from_mask(reach_bits(p, w, to_mask(starts))), expected) << text;
            const auto from_zero = ref_reach(p, w, {0});
            const bool whole = std::binary_search(from_zero.begin(), from_zero.end(), static_cast<uint32_t>(w.size()));
            EXPECT_EQ(p.matches_whole(w), whole) << text;
            // A match never runs past the longest-match bound.
            if (auto bound = p.max_len()) {
                for (uint32_t e : from_zero) EXPECT_LE(e, *bound) << text;
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 9000);
}

// ---- Analyses ------------------------------------------------------------------------------

TEST(BytePatAnalyses, LongestMatchAndLiteralPrefix) {
    struct Case {
        const char* pattern;
        std::optional<size_t> max_len;
        const char* prefix;
        bool exact;
    };
    // A character class counts as 4 bytes even if its ranges are ASCII, so [a-z]\p{L} gives 8. The
    // huge count over ".." overflows the product and yields no bound. The prefix stops at the
    // first part that isn't a plain literal: "ab+" gives only "a".
    const Case cases[] = {
        {"", 0, "", true},
        {"abc", 3, "abc", true},
        {"ab\\d", 3, "ab", false},
        {".", 4, "", false},
        {"[a-z]\\p{L}", 8, "", false},
        {"a|bcd", 3, "", false},
        {"a*", std::nullopt, "", false},
        {"ab+", std::nullopt, "a", false},
        {"a?", 1, "", false},
        {"a{2,1}", 2, "", false},
        {"(ab){3,5}", 10, "", false},
        {"a{3,}", std::nullopt, "", false},
        {"(..){9999999999999999999}", std::nullopt, "", false},
        {"x(ab)y", 4, "xaby", true},
        {"x()y", 2, "xy", true},
    };
    for (const auto& c : cases) {
        BytePat p = must_parse(c.pattern);
        EXPECT_EQ(p.max_len(), c.max_len) << c.pattern;
        // The leading "#" shows that the prefix is appended to the string and doesn't replace its
        // contents.
        std::string prefix = "#";
        EXPECT_EQ(p.push_literal_prefix(prefix), c.exact) << c.pattern;
        EXPECT_EQ(prefix, std::string("#") + c.prefix) << c.pattern;
    }
}

// ---- Position automaton --------------------------------------------------------------------

namespace {

struct Automaton {
    Positions ps;
    Triple t;
};

// Empty when `positions_of` refuses the pattern, so the tests can check acceptance as a boolean.
std::optional<Automaton> automaton(std::string_view text) {
    Automaton a;
    auto t = positions_of(must_parse(text), a.ps);
    if (!t) return std::nullopt;
    a.t = *t;
    return a;
}

// Runs the automaton as the byte routes do (bit-parallel, shift-and over the follow sets) and
// answers whether it accepts the whole input.
bool run_whole(const Automaton& a, std::string_view input) {
    // An empty input consumes no position, so the loop would leave `state` at 0 and reject it;
    // nullability has to answer instead.
    if (input.empty()) return a.t.nullable;
    // Bit p is set when position p could have consumed the latest byte. For (ab)+ on "abab" the
    // state goes 01, 10, 01, 10 and ends on a bit of `last`, so the input is accepted.
    uint64_t state = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        uint64_t allowed = 0;
        if (i == 0) {
            allowed = a.t.first;
        } else {
            for (size_t p = 0; p < a.ps.tests.size(); ++p)
                if ((state >> p) & 1) allowed |= a.ps.follow[p];
        }
        uint64_t next = 0;
        for (size_t p = 0; p < a.ps.tests.size(); ++p)
            if (((allowed >> p) & 1) && a.ps.tests[p].accepts(static_cast<uint8_t>(input[i]))) next |= uint64_t{1} << p;
        state = next;
        if (!state) return false;
    }
    return (state & a.t.last) != 0;
}

}  // namespace

TEST(BytePatPositions, TriplesAndFollowSets) {
    auto abc = automaton("abc");
    ASSERT_TRUE(abc);
    EXPECT_EQ(abc->ps.tests.size(), 3u);
    // The fields are first, nullable, last: "abc" can start only at position 0 and end only at
    // position 2.
    EXPECT_EQ(abc->t, (Triple{0b1, false, 0b100}));
    EXPECT_EQ(abc->ps.follow, (std::vector<uint64_t>{0b10, 0b100, 0}));

    auto star = automaton("a*");
    ASSERT_TRUE(star);
    EXPECT_EQ(star->t, (Triple{1, true, 1}));
    EXPECT_EQ(star->ps.follow, (std::vector<uint64_t>{1}));

    auto plus = automaton("(ab)+");
    ASSERT_TRUE(plus);
    EXPECT_FALSE(plus->t.nullable);
    // The loop of the plus: after "b" at position 1, "a" at position 0 may follow again.
    EXPECT_TRUE(plus->ps.follow[1] & 1);

    auto rep = automaton("a{2,4}");
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->ps.tests.size(), 4u);
    // Each possible copy gets its own position. Matches may end after 2, 3 or 4 copies, so
    // positions 1, 2 and 3 are all in `last`.
    EXPECT_EQ(rep->t, (Triple{0b1, false, 0b1110}));
    EXPECT_EQ(rep->ps.follow, (std::vector<uint64_t>{0b10, 0b100, 0b1000, 0}));

    for (const char* empty : {"a{0}", ""}) {
        auto e = automaton(empty);
        ASSERT_TRUE(e) << empty;
        EXPECT_TRUE(e->ps.tests.empty());
        EXPECT_EQ(e->t, (Triple{0, true, 0}));
    }
    auto alt = automaton("a|b");
    ASSERT_TRUE(alt);
    EXPECT_EQ(alt->t, (Triple{0b11, false, 0b11}));

    auto cls = automaton("[a-z0-9]");
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->ps.tests[0], (ByteTest{ByteTest::Ranges{{{'a', 'z'}, {'0', '9'}}}}));
}

TEST(BytePatPositions, RefusalsAndTheSixtyFourLimit) {
    // Sets of positions are 64-bit words, one bit per position, so 64 is the most a pattern may
    // need.
    EXPECT_TRUE(automaton(std::string(64, 'a')));
    EXPECT_FALSE(automaton(std::string(65, 'a')));
    EXPECT_TRUE(automaton("a{64}"));
    EXPECT_FALSE(automaton("a{65}"));
    // An open count needs one more position for its repeating tail: a{63,} uses all 64, and a{64,}
    // would need 65.
    EXPECT_FALSE(automaton("a{64,}"));
    EXPECT_TRUE(automaton("a{63,}"));
    EXPECT_FALSE(automaton("a{99999999999999}"));
    EXPECT_FALSE(automaton("(a{8}){9}"));
    EXPECT_TRUE(automaton("(a{8}){8}"));
    // Nested counts over bodies without positions are sized, not expanded.
    std::string deep = "()";
    // Expanding these nested counts would never finish. The 200 levels stay under the parser's
    // limit of 250 groups.
    for (int i = 0; i < 200; ++i) deep = "(" + deep + "){1,99999999999}";
    EXPECT_TRUE(automaton(deep));
    // Anything that needs a multi-byte character is refused, and one such branch refuses the whole
    // pattern, as in "a|.". \D and \S are accepted because they test single bytes.
    for (const char* refused : {".", "[^a]", "\\p{L}", "[\xC3\xA9]", "\xC3\xA9", "a|."}) EXPECT_FALSE(automaton(refused)) << refused;
    for (const char* accepted : {"\\D", "[a-z0-9]", "\\S+x"}) EXPECT_TRUE(automaton(accepted)) << accepted;
}

// The automaton accepts exactly the inputs the pattern matches whole.
TEST(BytePatPositions, AgreesWithTheMatcher) {
    // Nested stars, nullable branches and a zero count are where follow sets and nullability are
    // easiest to get wrong. Each pattern must stay within what `positions_of` accepts, or the
    // assertion below ends the test.
    const char* patterns[] = {"abc", "a*", "(ab)+", "a{2,4}", "a|b", "(a|b)*c", "a?b?", "(a{1,2}b)*", "\\d+(-\\d+)?",
                              "[a-c]{2,}x", "(|a)b", "(a*)*b", "a{0}", ""};
    const std::string inputs[] = {"", "a", "b", "c", "ab", "abc", "aab", "abab", "aaaa", "aaaaa", "12-3", "12-",
                                  "acbx", "ccx", "bac", "aabab", "abb"};
    for (const char* pat : patterns) {
        auto a = automaton(pat);
        ASSERT_TRUE(a) << pat;
        const BytePat p = must_parse(pat);
        for (const auto& in : inputs) EXPECT_EQ(run_whole(*a, in), p.matches_whole(in)) << pat << " on " << in;
    }
}

}  // namespace test_bytepat
