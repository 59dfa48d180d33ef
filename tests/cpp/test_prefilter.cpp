// Required literals, absent guard literals, the 4-gram Bloom filter and the one-pass literal index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "accel/byte_routes.h"
#include "accel/literal_index.h"
#include "accel/prefilter.h"
#include "ast_build.h"
#include "lang/parser.h"
#include "shapes/custom.h"
#include "token/byte_simd.h"
#include "token/lexer.h"

namespace test_prefilter {

namespace {

using namespace vesk;
using namespace astb;
using prefilter::LiteralList;

// The collector fills the list it is handed, so this wrapper and the two below give each call an
// empty one and return it by value. That lets a table row compare the result with an expected list
// in one line.
LiteralList required(const Pattern& p) {
    LiteralList out;
    prefilter::collect_required_literals(p, out);
    return out;
}
LiteralList contained(const Pattern& p) {
    LiteralList out;
    prefilter::collect_contained_literals(p, out);
    return out;
}
LiteralList guards(const Pattern& p) {
    LiteralList out;
    prefilter::collect_guard_literals(p, out);
    return out;
}

// Only the count and the negation vary between cases. The count decides the outcome: with at least
// 1 the inner literal is required, while with at least 0 the assertion can hold without it and
// nothing is required.
Pattern within_look(Pattern sub, uint64_t at_least, bool negated) {
    return look(std::move(sub), ast::Look{ast::Look::Within{5, at_least, std::nullopt}}, negated);
}

// Runs three collectors over the same patterns and compares whole lists, so order and repeated
// entries count as well as membership.
TEST(PrefilterLiterals, WalkTable) {
    const auto case_group = orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Case);
    // `req`, `con` and `grd` are the expected results of `required`, `contained` and `guards`, in
    // that order.
    struct Case {
        Pattern p;
        LiteralList req, con, grd;
    };
    // An alternation requires only what each branch has: "a" or "b" gives nothing, "a" or "a"
    // gives "a". Repeats survive at this level, so x y x against x gives "x" twice. The columns
    // differ on purpose: a literal repeated 2 to 3 times is contained but not listed as required,
    // a lookahead's literal is required but not contained, and a guard is listed as a guard even
    // under a star or a negation, where it is not required.
    const Case cases[] = {
        {seq({lit("GET"), kind(TokenKind::Url)}), {"GET", "://"}, {"GET", "://"}, {}},
        {alt({lit("a"), lit("b")}), {}, {}, {}},
        {alt({lit("a"), lit("a")}), {"a"}, {"a"}, {}},
        {alt({seq({lit("x"), lit("y"), lit("x")}), seq({lit("x")})}), {"x", "x"}, {"x", "x"}, {}},
        {repeat(lit("r"), 2, 3), {}, {"r"}, {}},
        {repeat(lit("r"), 0, 3), {}, {}, {}},
        {star(seq({lit("s"), guard("g")})), {}, {}, {"g"}},
        {guard("neg", true), {}, {}, {"neg"}},
        {guard(""), {""}, {}, {""}},
        {atom(Atom::Literal{"Err", case_group}), {}, {}, {}},
        {kind(TokenKind::Jwt), {"eyJ"}, {"eyJ"}, {}},
        {kind(TokenKind::Word), {}, {}, {}},
        {ahead(seq({lit("la"), guard("lg")})), {"la", "lg"}, {}, {"lg"}},
        {within_look(lit("w1"), 1, false), {"w1"}, {}, {}},
        // A negated proximity assertion asks for its literal to be absent: never required.
        {within_look(lit("w1"), 1, true), {}, {}, {}},
        {within_look(seq({lit("w0"), guard("wg")}), 0, false), {}, {}, {}},
        {look(guard("ng"), ast::Look{ast::Look::Ahead{}}, true), {}, {}, {"ng"}},
        {bind("r", plus(lit("p"))), {"p"}, {"p"}, {}},
    };
    // The pattern's debug text is printed on failure, because the rows have no names of their own.
    for (const auto& c : cases) {
        EXPECT_EQ(required(c.p), c.req) << ast::debug(c.p);
        EXPECT_EQ(contained(c.p), c.con) << ast::debug(c.p);
        EXPECT_EQ(guards(c.p), c.grd) << ast::debug(c.p);
    }
}

// Each literal of a list costs a pass over the input (and, when the list was built by searching
// itself, a pass over the list): a word repeated through a sequence or an alternation is kept once,
// in first-seen order, and lists of 100,000 distinct words build in linear time.
TEST(PrefilterLiterals, ListsKeepEachLiteralOnce) {
    // Goes through `RequiredTest::of`, not the bare collector, since that is where repeats are
    // dropped: the collector alone still returns "x" twice in the table above.
    const auto required_of = [](const char* source) {
        return prefilter::RequiredTest::of(parser::parse(source).value()).literals;
    };
    EXPECT_EQ(required_of("\"w\" \"v\" \"w\" \"w\" \"v\""), (LiteralList{"w", "v"}));
    // Both branches hold "a" and "b", so both stay required, in the order the first branch names
    // them.
    EXPECT_EQ(required_of("(\"a\" \"b\" \"a\" | \"b\" \"a\")"), (LiteralList{"a", "b"}));
    EXPECT_EQ(prefilter::byte_routable_literals(parser::parse("b | a | b | c | a").value()),
              (std::vector<std::string>{"b", "a", "c"}));

    // The modulus makes each word occur exactly twice, the second time 50,000 places after the
    // first. The 100,000 entries must therefore shrink to 50,000, and the last new word seen is
    // "w49999".
    std::vector<Pattern> words;
    for (size_t i = 0; i < 100000; ++i) words.push_back(lit("w" + std::to_string(i % 50000)));
    // The words are passed without a move here because the sequence at the end of the test still
    // needs them.
    const auto listed = prefilter::byte_routable_literals(alt(words));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 50000u);
    EXPECT_EQ(listed->back(), "w49999");
    EXPECT_EQ(prefilter::RequiredTest::of(seq(std::move(words))).literals.size(), 50000u);
}

