/*
 * Checks a lexer by comparing its tokens with hand-written tables, with slow reference scanners
 * and with the output of sibling entry points. A typical test lexes through lex_plain, renders the
 * tokens with describe, and hands the same input and tokens to expect_well_formed for the
 * structural rules. Random tests use fixed seeds, and some also demand a minimum number of
 * interesting cases so they cannot pass without exercising their checks. The later tests build
 * shape and pattern sets, fuse spans into custom tokens and confirm that brackets pair again, with
 * FakeScan replacing the engine where only the fusing steps matter.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/engine_fixtures.h"
#include "base/panic.h"
#include "base/stdmsg.h"
#include "lang/ast.h"
#include "lang/bytepat.h"
#include "token/lexer.h"
#include "token/trace.h"
#include "scan/shaping.h"
#include "shapes/custom.h"
#include "token/typed_chain.h"

namespace test_lexer {

using namespace vesk;
using namespace vesk::lexer;
using namespace vesk::engine::shaping;
using token::BracketKind;
using token::KindTag;
using token::Token;
using token::TokenKind;

namespace {

using fixtures::panic_of;

// Passed wherever a test wants the built-in rules and nothing else, so a Custom token in such a
// lex can only come from a later fusing step.
const custom::ShapeSet NO_SHAPES{};

// "Kind:text" for each token, the compact form the tables below are written in.
std::vector<std::string> describe(std::string_view in, const TokenList& toks) {
    // Token offsets are byte positions into the text that was lexed, so `in` must be that same
    // text. The bytes are copied out, and the result stays valid after the input is gone. For "GET
    // /a" the token 0..3 becomes "Word:GET".
    std::vector<std::string> out;
    for (const Token& t : toks) out.push_back(token::debug(t.kind) + ":" + std::string(in.substr(t.start, t.len())));
    return out;
}

// Goes straight to lex_inner, so blob runs are exactly the ones the caller passes and none are
// worked out from the text, however long it is. The loose brackets are collected in a fresh local
// and then assigned, so a test can reuse one LooseBrackets variable across calls without old
// entries piling up.
TokenList lex_plain(std::string_view in, LooseBrackets* loose_out = nullptr, BlobRuns runs = {}) {
    TokenList toks;
    LooseBrackets loose;
    lex_inner(in, runs, NO_SHAPES, toks, loose);
    if (loose_out) *loose_out = loose;
    return toks;
}

// The invariants every lex keeps: non-empty contiguous tokens covering the input, and partners
// that point at each other, open before close, same bracket kind.
void expect_well_formed(std::string_view in, const TokenList& toks) {
    // `at` holds the end of the previous token. Requiring each start to equal it rules out both
    // gaps and overlaps, and the comparison after the loop catches a tail that no token covers.
    // Empty input passes with no tokens, as 0 equals 0. A failed ASSERT here leaves only this
    // helper; the calling test carries on.
    size_t at = 0;
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        ASSERT_EQ(t.start, at) << "token " << i;
        ASSERT_LT(t.start, t.end) << "token " << i;
        at = t.end;
        // The partner is stored as its index plus one, so zero can mean "no partner" while index 0
        // stays usable. In "(a)" token 0 holds 3 and token 2 holds 1: from i = 0, m is 2, and
        // toks[2] must hold i + 1 = 1.
        if (t.mate_plus_one) {
            ASSERT_TRUE(t.kind.is_bracket());
            const size_t m = t.mate_plus_one - 1;
            ASSERT_LT(m, toks.size());
            ASSERT_EQ(toks[m].mate_plus_one, i + 1);
            ASSERT_EQ(toks[m].kind.bracket(), t.kind.bracket());
            // Covers both directions with one comparison. Seen from an open bracket the partner
            // lies ahead, m < i is false, and the partner must not be an Open; seen from a close
            // it lies behind and must be one.
            ASSERT_EQ(toks[m].kind.tag == KindTag::Open, m < i);
        }
    }
    ASSERT_EQ(at, in.size());
}

// The quote rules written out plainly, position by position, as the reference for the loop's
// faster scans (which skip openings already known to fail).
std::optional<size_t> plain_double(std::string_view b, size_t s) {
    // An opening on the last byte has nothing left to close it. On success the result is the
    // offset just past the closing quote, which is what a token's end holds.
    if (s + 1 >= b.size()) return std::nullopt;
    size_t i = s + 1;
    while (i < b.size()) {
        if (b[i] == '\\') {
            // The escaped byte is skipped unseen, so an escaped quote does not close and an
            // escaped line feed does not end the scan. CR LF counts as one line end and takes
            // three bytes: in `"a\` CR LF `b"` the backslash at 2 jumps to 5, and the quote at 6
            // gives 7. A two-byte step would land on the line feed and fail. A step past the end
            // simply leaves the loop with no result.
            i += (i + 2 < b.size() && b[i + 1] == '\r' && b[i + 2] == '\n') ? 3 : 2;
        } else if (b[i] == '\n') {
            return std::nullopt;
        } else if (b[i] == '"') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

bool word_or_high(char c) {
    // std::isalnum is undefined for negative values other than EOF, and a plain char above 0x7F
    // may be negative, hence the cast. Every byte from 0x80 up counts as part of a word, so a
    // quote touching any multi-byte UTF-8 character is treated as touching a letter.
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || u >= 0x80;
}

std::optional<size_t> plain_single(std::string_view b, size_t s) {
    const size_t n = b.size();
    // The character literal is tried first because it is accepted even right after a word, where
    // the apostrophe rule below would refuse it. `'x'` ends at s + 3 and `'\n'`, written with a
    // backslash, at s + 4. When neither fits, control falls through to the rules for longer
    // strings.
    if (s + 1 < n && b[s + 1] != '\'') {  // character literal
        if (b[s + 1] == '\\') {
            if (s + 3 < n && b[s + 3] == '\'') return s + 4;
        } else if (s + 2 < n && b[s + 2] == '\'') {
            return s + 3;
        }
    }
    // A quote that follows a word byte is an apostrophe, as at offset 2 of "it's". One that
    // follows another quote cannot open either, which keeps the second half of `''` from starting
    // a string; the next line refuses the first half.
    if (s > 0 && (word_or_high(b[s - 1]) || b[s - 1] == '\'')) return std::nullopt;
    if (s + 1 >= n || b[s + 1] == '\'') return std::nullopt;
    // One lower-case letter followed by whitespace or the end of input reads as a possessive: `'s
    // x'` opens nothing, while `'S x'` is a string ending at 5.
    if (b[s + 1] >= 'a' && b[s + 1] <= 'z') {
        if (s + 2 >= n || std::string_view(" \t\n\f\r").find(b[s + 2]) != std::string_view::npos) return std::nullopt;
    }
    size_t i = s + 1;
    while (i < n) {
        if (b[i] == '\\') {
            i += (i + 2 < n && b[i + 1] == '\r' && b[i + 2] == '\n') ? 3 : 2;
        } else if (b[i] == '\n') {
            return std::nullopt;
        } else if (b[i] == '\'') {
            // A closing quote glued to a word rejects the opening outright; the scan does not go
            // on to look for a later quote. In `'abc'd` the quote at 4 is followed by d, so the
            // opening at 0 fails.
            if (i + 1 < n && word_or_high(b[i + 1])) return std::nullopt;
            return i + 1;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

// Draws a length from 0 to max_len inclusive, then each byte independently, so repeating a byte in
// the alphabet makes it more frequent. The alphabet must not be empty, or size() - 1 wraps round.
// Multi-byte characters in it are picked byte by byte and usually come out broken, which gives
// malformed UTF-8 for free.
std::string random_text(std::mt19937& rng, std::string_view alphabet, size_t max_len) {
    std::uniform_int_distribution<size_t> len(0, max_len);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s(len(rng), ' ');
    for (char& c : s) c = alphabet[pick(rng)];
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct LexCase {
    // A std::string rather than a char pointer, because one input holds a NUL byte and needs its
    // length given explicitly.
    std::string input;
    std::vector<std::string> tokens;
};

// Several literals are split, as in "\xE2\x88\x92" "5 kg", because a hex escape swallows every hex
// digit after it and would take the 5 too. The rows also fix how whitespace groups: "\t\n " is one
// token, while each no-break space is a token of its own. A quote that opens nothing becomes a
// one-byte Punct and lexing resumes right after it, which is why `'abc'd` yields four tokens.
TEST(Lexer, TokenTable) {
    const std::vector<LexCase> cases = {
        {"", {}},
        {"GET /a", {"Word:GET", "Whitespace: ", "Punct:/", "Word:a"}},
        {"it's", {"Word:it", "Punct:'", "Word:s"}},
        {"a 's b", {"Word:a", "Whitespace: ", "Punct:'", "Word:s", "Whitespace: ", "Word:b"}},
        {"'x'", {"Quoted:'x'"}},
        {"'\\n'", {"Quoted:'\\n'"}},
        {"''", {"Punct:'", "Punct:'"}},
        {"'abc' x", {"Quoted:'abc'", "Whitespace: ", "Word:x"}},
        {"'abc'd", {"Punct:'", "Word:abc", "Punct:'", "Word:d"}},
        {"\"a\\\"b\"", {"Quoted:\"a\\\"b\""}},
        {"\"ab\ncd\"", {"Punct:\"", "Word:ab", "Whitespace:\n", "Word:cd", "Punct:\""}},
        {"\"a\\\nb\" c", {"Quoted:\"a\\\nb\"", "Whitespace: ", "Word:c"}},
        {"\"a\\\r\nb\"", {"Quoted:\"a\\\r\nb\""}},
        {"\"", {"Punct:\""}},
        {"a\t\n b", {"Word:a", "Whitespace:\t\n ", "Word:b"}},
        {"\xC2\xA0\xC2\xA0", {"Whitespace:\xC2\xA0", "Whitespace:\xC2\xA0"}},
        {"\x0B", {"Punct:\x0B"}},
        {"a\x0B b", {"Word:a", "Punct:\x0B", "Whitespace: ", "Word:b"}},
        {"12ab", {"Number:12", "Word:ab"}},
        {"1.2.3x", {"Number:1.2", "Punct:.", "Number:3", "Word:x"}},  // no typed kind claims it
        {"3.", {"Number:3", "Punct:."}},
        {"_x1 x", {"Word:_x1", "Whitespace: ", "Word:x"}},
        {"na\xC3\xAFve1 ok", {"Word:na\xC3\xAFve1", "Whitespace: ", "Word:ok"}},
        {"\xC3\xA9t\xC3\xA9", {"Word:\xC3\xA9t\xC3\xA9"}},
        {"e\xCC\x81x", {"Word:e", "Punct:\xCC\x81", "Word:x"}},  // a combining mark ends a word
        {"\xFF", {"Punct:\xFF"}},
        {"a\xE2\x82", {"Word:a", "Punct:\xE2", "Punct:\x82"}},
        {"\xED\xA0\x80", {"Punct:\xED", "Punct:\xA0", "Punct:\x80"}},  // a lone surrogate
        {"\xC0\xAF", {"Punct:\xC0", "Punct:\xAF"}},                      // an overlong form
        {"\xE2\x88\x92" "5 kg", {"Quantity:\xE2\x88\x92" "5 kg"}},
        {"\xE2\x88\x92" "5 zz", {"Punct:\xE2\x88\x92", "Number:5", "Whitespace: ", "Word:zz"}},
        {"\xE2\x88\x92", {"Punct:\xE2\x88\x92"}},
        {std::string("a\0b", 3), {"Word:a", std::string("Punct:\0", 7), "Word:b"}},
        {"x!=y", {"Word:x", "Punct:!", "Punct:=", "Word:y"}},
        {"f(a[1]){}", {"Word:f", "Open(Paren):(", "Word:a", "Open(Square):[", "Number:1", "Close(Square):]",
                       "Close(Paren):)", "Open(Brace):{", "Close(Brace):}"}},
    };
    for (const LexCase& c : cases) {
        const TokenList toks = lex_plain(c.input);
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the quoted
        // input in the message tells which row failed.
        EXPECT_EQ(describe(c.input, toks), c.tokens) << stdmsg::debug_quote(c.input);
        expect_well_formed(c.input, toks);
    }
}

// Where an e-mail address and a path end in running text: a full stop after an address is the
// sentence's, and a path keeps an e-mail or IPv6 address in one of its segments whole, so no value
// is split between a path and the tokens after it.
TEST(Lexer, EmailAndPathEdges) {
    // Some rows come in pairs that differ only in context. "/var/log/2001:db8::1/a.log" is one
    // Path, but "/2001:db8::1" has a single segment and gives a slash and an Ip. Likewise
    // "::ffff:10.1.2.3.txt" stays whole inside a path, while alone the ".txt" after the last digit
    // keeps it from being an Ip, and it falls into numbers such as 10.1 and 2.3.
    const std::vector<LexCase> cases = {
        {"write to alice@example.org. Then",
         {"Word:write", "Whitespace: ", "Word:to", "Whitespace: ", "Email:alice@example.org", "Punct:.",
          "Whitespace: ", "Word:Then"}},
        {"mail bob.smith+tag@mail.example.co.uk.",
         {"Word:mail", "Whitespace: ", "Email:bob.smith+tag@mail.example.co.uk", "Punct:."}},
        {"a@b.org, c@d.org.", {"Email:a@b.org", "Punct:,", "Whitespace: ", "Email:c@d.org", "Punct:."}},
        {"see /var/log/alice@example.org/a.log", {"Word:see", "Whitespace: ", "Path:/var/log/alice@example.org/a.log"}},
        {"\"/home/alice@example.org\"", {"Quoted:\"/home/alice@example.org\""}},
        {"C:\\logs\\alice@example.org\\a.log", {"Path:C:\\logs\\alice@example.org\\a.log"}},
        {"/var/log/2001:db8::1/a.log", {"Path:/var/log/2001:db8::1/a.log"}},
        {"/var/mail/bob.smith+tag@example.org/x", {"Path:/var/mail/bob.smith+tag@example.org/x"}},
        {"/2001:db8::1", {"Punct:/", "Ip:2001:db8::1"}},
        {"(/fe80::1)", {"Open(Paren):(", "Punct:/", "Ip:fe80::1", "Close(Paren):)"}},
        {"/var/log/app.log:12", {"Path:/var/log/app.log", "Punct::", "Number:12"}},
        {"/var/log/::ffff:10.1.2.3.txt", {"Path:/var/log/::ffff:10.1.2.3.txt"}},
        {"/var/log/alice@example.org.log.1 x", {"Path:/var/log/alice@example.org.log.1", "Whitespace: ", "Word:x"}},
        {"::ffff:10.1.2.3.txt",
         {"Punct::", "Punct::", "Word:ffff", "Punct::", "Number:10.1", "Punct:.", "Number:2.3", "Punct:.", "Word:txt"}},
    };
    for (const LexCase& c : cases) {
        const TokenList toks = lex_plain(c.input);
        EXPECT_EQ(describe(c.input, toks), c.tokens) << stdmsg::debug_quote(c.input);
        expect_well_formed(c.input, toks);
    }
}

// A path glued to its key (key=value, key:value) is one Path token, and an IPv6 address ends
// before "_" as a dotted quad does, so neither leaves a value split into words and punctuation.
TEST(Lexer, PathsAfterAKeyAndAddressesBeforeAnUnderscore) {
    // The key and its separator remain separate tokens; only the value is joined. "x=/a" marks the
    // limit, since a slash with one short segment is still Punct and Word even after a key. In the
    // URL row the "=/home/a" belongs to the Url, so the rule for keys must not cut into a token
    // that has already claimed those bytes.
    const std::vector<LexCase> cases = {
        {"cwd=/home/alice/src ok", {"Word:cwd", "Punct:=", "Path:/home/alice/src", "Whitespace: ", "Word:ok"}},
        {"Path:/home/curi/.zookeeper", {"Word:Path", "Punct::", "Path:/home/curi/.zookeeper"}},
        {"path=/Users/xpc/Library/Caches/com.apple.x",
         {"Word:path", "Punct:=", "Path:/Users/xpc/Library/Caches/com.apple.x"}},
        {"x=/a", {"Word:x", "Punct:=", "Punct:/", "Word:a"}},
        {"fe80::/10", {"Ip:fe80::", "Punct:/", "Number:10"}},
        {"https://h/x?next=/home/a", {"Url:https://h/x?next=/home/a"}},
        {"x 2001:db8::17_x y", {"Word:x", "Whitespace: ", "Ip:2001:db8::17", "Word:_x", "Whitespace: ", "Word:y"}},
        {"x 10.0.0.1_x y", {"Word:x", "Whitespace: ", "Ip:10.0.0.1", "Word:_x", "Whitespace: ", "Word:y"}},
        {"/x/2001:db8:1fc::17_old/", {"Path:/x/2001:db8:1fc::17_old/"}},
    };
    for (const LexCase& c : cases) {
        const TokenList toks = lex_plain(c.input);
        EXPECT_EQ(describe(c.input, toks), c.tokens) << stdmsg::debug_quote(c.input);
        expect_well_formed(c.input, toks);
    }
}

TEST(Lexer, BracketsPairAndLooseOnesKeepWhatStaysOpen) {
    LooseBrackets loose;
    // Neither bracket gets a partner, yet only the open is listed as loose. A close that meets a
    // different open kind is left out of `closes`; that list holds closes found with nothing open,
    // as both brackets of the next input are.
    TokenList toks = lex_plain("(]", &loose);
    EXPECT_EQ(describe("(]", toks), (std::vector<std::string>{"Open(Paren):(", "Close(Square):]"}));
    EXPECT_EQ(toks[0].mate_plus_one, 0u);
    EXPECT_EQ(toks[1].mate_plus_one, 0u);
    EXPECT_EQ(loose.opens, (std::vector<size_t>{0}));
    EXPECT_TRUE(loose.closes.empty());

    toks = lex_plain("])", &loose);
    EXPECT_EQ(loose.closes, (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(loose.opens.empty());

    // A mismatched close leaves the open on the stack, so the later close of its kind pairs it.
    const std::string in = "( ] x )";
    toks = lex_plain(in, &loose);
    // Indices count whitespace tokens: "( ] x )" has seven tokens, with the stray close at 2 and
    // the pairing close at 6.
    EXPECT_EQ(toks[0].mate(), std::optional<size_t>(6));
    EXPECT_EQ(toks[2].mate_plus_one, 0u);
    EXPECT_TRUE(loose.opens.empty());
    EXPECT_TRUE(loose.closes.empty());
}

TEST(Lexer, SignificantPartsDropWhitespaceAndShiftByBase) {
    Significant part;
    // The base is added to every stored offset, so "a b" at base 100 gives 100..101 and 102..103,
    // with no entry for the space between them. The kind is kept as a numeric code in a list
    // parallel to the spans.
    part.base = 100;
    lex_chunk_significant_into("a b", {}, part);
    EXPECT_EQ(part.codes, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(part.spans, (std::vector<std::pair<uint32_t, uint32_t>>{{100, 101}, {102, 103}}));

    PairedSignificant paired;
    paired.sig.base = 100;
    LooseBrackets loose;
    lex_chunk_paired_into("a b", {}, paired, loose);
    EXPECT_EQ(paired.mates, (std::vector<uint32_t>{NO_MATE, NO_MATE}));

    PairedSignificant p2;
    LooseBrackets s2;
    lex_chunk_paired_into("(a)", {}, p2, s2);
    // Here a partner is a plain index, not an index plus one as in Token::mate_plus_one. Index 0
    // is therefore a real partner, and the lack of one needs the separate value NO_MATE.
    EXPECT_EQ(p2.mates, (std::vector<uint32_t>{2, NO_MATE, 0}));

    PairedSignificant p3;
    LooseBrackets s3;
    lex_chunk_paired_into(")(", {}, p3, s3);
    // A close that comes before its open never pairs with it, so one input fills both lists.
    EXPECT_EQ(s3.closes, (std::vector<size_t>{0}));
    EXPECT_EQ(s3.opens, (std::vector<size_t>{1}));

    // Significant indices count no whitespace: the loose of a paired part use them.
    PairedSignificant p4;
    LooseBrackets s4;
    lex_chunk_paired_into("  (  x  ", {}, p4, s4);
    EXPECT_EQ(s4.opens, (std::vector<size_t>{0}));

    Significant far;
    // Spans are stored as 32-bit offsets. The start, 4294967295, still fits, but the end of "ab"
    // would be 4294967297, so the conversion must panic instead of wrapping to a small offset.
    far.base = 0xFFFFFFFFull;
    EXPECT_EQ(panic_of([&] { lex_chunk_significant_into("ab", {}, far); }),
              "a byte offset within the stored width: TryFromIntError(())");
}

TEST(Lexer, BlobRunsTakeWholeStretchesAndOverrideEveryOtherRule) {
    const std::string in = "(\"'x) y";
    // The run covers the five bytes from the open bracket to the close. Inside it neither the
    // quotes nor the brackets are recognised, so no string opens there and no bracket waits for a
    // partner.
    const std::vector<spectral::Span> runs = {{0, 5}};
    TokenList toks = lex_plain(in, nullptr, runs);
    EXPECT_EQ(describe(in, toks), (std::vector<std::string>{"Other:(\"'x)", "Whitespace: ", "Word:y"}));

    // A run that begins inside an earlier token yields a token from the current position.
    const std::string q = "\"abc def\" xyz";
    // The quoted string starts before the run and ends at 9, inside it. The loop only looks at
    // runs between tokens, so the rest of the run, 9..12, becomes one token that includes the
    // leading space, and the z at 12 is lexed normally.
    const std::vector<spectral::Span> r2 = {{2, 12}};
    toks = lex_plain(q, nullptr, r2);
    EXPECT_EQ(describe(q, toks),
              (std::vector<std::string>{"Quoted:\"abc def\"", "Other: xy", "Word:z"}));
}

TEST(Lexer, EntryPointsReserveAndAgree) {
    EXPECT_TRUE(lex("").empty());
    const std::string in = "alpha (beta) \"gamma\" 42";
    const TokenList a = lex(in);
    // The input has 23 bytes, so at least 11 slots are expected. A capacity hint of 1 must not
    // lower that floor, while a hint of 1000 must raise it. The list comparisons look at the
    // tokens, so different reserved sizes do not make them fail.
    EXPECT_GE(a.capacity(), in.size() / 2);
    const TokenList b = lex_with_capacity(in, 1);
    EXPECT_GE(b.capacity(), in.size() / 2);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, lex_with_shapes(in, {}, NO_SHAPES, 1000));
    EXPECT_GE(lex_with_shapes(in, {}, NO_SHAPES, 1000).capacity(), 1000u);
}

TEST(Lexer, TracedLexAddsItsTokensToTheCounters) {
    // The counter is global and may already have been raised, so the test compares against its
    // starting value instead of zero.
    const uint64_t before = trace::LEXED_TOKENS.load();
    TokenList toks;
    LooseBrackets loose;
    lex_inner("a b c", {}, NO_SHAPES, toks, loose);
    EXPECT_EQ(trace::LEXED_TOKENS.load(), before);  // nobody is recording
    // Counting happens only while HELD is above zero. The matching fetch_sub must follow, or every
    // later lex in the process would be counted as well. "a b c" has five tokens, of which the
    // Significant part receives three, hence the expected difference of 3.
    trace::HELD.fetch_add(1);
    Significant part;
    lex_inner("a b c", {}, NO_SHAPES, part, loose);
    trace::HELD.fetch_sub(1);
    EXPECT_EQ(trace::LEXED_TOKENS.load(), before + 3);  // significant tokens only
}

// ---------------------------------------------------------------------------------------------
// Readers

TEST(LexerReaders, Utf8CharAt) {
    struct Case {
        std::string bytes;
        char32_t ch;
        size_t len;
    };
    // A sequence that cannot be decoded gives U+FFFD with length 1, whatever length its first byte
    // promised. The caller then moves on by one byte, so in "\xC3(" the bracket is still read on
    // its own. A valid case worked out: E2 88 92 carries the bits 2, 08 and 12 in hex, giving
    // 0x2000 + 0x200 + 0x12 = 0x2212.
    const std::vector<Case> cases = {
        {"a", U'a', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x88\x92", 0x2212, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC3", 0xFFFD, 1},              // truncated
        {"\xC3(", 0xFFFD, 1},             // bad continuation
        {"\xE0\x80\x80", 0xFFFD, 1},      // overlong
        {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
        {"\x80", 0xFFFD, 1},
        {"\xC1\xBF", 0xFFFD, 1},
        {"\xF5\x80\x80\x80", 0xFFFD, 1},
    };
    for (const Case& c : cases) {
        const Utf8Char got = utf8_char_at(c.bytes, 0);
        EXPECT_EQ(got.ch, c.ch) << stdmsg::debug_quote(c.bytes);
        EXPECT_EQ(got.len, c.len) << stdmsg::debug_quote(c.bytes);
    }
}

TEST(LexerReaders, RunFactsAndNumbers) {
    const RunFacts f = RunFacts::at("x 123abc_9.", 2);
    // Both facts are absolute end offsets, not lengths. From offset 2 the word bytes run to 10,
    // since the underscore belongs to them, and the digits stop at 5. When no run starts there,
    // both equal the starting offset, as the second case shows.
    EXPECT_EQ(f.w, 10u);
    EXPECT_EQ(f.d, 5u);
    const RunFacts g = RunFacts::at("x .", 2);
    EXPECT_EQ(g.w, 2u);
    EXPECT_EQ(g.d, 2u);
    // One fraction is taken and the second point stops the number, giving 5. A point counts only
    // when a digit follows it, so "12." and "12.a" both end at 2.
    EXPECT_EQ(scan_number("12.34.5", 0), 5u);
    EXPECT_EQ(scan_number("12.", 0), 2u);
    EXPECT_EQ(scan_number("12.a", 0), 2u);
    EXPECT_EQ(scan_number("7", 0), 1u);
}

TEST(LexerReaders, SingleQuotedEnd) {
    struct Case {
        std::string in;
        size_t at;
        std::optional<size_t> end;
    };
    // Only the rule for longer strings is under test, without the character literal. In "it's'" at
    // offset 2, plain_single would accept `'s'` as a literal ending at 5, while here the word
    // before the quote means no end. Ends are exclusive: `'a\'b'` closes at offset 5 and gives 6.
    const std::vector<Case> cases = {
        {"'abc'", 0, 5},
        {"it's'", 2, std::nullopt},      // apostrophe inside a word
        {"''", 0, std::nullopt},         // empty pair
        {"'s x'", 0, std::nullopt},      // possessive
        {"'S x'", 0, 5},                 // only a lower-case letter makes it a possessive
        {"'abc'd", 0, std::nullopt},     // closing apostrophe glued to a word
        {"'ab\ncd'", 0, std::nullopt},   // a line feed ends the scan
        {"'a\\'b' ", 0, 6},              // an escaped apostrophe
        {"'a\\\r\n' ", 0, 6},            // an escaped CR LF
        {"'abc", 0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(single_quoted_end(c.in, c.at), c.end) << stdmsg::debug_quote(c.in);
}

// The loop's quote handling against the plain rules, on random lines made mostly of quotes,
// backslashes and line ends: the tokens must be exactly those the plain rules give.
TEST(LexerQuotes, MatchThePlainRulesOnQuoteHeavyLines) {
    // The fixed seed lets a failure be repeated with the same library.
    std::mt19937 rng(12345);
    for (int iter = 0; iter < 10000; ++iter) {
        // Half of the sixteen alphabet bytes are quotes or backslashes (three double quotes, two
        // single quotes, three backslashes), which makes failed openings and escapes common even
        // in short lines.
        const std::string in = random_text(rng, "\"\"\"''\\\\\\\n\rax _1(", 80);
        const TokenList toks = lex_plain(in);
        expect_well_formed(in, toks);
        // Only a quote that begins a token is compared. A quote inside a Quoted token was never
        // considered as an opening by the loop, so the plain rule has nothing to say about it
        // there.
        for (const Token& t : toks) {
            const char c = in[t.start];
            if (c != '"' && c != '\'') continue;
            const auto want = c == '"' ? plain_double(in, t.start) : plain_single(in, t.start);
            if (want) {
                ASSERT_EQ(t.kind, TokenKind::Quoted) << stdmsg::debug_quote(in) << " at " << t.start;
                ASSERT_EQ(t.end, *want) << stdmsg::debug_quote(in) << " at " << t.start;
            } else {
                ASSERT_EQ(t.kind, TokenKind::Punct) << stdmsg::debug_quote(in) << " at " << t.start;
                ASSERT_EQ(t.len(), 1u);
            }
        }
        // double_quoted_end_at with one cursor walked forward, and with a fresh one, agree too.
        QuoteLineCursor shared = QuoteLineCursor::make(in);
        // Unlike the token check, this visits every double quote, including those inside strings.
        // Because s only rises, the shared cursor carries what it learned from one opening to the
        // next, and anything it wrongly remembers shows up as a difference from the reference,
        // which keeps no state.
        for (size_t s = 0; s < in.size(); ++s) {
            if (in[s] != '"') continue;
            QuoteLineCursor fresh = QuoteLineCursor::make(in);
            ASSERT_EQ(double_quoted_end_at(in, s, fresh), plain_double(in, s)) << stdmsg::debug_quote(in) << s;
            ASSERT_EQ(double_quoted_end_at(in, s, shared), plain_double(in, s)) << stdmsg::debug_quote(in) << s;
        }
    }
}

TEST(LexerQuotes, LongLinesOfUnmatchedQuotesStayLinear) {
    // Each opening here fails only at the end of the line; scanning each again would take ~10^12 steps.
    std::string dq;
    // Each backslash escapes the next quote, so a scan from any opening hops over all the later
    // ones and never finds a close. The result is a million quotes and a million backslashes as
    // Punct, plus the line feed, which makes 2000001 tokens.
    for (int i = 0; i < 1000000; ++i) dq += "\"\\";
    dq += "\n";
    TokenList toks = lex_plain(dq);
    expect_well_formed(dq, toks);
    EXPECT_EQ(toks.size(), 2000001u);
    EXPECT_EQ(toks[0].kind, TokenKind::Punct);

    std::string sq;
    // The same trap for single quotes. Each quote follows a backslash, which is not a word byte,
    // so it is a valid opening by the plain rules; yet every later quote is escaped, and the scan
    // runs to the end of the input without closing.
    for (int i = 0; i < 700000; ++i) sq += " \\'";
    toks = lex_plain(sq);
    expect_well_formed(sq, toks);
    for (const Token& t : toks) ASSERT_NE(t.kind, TokenKind::Quoted);
}

// ---------------------------------------------------------------------------------------------
// Bad input

TEST(LexerBadInput, DeepAndUnbalancedBrackets) {
    // A million levels would exhaust the call stack if nesting were handled by recursion. The
    // outermost pair is 0 and 1999999, and the innermost is 999999 and 1000000, so both ends of
    // the nesting are checked.
    const size_t depth = 1000000;
    std::string in(depth, '[');
    in.append(depth, ']');
    LooseBrackets loose;
    TokenList toks = lex_plain(in, &loose);
    ASSERT_EQ(toks.size(), 2 * depth);
    EXPECT_EQ(toks[0].mate(), std::optional<size_t>(2 * depth - 1));
    EXPECT_EQ(toks[depth - 1].mate(), std::optional<size_t>(depth));
    EXPECT_TRUE(loose.opens.empty());

    const std::string open_only(depth, '{');
    toks = lex_plain(open_only, &loose);
    EXPECT_EQ(loose.opens.size(), depth);
    // Loose opens are listed in input order, so the innermost one comes last.
    EXPECT_EQ(loose.opens.back(), depth - 1);
}

// The three sinks run the same rules: the significant and paired parts are the token list minus
// whitespace, with partners translated to significant indices.
TEST(LexerBadInput, RandomBytesLexWellFormedAndTheSinksAgree) {
    std::mt19937 rng(777);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int iter = 0; iter < 3000; ++iter) {
        std::string in;
        // Even rounds take arbitrary bytes, mainly malformed UTF-8. Odd rounds draw from brackets,
        // quotes, escapes and pieces of multi-byte characters, so that pairing and quoting
        // actually occur.
        if (iter % 2 == 0) {
            in.resize(rng() % 300);
            for (char& c : in) c = static_cast<char>(byte(rng));
        } else {
            in = random_text(rng, "([{}])\"' \n\\ab1.\xC3\xA9\xE2\x80\xA8\xFF", 200);
        }
        LooseBrackets loose;
        const TokenList toks = lex_plain(in, &loose);
        expect_well_formed(in, toks);

        PairedSignificant part;
        // A base other than zero shows that it shifts the byte spans and leaves the partner and
        // loose indices alone.
        part.sig.base = 7;
        LooseBrackets ploose;
        lex_chunk_paired_into(in, {}, part, ploose);
        // Translates a token index into its index among the non-whitespace tokens. Whitespace
        // keeps SIZE_MAX; it is never a partner or a loose bracket, so that value should never be
        // looked up for one.
        std::vector<size_t> sig_index(toks.size(), SIZE_MAX);
        size_t k = 0;
        for (size_t i = 0; i < toks.size(); ++i) {
            if (toks[i].kind == TokenKind::Whitespace) continue;
            sig_index[i] = k;
            ASSERT_LT(k, part.sig.codes.size());
            EXPECT_EQ(part.sig.codes[k], toks[i].kind.code());
            EXPECT_EQ(part.sig.spans[k], std::make_pair(toks[i].start + 7, toks[i].end + 7));
            // Only the lack of a partner can be checked in this pass; the 0 merely says that one
            // exists. An open bracket's partner lies further on, where sig_index is not filled in
            // yet.
            const uint32_t want = toks[i].mate_plus_one ? 0 : NO_MATE;
            if (want == NO_MATE) {
                EXPECT_EQ(part.mates[k], NO_MATE);
            }
            ++k;
        }
        ASSERT_EQ(k, part.sig.codes.size());
        ASSERT_EQ(part.mates.size(), k);
        // A second pass, once sig_index is complete, so partners ahead of a token can be
        // translated too.
        for (size_t i = 0; i < toks.size(); ++i) {
            if (toks[i].mate_plus_one) {
                EXPECT_EQ(part.mates[sig_index[i]], sig_index[toks[i].mate_plus_one - 1]);
            }
        }
        ASSERT_EQ(ploose.opens.size(), loose.opens.size());
        for (size_t j = 0; j < loose.opens.size(); ++j) EXPECT_EQ(ploose.opens[j], sig_index[loose.opens[j]]);
        ASSERT_EQ(ploose.closes.size(), loose.closes.size());
        for (size_t j = 0; j < loose.closes.size(); ++j) EXPECT_EQ(ploose.closes[j], sig_index[loose.closes[j]]);
    }
}

// ---------------------------------------------------------------------------------------------
// Fusing

TEST(LexerFuse, SpansBecomeCustomTokensAndBracketsPairAgain) {
    const std::string in = "a (b c) d";
    TokenList toks = lex_plain(in);
    // Cover "(b": the close loses its partner.
    std::vector<KindSpan> spans = {{2, 4, 5}};
    TokenList fused = toks;
    // A span is start, end and custom id, with exclusive byte offsets. Covering "(b" at 2..4
    // swallows the open bracket. The close moves from token 6 to token 5 and must lose its
    // partner, or it would point at a token that is no longer a bracket.
    fuse_spans(fused, spans);
    EXPECT_EQ(describe(in, fused),
              (std::vector<std::string>{"Word:a", "Whitespace: ", "Custom(5):(b", "Whitespace: ", "Word:c",
                                        "Close(Paren):)", "Whitespace: ", "Word:d"}));
    EXPECT_EQ(fused[5].mate_plus_one, 0u);
    expect_well_formed(in, fused);

    // Covering the whole pair removes it; two spans fuse in order.
    fused = toks;
    spans = {{0, 1, 1}, {2, 7, 2}};
    fuse_spans(fused, spans);
    EXPECT_EQ(describe(in, fused), (std::vector<std::string>{"Custom(1):a", "Whitespace: ", "Custom(2):(b c)",
                                                             "Whitespace: ", "Word:d"}));
    fused = toks;
    // With no spans the list must come back unchanged, existing partners included.
    fuse_spans(fused, {});
    EXPECT_EQ(fused, toks);

    // Brackets outside the fused span are paired again with the new indices.
    const std::string in2 = "x y (z)";
    toks = lex_plain(in2);
    spans = {{0, 3, 9}};
    // Before fusing, the brackets are tokens 4 and 6. Turning "x y" into one token removes two
    // entries ahead of them, so the partners have to be rewritten to 2 and 4.
    fuse_spans(toks, spans);
    EXPECT_EQ(toks[2].mate(), std::optional<size_t>(4));
    expect_well_formed(in2, toks);
}

TEST(LexerFuse, UnitText) {
    // The unit is what follows the number, minus at most one separating space, which may be a
    // plain, thin or no-break one. "5  km" therefore keeps its second space and matches no
    // ordinary unit. A bare number has an empty unit, which differs from text without a leading
    // number, which has none. In "3.x" the point is not part of the number and stays in the unit.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"5 km", "km"},
        {"5  km", " km"},
        {"5km", "km"},
        {"3.2GHz", "GHz"},
        {"3.x", ".x"},
        {"7\xE2\x80\x89kg", "kg"},
        {"7\xC2\xA0" "C", "C"},
        {"12", ""},
        {"km", std::nullopt},
    };
    for (const auto& [span, want] : cases) {
        const auto got = unit_text(span);
        ASSERT_EQ(got.has_value(), want.has_value()) << span;
        if (got) {
            EXPECT_EQ(std::string(*got), *want) << span;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Token shapes

namespace {
// The pattern text doubles as the shape's name, and `id` is the number shown in "Custom(id)".
// `after` selects whether the shape is tried after the built-in rules or before them. The facts
// used for whole-text searches are not filled in here; the test that needs them calls
// fill_search_facts itself.
custom::TokenShape shape(const char* body, uint8_t id, bool after, size_t max_len = 64,
                         bool (*check)(std::string_view) = nullptr) {
    auto parsed = bytepat::parse(body);
    EXPECT_TRUE(parsed.is_ok()) << body;
    custom::TokenShape s;
    s.name = body;
    s.pattern = std::make_shared<const bytepat::BytePat>(std::move(parsed).value());
    s.max_len = max_len;
    s.check = check;
    s.after = after;
    s.id = id;
    return s;
}
// A check to hand to shape(): it accepts candidate matches of at most three bytes.
bool shorter_than_four(std::string_view t) { return t.size() < 4; }
}  // namespace

TEST(LexerShapes, ShapesBeforeAndAfterTheBuiltInRules) {
    custom::ShapeSet set;
    // Both shapes could match at offset 0, since "[a-z]+" accepts the x, but the one tried before
    // the built-in rules wins with "x-12". The later shape takes "ab" where a Word would have
    // stood, yet leaves the brackets, the number and the quoted q to the rules that claimed them
    // first.
    set.shapes.push_back(shape("x-[0-9]+", 5, false));
    set.shapes.push_back(shape("[a-z]+", 7, true));
    const std::string in = "x-12 (ab) 34 \"q\"";
    const TokenList toks = lex_with_shapes(in, {}, set, 0);
    EXPECT_EQ(describe(in, toks),
              (std::vector<std::string>{"Custom(5):x-12", "Whitespace: ", "Open(Paren):(", "Custom(7):ab",
                                        "Close(Paren):)", "Whitespace: ", "Number:34", "Whitespace: ",
                                        "Quoted:\"q\""}));
    expect_well_formed(in, toks);

    // Inside a blob run no shape applies.
    const std::vector<spectral::Span> runs = {{0, 4}};
    const TokenList blob = lex_with_shapes(in, runs, set, 0);
    EXPECT_EQ(token::debug(blob[0].kind), "Other");
    EXPECT_EQ(blob[0].end, 4u);
}

TEST(LexerShapes, LongestAtPrefersStrictlyFurtherEndsInDeclarationOrder) {
    std::vector<custom::TokenShape> shapes = {shape("ab", 1, false), shape("abc", 2, false),
                                              shape("a(b|bc)", 3, false), shape("a*", 4, false),
                                              shape("abcd", 9, true)};
    // The result is the shape's id and an absolute end. "ab" would stop at 3, in the middle of
    // "abc", and does not count. Shapes 2 and 3 both reach 4, and the tie stays with the one
    // declared first. "abcd" is left out of this call because it belongs to the other stage.
    EXPECT_EQ(custom::ShapeSet::longest_at(shapes, "zabc d", 1, false), std::make_optional(std::make_pair<uint8_t, size_t>(2, 4)));
    EXPECT_EQ(custom::ShapeSet::longest_at(shapes, "zabcd", 1, true), std::make_optional(std::make_pair<uint8_t, size_t>(9, 5)));
    EXPECT_EQ(custom::ShapeSet::longest_at(shapes, "b", 0, false), std::nullopt);  // empty matches never count
    // The window is bounded by max_len; the check picks the furthest end it accepts; an end
    // that would cut a run of letters and digits in two never counts.
    std::vector<custom::TokenShape> bounded = {shape("[a-z]+", 1, false, 3)};
    // With at most three bytes to look at, the match ends at 3. In "abc-def" a hyphen follows, so
    // that end stands; in "abcdef" it would cut the word, and no shorter end is any better.
    EXPECT_EQ(custom::ShapeSet::longest_at(bounded, "abc-def", 0, false), std::make_optional(std::make_pair<uint8_t, size_t>(1, 3)));
    EXPECT_EQ(custom::ShapeSet::longest_at(bounded, "abcdef", 0, false), std::nullopt);
    std::vector<custom::TokenShape> checked = {shape("[a-z-]+", 1, false, 64, shorter_than_four)};
    // The pattern alone would run to 7. The check refuses that and also "abc-" with its four
    // bytes, leaving "abc" at 3 as the furthest accepted end.
    EXPECT_EQ(custom::ShapeSet::longest_at(checked, "abc-def", 0, false), std::make_optional(std::make_pair<uint8_t, size_t>(1, 3)));
    // Windows of 128 bytes and more take the list form of the matcher.
    const std::string longer = std::string(210, 'q') + " and more";
    std::vector<custom::TokenShape> wide = {shape("q+", 6, false, 200)};
    // From offset 10 exactly 200 bytes of q remain, equal to max_len, so the match must use the
    // full window. The space after them keeps the end from cutting a run.
    EXPECT_EQ(custom::ShapeSet::longest_at(wide, longer, 10, false), std::make_optional(std::make_pair<uint8_t, size_t>(6, 210)));
}

TEST(LexerShapes, MatchesNowhereIsWhatEveryOffsetSaysAndThenTheLexIsThePlainOne) {
    // Shapes of one byte to a dozen, before and after the built-in rules, over random texts of
    // the bytes they hold and of words and spaces, where they sometimes occur. Some hold bytes in
    // a row that rule them out where absent (`-QZX`, `ZX` of a repeated item), some only bytes
    // apart (under an optional item or a choice), which must not be read as a row.
    std::vector<custom::TokenShape> shapes = {shape("[A-Z]{3}-[0-9]{2}-QZX", 1, false),
                                              shape("#", 2, true),
                                              shape("ab[0-9]{1,3}", 3, false),
                                              shape("[0-9]+x", 4, true),
                                              shape("ab?x", 5, false),
                                              shape("(ZX)+-[0-9]", 6, true),
                                              shape("y(zA|Bz)+#", 7, false),
                                              shape("Q{2,3}Z?X", 8, false)};
    // Done before the loops below, because each set receives its own copy of a shape and would
    // otherwise copy it without these facts.
    for (custom::TokenShape& s : shapes) custom::fill_search_facts(s);
    // Texts that hold a match without the bytes a shape spells out apart, and texts that lack
    // the bytes it holds in a row.
    const std::vector<std::pair<size_t, std::string>> met = {
        {0, "x ABC-12-QZX"}, {4, "ax"}, {4, "abx q"}, {5, "ZXZX-1 "}, {6, "yBzzA#"}, {7, "QQX"}, {7, "QQQZX"}};
    const std::vector<std::pair<size_t, std::string>> unmet = {{0, "ABC-12-QZ X"}, {4, "a x"}, {5, "Z X-1"},
                                                               {5, "ZX 1"},        {6, "y#"},  {7, "QX"}};
    // The first number is the position in `shapes`, one less than the shape's id. For example, 6
    // is `y(zA|Bz)+#`: "yBzzA#" matches through Bz and then zA, while "y#" fails because the group
    // needs at least one round.
    for (const auto& [index, text] : met) {
        custom::ShapeSet set;
        set.shapes.push_back(shapes[index]);
        EXPECT_FALSE(set.matches_nowhere(text)) << text;
    }
    for (const auto& [index, text] : unmet) {
        custom::ShapeSet set;
        set.shapes.push_back(shapes[index]);
        EXPECT_TRUE(set.matches_nowhere(text)) << text;
    }
    const std::string alphabet = "ABCQZX-0123456789 abxyz#\n";
    std::mt19937 rng(11);
    size_t nowhere = 0, somewhere = 0;
    for (int round = 0; round < 800; ++round) {
        custom::ShapeSet set;
        set.shapes.push_back(shapes[static_cast<size_t>(round) % shapes.size()]);
        // Every third round adds a second shape, sometimes a duplicate of the first, so the answer
        // for a set is tested as well as the answer for one shape.
        if (round % 3 == 0) set.shapes.push_back(shapes[static_cast<size_t>(round / 3) % shapes.size()]);
        std::string text;
        const size_t len = 1 + rng() % 80;
        // Odd rounds use the whole alphabet. Even rounds drop its last ten bytes, leaving
        // capitals, the hyphen and the digits 0 to 7, so shapes built from those occur more often.
        for (size_t i = 0; i < len; ++i) text += alphabet[rng() % (alphabet.size() - (round % 2 ? 0 : 10))];
        bool any = false;
        // The slow reference: asks both stages at every offset and stops at the first match.
        for (size_t at = 0; at < text.size() && !any; ++at)
            any = custom::ShapeSet::longest_at(set.shapes, text, at, false) ||
                  custom::ShapeSet::longest_at(set.shapes, text, at, true);
        ASSERT_EQ(set.matches_nowhere(text), !any) << text;
        if (any) {
            ++somewhere;
            continue;
        }
        ++nowhere;
        // lex works out blob runs by itself, while lex_with_shapes takes them from the caller.
        // Texts here reach 80 bytes, long enough to hold a run, so the runs must be passed in for
        // the two lists to be comparable.
        const TokenList plain = lex(text), shaped = lex_with_shapes(text, blob_runs_of(text), set, 0);
        EXPECT_EQ(describe(text, shaped), describe(text, plain)) << text;
    }
    // Both answers were met often enough to mean something.
    EXPECT_GT(nowhere, 40u);
    EXPECT_GT(somewhere, 40u);
}

TEST(Lexer, WholeTextLexesComputeBlobRunsFrom48Bytes) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string doubled = alphabet + alphabet;
    // The same kind of text one byte short of the threshold yields no run, while the full 128
    // bytes form a single run.
    EXPECT_TRUE(blob_runs_of(doubled.substr(0, 47)).empty());
    ASSERT_EQ(blob_runs_of(doubled), (std::vector<spectral::Span>{{0, 128}}));
    const std::string in = "key " + doubled + " end";
    const TokenList toks = lex(in);
    ASSERT_EQ(toks.size(), 5u);
    const auto b64 = try_base64(in, 4);
    // The run sits at 4..132 after "key ". It is called Base64 only if the base64 reader accepts
    // it up to exactly 132; otherwise it is Other. The test asks that reader, so it need not fix
    // which answer is right, only that the token agrees.
    EXPECT_EQ(toks[2].kind, (b64 && *b64 == 132) ? TokenKind::Base64 : TokenKind::Other);
    EXPECT_EQ(toks[2].start, 4u);
    EXPECT_EQ(toks[2].end, 132u);
}

TEST(LexerBadInput, AHundredMegabyteLineWithUnclosedQuotes) {
    const size_t half = 50u << 20;
    std::string in = "\"";
    in.append(half, 'a');
    in += " '";
    in.append(half, 'b');
    TokenList toks;
    LooseBrackets loose;
    // Called without runs, so the two long stretches of letters are lexed as ordinary words.
    // Neither quote ever closes; each becomes a Punct after its scan fails, giving five tokens:
    // quote, word, space, quote, word.
    lex_inner(in, {}, NO_SHAPES, toks, loose);
    ASSERT_EQ(toks.size(), 5u);
    EXPECT_EQ(toks[0].kind, TokenKind::Punct);
    EXPECT_EQ(toks[1].kind, TokenKind::Word);
    EXPECT_EQ(toks[1].end, half + 1);
    EXPECT_EQ(toks[3].kind, TokenKind::Punct);
    EXPECT_EQ(toks[4].end, in.size());
}

TEST(LexerReaders, WhichTypedStartsTryTheChain) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"12345 kg", true},          // digits, a space and a letter
        {"12345,", false},           // a number followed by plain ASCII
        {"2024 x", true},            // four digits and a space
        {"2024x", true},             // D < W
        {"123 7", false},
        {"123 %", true},
        {"123 \xC2\xB0" "C", true},  // a non-ASCII byte after the space
        {"123\xC2\xB0", true},       // a non-ASCII byte right after the digits
        {"1234567890123", true},     // thirteen digits
        {"123456789012", false},     // twelve
        {"10.0.0.1", true},          // a joiner after the digits
        {"hello", false},
        {"hello.world", true},       // a joiner after the word
        {"user@example", true},
        {"abcdefghijklmn", true},    // fourteen word bytes
        {"abcdefghijklm", false},
        {"eyJhbGciOi", true},
        {"GET /", false},            // three letters and a space, but no month
        {"#fff", true},
        {"_x", true},
        {"-5", true},
    };
    for (const auto& [in, want] : cases) {
        // The run ends must be taken at the same offset that is passed to tries_typed_chain. In
        // "2024x" the digits end at 4 and the word at 5, which is the D < W case, while in
        // "12345," both end at 5.
        const RunFacts f = RunFacts::at(in, 0);
        EXPECT_EQ(tries_typed_chain(in, 0, f.w, f.d), want) << in;
    }
    // A month abbreviation and a space try the chain exactly when the syslog head says so.
    for (std::string in : {"Oct 5 12:00:00", "oct 15 x", "Oct x"}) {
        const RunFacts f = RunFacts::at(in, 0);
        // The expected value comes from syslog_head itself, so this fixes that the two agree, not
        // which of these texts counts as a date.
        EXPECT_EQ(tries_typed_chain(in, 0, f.w, f.d), syslog_head(in, 0)) << in;
    }
}

// ---------------------------------------------------------------------------------------------
// Pattern kinds: the fusing steps, with a stand-in scan that answers fixed spans per pattern.

namespace {
ast::Pattern kind_atom(TokenKind k) { return ast::Pattern(ast::Pattern::Atom{ast::Atom(ast::Atom::Kind{k})}); }
ast::Pattern concat(std::vector<ast::Pattern> items) {
    ast::Pattern::Concat c;
    c.items = std::move(items);
    return ast::Pattern(std::move(c));
}
// The mode is set explicitly because the tests compare whole patterns with ==, and a different
// mode would make otherwise equal patterns differ.
ast::Pattern alt_first(std::vector<ast::Pattern> items) {
    ast::Pattern::Alt a;
    a.items = std::move(items);
    a.mode = ast::AltMode::First;
    return ast::Pattern(std::move(a));
}
// With no unit list, every span the scan reports for the kind is fused. With a list, a span is
// kept only if the unit text after its number is in it.
custom::PatternKind pattern_kind(ast::Pattern p, uint8_t id, std::optional<std::vector<std::string>> units) {
    custom::PatternKind k;
    k.name = "k" + std::to_string(id);
    k.pattern = std::make_shared<const ast::Pattern>(std::move(p));
    k.units = std::move(units);
    k.id = id;
    return k;
}

using Spans = std::vector<std::pair<uint32_t, uint32_t>>;
// Answers by comparing patterns, so an unexpected pattern gets no spans instead of an error; the
// log in `asked` is what reveals it. `seen` stores a copy of the token list at each call, since
// the list changes as kinds are fused.
struct FakeScan {
    std::vector<std::pair<ast::Pattern, Spans>> answers;
    std::vector<ast::Pattern> asked;
    std::vector<TokenList> seen;
    // The returned callback holds a pointer to this object, which must therefore stay in place
    // until the last scan is done.
    KindScan fn() {
        return [this](const ast::Pattern& p, std::string_view, const TokenList& toks) {
            asked.push_back(p);
            seen.push_back(toks);
            for (const auto& [q, spans] : answers) {
                if (q == p) return spans;
            }
            return Spans{};
        };
    }
};
}  // namespace

TEST(LexerPatternKinds, LibraryKindsAreScannedAsOneCombinedPattern) {
    const ast::Pattern num = kind_atom(TokenKind::Number);
    const ast::Pattern word = kind_atom(TokenKind::Word);
    const ast::Pattern punct = kind_atom(TokenKind::Punct);
    const custom::PatternKind a = pattern_kind(concat({num, word}), 200, std::vector<std::string>{"km"});
    const custom::PatternKind b = pattern_kind(concat({num, word, punct}), 201, std::vector<std::string>{"kg", "km"});
    const custom::PatternKind c = pattern_kind(word, 202, std::nullopt);
    // A single kind keeps its pattern as it is. Two kinds that begin with the same item have it
    // factored out, so the number is matched once and the choice starts after it. Kinds with no
    // common start become a plain choice in the order given.
    EXPECT_EQ(combined_library_pattern({&a}), *a.pattern);
    EXPECT_EQ(combined_library_pattern({&a, &b}), concat({num, alt_first({word, concat({word, punct})})}));
    EXPECT_EQ(combined_library_pattern({&a, &c}), alt_first({*a.pattern, word}));
}

TEST(LexerPatternKinds, LibrarySpansGoToTheFirstKindListingTheirUnit) {
    const std::string in = "5 km and 7 kg x 9 zq";
    TokenList toks = lex_plain(in);
    custom::ShapeSet set;
    set.kinds.push_back(pattern_kind(concat({kind_atom(TokenKind::Number), kind_atom(TokenKind::Word)}), 200,
                                     std::vector<std::string>{"km"}));
    set.kinds.push_back(pattern_kind(concat({kind_atom(TokenKind::Number), kind_atom(TokenKind::Word)}), 201,
                                     std::vector<std::string>{"kg", "km"}));
    FakeScan scan;
    // One combined scan; "x" has no unit text, "9 zq" a unit no list holds, (5,5) is empty.
    scan.answers.push_back({combined_library_pattern({&set.kinds[0], &set.kinds[1]}),
                            Spans{{0, 4}, {5, 5}, {9, 13}, {14, 15}, {16, 20}}});
    const std::vector<uint8_t> library_ids = {200, 201};
    // Listing both ids as library kinds is what leads to one shared scan. Its spans are then
    // handed out by unit: "km" is in both lists and goes to 200, the first, while "kg" is only in
    // the list of 201.
    fuse_pattern_kinds_with(toks, in, set, library_ids, scan.fn());
    EXPECT_EQ(scan.asked.size(), 1u);
    EXPECT_EQ(describe(in, toks),
              (std::vector<std::string>{"Custom(200):5 km", "Whitespace: ", "Word:and", "Whitespace: ",
                                        "Custom(201):7 kg", "Whitespace: ", "Word:x", "Whitespace: ", "Number:9",
                                        "Whitespace: ", "Word:zq"}));
    expect_well_formed(in, toks);
}

TEST(LexerPatternKinds, OwnKindsScanTheListFusedSoFar) {
    const std::string in = "(a b) 5 km";
    TokenList toks = lex_plain(in);
    custom::ShapeSet set;
    const ast::Pattern first = kind_atom(TokenKind::Word);
    const ast::Pattern second = kind_atom(TokenKind::Number);
    set.kinds.push_back(pattern_kind(first, 3, std::nullopt));
    set.kinds.push_back(pattern_kind(second, 4, std::vector<std::string>{"km"}));
    FakeScan scan;
    scan.answers.push_back({first, Spans{{0, 2}}});            // "(a": takes the open bracket
    scan.answers.push_back({second, Spans{{6, 10}, {1, 2}}});  // "5 km" is listed, "a" has no unit
    // The library list is empty, so each kind is scanned separately in declaration order, and the
    // list is fused between the scans. That is why the second scan already sees "(a" as one token.
    fuse_pattern_kinds_with(toks, in, set, {}, scan.fn());
    ASSERT_EQ(scan.seen.size(), 2u);
    EXPECT_EQ(scan.seen[1][0].kind, TokenKind::Custom(3));  // the second kind saw the first one's token
    EXPECT_EQ(describe(in, toks),
              (std::vector<std::string>{"Custom(3):(a", "Whitespace: ", "Word:b", "Close(Paren):)", "Whitespace: ",
                                        "Custom(4):5 km"}));
    EXPECT_EQ(toks[3].mate_plus_one, 0u);  // its open bracket went into the custom token
    expect_well_formed(in, toks);
}

TEST(LexerBadInput, BlobRunsOfRandomKeysBecomeSingleTokens) {
    std::mt19937 rng(99);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t runs_seen = 0;
    for (int iter = 0; iter < 300; ++iter) {
        std::string in = random_text(rng, "abc \"'()", 40);
        // Up to four stretches of key characters with at most three other bytes between them. A
        // separator may be empty, in which case neighbouring stretches join into a longer run.
        for (int part = 0; part < 4; ++part) {
            in += random_text(rng, alphabet, 200);
            in += random_text(rng, " \"'([{=.\n", 3);
        }
        const TokenList toks = lex(in);
        expect_well_formed(in, toks);
        for (const auto& [start, end] : blob_runs_of(in)) {
            ++runs_seen;
            // The first position the loop reaches inside the run starts one token to its end,
            // unless an earlier token (a quoted string) already reaches past the run.
            auto it = std::find_if(toks.begin(), toks.end(), [&](const Token& t) { return t.end > start; });
            ASSERT_NE(it, toks.end());
            // If the earlier token reaches the end of the run, nothing of the run is left to
            // check. If it stops inside, the next token starts there and must extend to the end of
            // the run, just as a quoted string ending at 9 in a run 2..12 is followed by a token
            // 9..12.
            if (it->start < start) {
                if (it->end >= end) continue;
                ++it;
            }
            EXPECT_EQ(it->end, end);
            EXPECT_TRUE(it->kind == TokenKind::Base64 || it->kind == TokenKind::Other) << token::debug(*it);
        }
    }
    EXPECT_GT(runs_seen, 100u);
}

TEST(LexerPatternKinds, OwnKindsFuseThroughTheSinglePassEngine) {
    const std::string in = "x 12 abc (y 34 def) z";
    custom::ShapeSet set;
    // The pattern names only a Number followed by a Word, yet the fused tokens include the space
    // between them: matching passes over whitespace, and the span covers it.
    set.kinds.push_back(pattern_kind(concat({kind_atom(TokenKind::Number), kind_atom(TokenKind::Word)}), 5, std::nullopt));
    const TokenList toks = lex_under(in, {}, set, 0);
    EXPECT_EQ(describe(in, toks),
              (std::vector<std::string>{"Word:x", "Whitespace: ", "Custom(5):12 abc", "Whitespace: ", "Open(Paren):(",
                                        "Word:y", "Whitespace: ", "Custom(5):34 def", "Close(Paren):)", "Whitespace: ",
                                        "Word:z"}));
    EXPECT_EQ(toks[4].mate(), std::optional<size_t>(8));  // paired again after fusing
    expect_well_formed(in, toks);
}

// A pattern kind the single-pass engine refuses (an atomic group) is fused through the set engine.
TEST(LexerPatternKinds, KindsTheSinglePassEngineRefusesFuseThroughTheSetEngine) {
    const std::string in = "go a b now a b";
    custom::ShapeSet set;
    ASSERT_TRUE(set.declare_kind("ab = (?>\"a\" \"b\")").is_ok());
    // The set assigns the id when the kind is declared, so the test reads it back and builds the
    // expected label from it instead of assuming a number.
    const uint8_t id = set.kinds.back().id;
    TokenList toks = lex_plain(in);
    fuse_pattern_kinds(toks, in, set);
    const std::string fused = "Custom(" + std::to_string(id) + "):a b";
    EXPECT_EQ(describe(in, toks),
              (std::vector<std::string>{"Word:go", "Whitespace: ", fused, "Whitespace: ", "Word:now", "Whitespace: ",
                                        fused}));
    expect_well_formed(in, toks);
}

}  // namespace test_lexer