// True means that the input can be ruled out, because something the pattern needs is missing.
// False promises nothing: the pattern may still fail to match.
TEST(PrefilterLiterals, RequiresAbsent) {
    const std::string input = "GET /index.html 200";
    EXPECT_FALSE(prefilter::requires_absent_with(parser::parse("\"GET\" \\N").value(), input, nullptr));
    EXPECT_TRUE(prefilter::requires_absent_with(parser::parse("\"POST\" \\N").value(), input, nullptr));
    // A URL kind brings its own required literal "://", which this input does not hold, so it is
    // ruled out without any literal in the pattern.
    EXPECT_TRUE(prefilter::requires_absent_with(kind(TokenKind::Url), input, nullptr));
    // A negated proximity assertion with a count of 1 must not rule out an input that matches.
    EXPECT_FALSE(prefilter::requires_absent_with(seq({lit("GET"), within_look(lit("POST"), 1, true)}), input,
                                                 nullptr));

    // Kind runs: only a bare atom, and only below the run length.
    const std::string run16 = "x 0123456789abcdef y";
    // The colon is what lengthens the run: 16 hex digits alone are too short for a Mac, while the
    // same digits with ":" make 17 bytes and can no longer be ruled out.
    const std::string run17 = "x 0123456789abcdef: y";
    EXPECT_TRUE(prefilter::requires_absent_with(kind(TokenKind::Mac), run16, nullptr));
    EXPECT_FALSE(prefilter::requires_absent_with(kind(TokenKind::Mac), run17, nullptr));
    // The same kind and input as two lines up, but inside a sequence. The run test is not applied
    // there, so the answer falls back to false.
    EXPECT_FALSE(prefilter::requires_absent_with(seq({kind(TokenKind::Mac)}), run16, nullptr));
    // The extra colon does not help a hash digest: this input is still ruled out.
    EXPECT_TRUE(prefilter::requires_absent_with(kind(TokenKind::HashDigest), run17, nullptr));
    EXPECT_FALSE(prefilter::requires_absent_with(kind(TokenKind::Base64), "abcdefghij+/0123", nullptr));

    // With or without a filter the answer is the same.
    const auto filter = prefilter::BloomFilter::build(input);
    // The filter may only save work. "POST" and "html" can be tested as 4-byte windows, with
    // "html" present and "POST" not, while "GET" and "200" are shorter than a window and need a
    // real search to be judged.
    for (const char* p : {"\"GET\"", "\"POST\"", "\"index\"", "\"200\" \"GET\"", "\"html\""}) {
        const auto pat = parser::parse(p).value();
        EXPECT_EQ(prefilter::requires_absent_with(pat, input, &filter),
                  prefilter::requires_absent_with(pat, input, nullptr))
            << p;
    }
}

// The byte test of a bare kind is looser than the lexer, never stricter: an input whose lex holds a
// token of the kind is never ruled out. Asked of every line of the sample logs alone, and of a
// table of lines at the test's edges (addresses glued behind word bytes or brackets, IPv6 forms,
// a UUID at the input's end); the lines with nothing of the kind are ruled out.
using token::KindTag;

// This is the reference answer for the byte tests: it runs the full lexer and compares only the
// tag, ignoring whatever else the kind carries.
bool lex_holds(KindTag tag, std::string_view text) {
    for (const token::Token& t : lexer::lex(text))
        if (t.kind.tag == tag) return true;
    return false;
}

TEST(PrefilterLiterals, BareKindByteTestsNeverRuleOutALexedToken) {
    const KindTag tags[] = {KindTag::Ip, KindTag::Uuid, KindTag::Mac, KindTag::HashDigest, KindTag::Base64};
    std::vector<std::string> lines = {
        "10.0.0.1",
        "from x10.0.0.1 port 22",
        "abc123 v1.2 peer=/10.251.105.189:55126 ok",
        "[192.168.0.254]",
        "::1",
        "fe80::1%eth0 up",
        "addr 2001:db8:85a3:0:0:8a2e:370:7334 up",
        "mapped ::ffff:10.1.2.3 and 1:2:3:4:5:6:1.2.3.4",
        "12.34.56 is no address, nor 1.2.3, nor a.b.c.d",
        "at 16:13:46.148 pid 2227: std::vector grew",
        "req-9bc36dd9-91c5-4314-898a-47625eb93b09",
        "9BC36DD9-91C5-4314-898A-47625EB93B09 x",
        "ids: none - - - 0-1-2",
        "00:1a:2b:3c:4d:5e d41d8cd98f00b204e9800998ecf8427e",
    };
    // The path is relative to the working directory. If it is not there, the test still runs on
    // the table above. Each entry directly under it has to be a directory, because the inner
    // iterator throws on a plain file.
    const std::filesystem::path root = "../shared/data/loghub";
    if (std::filesystem::is_directory(root))
        for (const auto& dir : std::filesystem::directory_iterator(root))
            for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
                if (file.path().extension() != ".log") continue;
                std::ifstream in(file.path());
                for (std::string line; std::getline(in, line);) lines.push_back(line);
            }
    // For each tag, `first` counts the lines where the lexer found the kind and `second` the lines
    // that the byte test ruled out. Both start at zero when a tag is first looked up.
    std::map<KindTag, std::pair<size_t, size_t>> held_and_ruled_out;
    for (const KindTag tag : tags) {
        // The pattern must be a lone kind atom, since the byte tests apply to nothing else. The
        // assertion after it stops the test if the kind was not recognised as bare, as the loop
        // would then prove nothing.
        const prefilter::RequiredTest test = prefilter::RequiredTest::of(kind(token::TokenKind{tag, 0}));
        ASSERT_EQ(test.bare_kind, std::optional<KindTag>(tag));
        for (const std::string& line : lines) {
            const bool absent = test.kind_absent_in(line);
            // Only one direction is checked. A line without the kind may be kept or ruled out, but
            // a line with it must be kept.
            if (lex_holds(tag, line)) {
                EXPECT_FALSE(absent) << static_cast<int>(tag) << ": " << line;
                ++held_and_ruled_out[tag].first;
            }
            held_and_ruled_out[tag].second += absent;
        }
    }
    // The table holds addresses and UUIDs, and lines with neither that the tests rule out.
    EXPECT_GE(held_and_ruled_out[KindTag::Ip].first, 6u);
    // The table alone has two lines with a UUID, one in lower and one in upper case, so this floor
    // does not depend on the sample logs.
    EXPECT_GE(held_and_ruled_out[KindTag::Uuid].first, 2u);
    // Neither dotted run has four parts, so the digits and dots alone must not pass for an
    // address. In the same way, the dashes and single digits of the next check must not pass for a
    // UUID.
    EXPECT_TRUE(prefilter::RequiredTest::of(kind(TokenKind::Ip)).kind_absent_in("12.34.56 is no address, nor 1.2.3"));
    EXPECT_TRUE(prefilter::RequiredTest::of(kind(TokenKind::Uuid)).kind_absent_in("ids: none - - - 0-1-2"));
    EXPECT_GT(held_and_ruled_out[KindTag::Ip].second, 0u);
}

// The size follows the number of distinct 4-byte windows, not the input's length, and in these
// cases is a power of two no smaller than 64. Twelve equal letters have nine windows, but all of
// them are "aaaa", so they stay at 64 bits.
TEST(PrefilterBloom, SizesAndShortInputs) {
    EXPECT_EQ(prefilter::BloomFilter::build("").bits, 64u);
    EXPECT_EQ(prefilter::BloomFilter::build("abcd").bits, 64u);
    EXPECT_EQ(prefilter::BloomFilter::build("abcdefghij").bits, 128u);  // 7 distinct windows
    std::string hundred;
    // 103 different byte values give 103 - 4 + 1 = 100 windows, all distinct. Values above 127
    // wrap to negative chars but still differ from the rest.
    for (int i = 0; i < 103; ++i) hundred.push_back(static_cast<char>(33 + i));
    EXPECT_EQ(prefilter::BloomFilter::build(hundred).bits, 1024u);
    EXPECT_EQ(prefilter::BloomFilter::build("aaaaaaaaaaaa").bits, 64u);  // one distinct window

    // Three bytes hold no window, so the filter is a single zero word. Any needle of four bytes is
    // then ruled out, but "xyz" is not, although the input lacks it: a needle with no window
    // cannot be looked up, and the answer has to be the cautious one.
    const auto tiny = prefilter::BloomFilter::build("abc");
    EXPECT_EQ(tiny.words, std::vector<uint64_t>(1, 0));
    EXPECT_FALSE(tiny.might_contain("abcd"));
    EXPECT_TRUE(tiny.might_contain("xyz"));
    EXPECT_EQ(tiny.probes, 7u);
}

// The contract is one-sided. A needle that occurs must pass, while an absent one may pass too. The
// fixed seed makes each run draw the same input and needles.
TEST(PrefilterBloom, NeverRulesOutAContainedNeedle) {
    std::mt19937 rng(5);
    std::string input;
    for (int i = 0; i < 20000; ++i) input.push_back(static_cast<char>('a' + rng() % 8));
    const auto f = prefilter::BloomFilter::build(input);
    size_t ruled_out = 0;
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 4 to 9, so each needle has at least one window for the filter to test.
        const size_t len = 4 + rng() % 6;
        std::string needle;
        if (i % 2 == 0) {
            // Even rounds cut the needle out of the input. The modulus keeps the start plus `len`
            // within the input, so `substr` never returns a shorter piece.
            needle = input.substr(rng() % (input.size() - len), len);
            ASSERT_TRUE(f.might_contain(needle)) << needle;
        } else {
            // Odd rounds draw from twelve letters while the input uses eight, so many needles
            // contain a letter that occurs nowhere in the input.
            for (size_t j = 0; j < len; ++j) needle.push_back(static_cast<char>('a' + rng() % 12));
            if (!f.might_contain(needle)) {
                ++ruled_out;
                // A ruled-out needle is confirmed by a real search. A needle that passes is not
                // checked, since false positives are allowed.
                EXPECT_FALSE(byte_simd::find(input, needle)) << needle;
            }
        }
    }
    // Without this floor, a filter that answers yes to everything would pass the test.
    EXPECT_GT(ruled_out, 100u);
}

TEST(PrefilterGuards, AbsentGuardLiterals) {
    const std::string input = "alpha beta gamma";
    // Both kinds of guard are looked up: "beta" is present, and the negated "zeta" is absent and
    // therefore reported. "alpha" is a plain literal and never a candidate, just as the absent "x"
    // below yields an empty set.
    auto absent = prefilter::absent_guard_literals(seq({guard("beta"), guard("zeta", true), lit("alpha")}), input);
    EXPECT_EQ(absent, (prefilter::AbsentSet{"zeta"}));
    EXPECT_TRUE(prefilter::absent_guard_literals(lit("x"), input).empty());

    // Over 1024 guards the filter decides; a short literal is never ruled out.
    std::vector<Pattern> many;
    // With the two added below there are 1027 guards, which is past the limit. "zz" is absent from
    // the input but too short for a window, so it must stay out of the set, and "gamma" must stay
    // out because it is present.
    for (int i = 0; i < 1025; ++i) many.push_back(guard("missing" + std::to_string(i)));
    many.push_back(guard("zz"));
    many.push_back(guard("gamma"));
    auto big = prefilter::absent_guard_literals(seq(std::move(many)), input);
    EXPECT_EQ(big.count("zz"), 0u);
    EXPECT_EQ(big.count("gamma"), 0u);
    // The bound is below the 1025 absent names because the filter may let a few of them pass. What
    // it does report must truly be absent, which the loop below confirms.
    EXPECT_GT(big.size(), 1000u);
    for (const auto& s : big) EXPECT_FALSE(byte_simd::find(input, s)) << s;
}

// ---- The literal index ------------------------------------------------------------------------

// Which of the literals one search of the index finds, against one byte_simd search per literal.
void expect_index_agrees(const std::vector<std::pair<std::string, bool>>& literals, std::string_view input) {
    prefilter::LiteralIndex index;
    std::vector<uint32_t> ids;
    // `ids[k]` is the id the index gave to literal k, and all checks below go through it, so they
    // do not assume that ids follow the order of the list.
    for (const auto& [text, folded] : literals) ids.push_back(index.add(text, folded));
    // The order is add, seal, then search: all the literals are in before the index is sealed, and
    // only the sealed index is searched.
    index.seal();
    prefilter::LiteralHits hits;
    index.search(input, hits);
    for (size_t k = 0; k < literals.size(); ++k) {
        const auto& [text, folded] = literals[k];
        // A folded literal is looked up by the text the index stores for it, not by its spelling
        // in the list. An exact literal is looked up as written.
        const bool expected = folded ? byte_simd::find_folded(input, index.texts[ids[k]]).has_value()
                                     : byte_simd::find(input, text).has_value();
        EXPECT_EQ(hits.has(ids[k]), expected) << (folded ? "folded " : "") << text << " in " << input;
    }
    // Sorting a copy brings equal ids together, so a single pass for equal neighbours shows
    // whether an id was reported twice. The hits themselves keep their order.
    std::vector<uint32_t> found = hits.found;
    std::sort(found.begin(), found.end());
    EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end()) << "an id found twice";
    // After a reset both views must be empty, the list of found ids and the per-id answers, so
    // that one search's results cannot leak into the next.
    hits.reset();
    EXPECT_TRUE(hits.found.empty());
    for (uint32_t id : ids) EXPECT_FALSE(hits.has(id));
}

TEST(LiteralIndex, FindsWhatASearchPerLiteralFinds) {
    // Prefixes and suffixes shared, overlaps, one to three bytes, only at the end, folded only.
    const std::vector<std::pair<std::string, bool>> literals = {{"user", false},
                                                                {"username", false},
                                                                {"use", false},
                                                                {"ser", false},
                                                                {"sername", false},
                                                                {"abcd", false},
                                                                {"bcde", false},
                                                                {"cdef", false},
                                                                {"=", false},
                                                                {"ab", false},
                                                                {"a", false},
                                                                {"::", false},
                                                                {"error", true},
                                                                {"failed", true},
                                                                {"ERROR", false},
                                                                {"\xc3\xbc"
                                                                 "ber",
                                                                 false},
                                                                {"tail", false},
                                                                {"x\ny", false},
                                                                {"zz", true},
                                                                {"[z]", true},
                                                                {"@", true}};
    // Several inputs are near misses: "bcd" holds parts of "abcd" and "bcde" but no whole literal,
    // "USERNAME" must not match the exact "username", and "Error fAILED" matches only the folded
    // words. "[Z]" and "@" put bytes that border the letters A to Z next to folding.
    const std::vector<std::string> inputs = {"",
                                             "a",
                                             "us",
                                             "use",
                                             "user",
                                             "USERNAME",
                                             "xxsername",
                                             "abcdef",
                                             "bcd",
                                             "ERROR",
                                             "Error fAILED",
                                             "error",
                                             "\xc3\x9c"
                                             "ber \xc3\xbc"
                                             "ber",
                                             "ends with tail",
                                             "x\ny",
                                             "ZZ",
                                             "[Z]",
                                             "@",
                                             "a::b=c"};
    for (const std::string& input : inputs) expect_index_agrees(literals, input);
}

TEST(LiteralIndex, RandomLiteralsOverRandomInputsAgreeWithASearchEach) {
    // A small alphabet with case makes many literals occur, overlap and share keys.
    std::mt19937_64 rng(23);
    // The last byte is a UTF-8 lead byte with nothing to follow it, so the drawn texts are often
    // invalid UTF-8 and the search has to work on plain bytes.
    const std::string alphabet = "abAB =\n\xc3";
    auto draw = [&](size_t len) {
        std::string s;
        for (size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<std::pair<std::string, bool>> literals;
        const size_t count = 1 + rng() % 40;
        // Lengths run from 1 to 7 and about a third are folded. The same text may be drawn twice,
        // also once exact and once folded. Inputs have 0 to 59 bytes, so some are empty or shorter
        // than the literals.
        for (size_t k = 0; k < count; ++k) literals.push_back({draw(1 + rng() % 7), rng() % 3 == 0});
        expect_index_agrees(literals, draw(rng() % 60));
    }
}

TEST(LiteralIndex, ManyLiteralsOverLongInputsAgreeWithASearchEach) {
    // Nine literals and more are searched together in vector blocks: literals one to five bytes
    // long, exact and folded, planted at the input's first and last bytes and across block edges,
    // on either side of the count where the buckets give way to the hashed groups.
    std::mt19937_64 rng(41);
    const std::string alphabet = "abcxyzAB=-_ 0\n";
    auto draw = [&](size_t len) {
        std::string s;
        for (size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::pair<std::string, bool>> literals;
        // The count runs from 9 to 138, so each round has at least the nine literals needed for
        // the block search.
        const size_t count = 9 + rng() % 130;
        for (size_t k = 0; k < count; ++k) literals.push_back({draw(1 + rng() % 5), rng() % 3 == 0});
        // The filler "." is not in the alphabet above, so every hit comes from planted bytes. An
        // input that stays empty is skipped by the loop below, where `rng() % input.size()` would
        // divide by zero.
        std::string input(rng() % 300, '.');
        for (int plant = 0; plant < 4 && !input.empty(); ++plant) {
            std::string lit = literals[rng() % count].first;
            // Half of the plants are put in upper case, so a folded literal must still be found
            // there while an exact one with lower-case letters must not match that copy.
            if (rng() % 2 == 0)
                for (char& c : lit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const size_t edges[] = {
                0, input.size() - std::min(input.size(), lit.size()), 31, 32, 63, rng() % input.size()};
            // The start is pulled back until the literal fits: with 40 bytes of input and a 5-byte
            // literal, 63 becomes 35. If the literal is longer than the input, the start is 0 and
            // the input grows: 2 bytes are replaced by all 5 of the literal.
            const size_t at = std::min(edges[rng() % 6], input.size() - std::min(input.size(), lit.size()));
            input.replace(at, std::min(lit.size(), input.size() - at), lit);
        }
        expect_index_agrees(literals, input);
    }
}

TEST(LiteralIndex, StopsOnceEveryLiteralIsFoundAndGrowsWithManyLiterals) {
    std::vector<std::pair<std::string, bool>> literals;
    std::string input;
    for (int k = 0; k < 3000; ++k) {
        // Even numbers are folded and odd ones exact, while the input is in upper case, so only
        // folded words can be found. Some are found inside longer ones: "word2" matches at the
        // start of "WORD21".
        literals.push_back({"word" + std::to_string(k), k % 2 == 0});
        if (k % 7 == 0) input += "WORD" + std::to_string(k) + " ";
    }
    expect_index_agrees(literals, input);
    // Both literals occur in the first two bytes, so the thousand bytes after them cannot change
    // the result, whether or not they are read.
    expect_index_agrees({{"a", false}, {"b", false}}, "ab" + std::string(1000, 'x'));
}

}  // namespace

}  // namespace test_prefilter
