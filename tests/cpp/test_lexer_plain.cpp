// The lexing loop against a plain road: the loop's rules written out one token at a time, with
// byte-by-byte run ends, a fresh quote scan at every quote, one push per token and a plain
// bracket stack. The loop's fast paths (run ends from block masks, batched appends, gates that
// spare the chain, remembered quote failures) must give exactly the tokens of this road, for
// every sink, on the public samples, on inputs whose runs cross block edges and on random mixes.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/text_fixtures.h"
#include "base/unicode.h"
#include "base/work.h"
#include "token/lexer.h"
#include "token/quantity.h"
#include "token/token.h"
#include "token/typed_chain.h"

namespace test_lexer_plain {

using namespace vesk;
using namespace vesk::lexer;
using token::BracketKind;
using token::Token;
using token::TokenKind;

namespace {

// Vertical tab, byte 11, is left out, so a "\x0B" in the input falls through to the last rule and
// becomes Punct.
bool space(uint8_t b) { return b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }
bool digit(uint8_t b) { return b >= '0' && b <= '9'; }
// Setting bit 0x20 folds upper case onto lower. No byte from 0x80 up passes, since with that bit
// set it is at least 0xA0, above 'z'; non-ASCII letters go through the Unicode test instead.
bool letter(uint8_t b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }
bool word(uint8_t b) { return letter(b) || digit(b) || b == '_'; }
// The bytes at which the typed chain is considered. A byte outside this set goes straight on to
// the number, word, non-ASCII, bracket and punctuation rules.
bool typed_start(uint8_t b) {
    return word(b) || b == '#' || b == '$' || b == '+' || b == '-' || b == '.' || b == '/' || b == ':';
}

// Returns the end of the run, exclusive. When the byte at i is not in the class, or i is already
// the input's end, the result is i itself, so an empty run needs no separate check.
size_t run_of(std::string_view in, size_t i, bool (*cls)(uint8_t)) {
    while (i < in.size() && cls(static_cast<uint8_t>(in[i]))) ++i;
    return i;
}

// Carries a word on over non-ASCII letters, with e the end of the word bytes found so far. In
// "a\xC3\xA9" followed by "b", e starts at 1, the two-byte letter moves it to 3, and the word run
// after it ends at 4. It stops at a byte below 0x80 or at a character that is not alphabetic.
size_t word_end_over_letters(std::string_view in, size_t e) {
    while (e < in.size() && static_cast<uint8_t>(in[e]) >= 0x80) {
        const Utf8Char ch = utf8_char_at(in, e);
        // A byte from 0x80 up is never a whole character in UTF-8, so a length below 2 here means
        // malformed input, which ends the word.
        if (ch.len < 2 || !unicode::is_alphabetic(ch.ch)) break;
        e = run_of(in, e + ch.len, word);
    }
    return e;
}

// Every token of `in` with partners, and the brackets left loose, by the loop's rules in order.
TokenList plain_lex(std::string_view in, LooseBrackets& loose) {
    // Half-open spans, walked in step with the tokens by ri. That single forward index relies on
    // the runs being in ascending order.
    const std::vector<spectral::Span> runs = blob_runs_of(in);
    const size_t n = in.size();
    TokenList out;
    std::vector<BracketKind> stack;
    // Appends a token with no partner yet and hands back its end, so that "s = push(...)" both
    // records the token and moves the position on. Each call must pass an end beyond the start, or
    // the loop would not advance. Offsets are stored in 32 bits.
    auto push = [&](TokenKind kind, size_t start, size_t end) {
        out.push_back(Token{kind, static_cast<uint32_t>(start), static_cast<uint32_t>(end), 0});
        return end;
    };
    size_t ri = 0;
    size_t s = 0;
    while (s < n) {
        while (ri < runs.size() && runs[ri].second <= s) ++ri;
        // An earlier token may have ended inside a run, so the test is whether the run covers s
        // and not whether it starts there. The rest of the run then becomes one token, before any
        // other rule sees its bytes.
        if (ri < runs.size() && runs[ri].first <= s) {
            const size_t e = runs[ri++].second;
            // The run is Base64 only when the recogniser reads exactly to its end. A shorter or
            // longer reading makes the whole stretch Other instead of splitting it.
            const auto b64 = try_base64(in, s);
            s = push(b64 && *b64 == e ? TokenKind::Base64 : TokenKind::Other, s, e);
            continue;
        }
        const uint8_t c = static_cast<uint8_t>(in[s]);
        if (space(c)) {
            s = push(TokenKind::Whitespace, s, run_of(in, s + 1, space));
            continue;
        }
        // A double quote that is the last byte, or one for which no closing end is found, falls
        // through the rules below and ends up as Punct.
        if (c == '"' && s + 1 < n) {
            // A new cursor at every quote means no result is carried over from an earlier one.
            // This is what the loop's remembered failures are measured against.
            auto cursor = QuoteLineCursor::make(in);
            if (const auto e = double_quoted_end_at(in, s, cursor)) {
                s = push(TokenKind::Quoted, s, *e);
                continue;
            }
        }
        if (c == '\'') {
            // Character literals come before the general single-quote scan: 'x' takes three bytes
            // and an escape such as '\n' four, with the closing quote looked for at s + 2 or s +
            // 3. Two quotes in a row are not taken here and go to the scan below.
            if (s + 1 < n && in[s + 1] != '\'') {
                if (in[s + 1] == '\\' ? s + 3 < n && in[s + 3] == '\'' : s + 2 < n && in[s + 2] == '\'') {
                    s = push(TokenKind::Quoted, s, s + (in[s + 1] == '\\' ? 4 : 3));
                    continue;
                }
            }
            if (const auto e = single_quoted_end(in, s)) {
                s = push(TokenKind::Quoted, s, *e);
                continue;
            }
        }
        // When c is not a word byte, as with '-' or '#', w equals s. The typed chain and the word
        // rule both use this end.
        const size_t w = run_of(in, s, word);
        if (typed_start(c)) {
            const size_t d = run_of(in, s, digit);
            // Typed tokens must be tried before numbers and words, because those rules would take
            // just the front of one: "2024-01-15" would give the Number 2024 and leave the rest.
            // When the gate or the chain declines, the plain rules below still apply at the same
            // s.
            if (tries_typed_chain(in, s, w, std::min(d, w))) {
                if (const auto t = try_typed_token_chain(in, s, w, std::min(d, w))) {
                    s = push(t->first, s, t->second);
                    continue;
                }
            }
        }
        if (digit(c)) {
            size_t e = run_of(in, s, digit);
            // A dot joins the number only if a digit follows it. "1.5" ends at 3, "5." ends at 1
            // and leaves the dot as Punct, and "1.2.3", if the chain has not taken it, gives
            // "1.2", "." and "3".
            if (e + 1 < n && in[e] == '.' && digit(static_cast<uint8_t>(in[e + 1]))) e = run_of(in, e + 1, digit);
            s = push(TokenKind::Number, s, e);
            continue;
        }
        // Digits were handled above, so a word here starts with a letter or an underscore. In "9x"
        // the number stops after the 9 and "x" becomes a Word of its own.
        if (word(c)) {
            s = push(TokenKind::Word, s, word_end_over_letters(in, w));
            continue;
        }
        if (c >= 0x80) {
            const Utf8Char ch = utf8_char_at(in, s);
            if (ch.len >= 2 && unicode::is_alphabetic(ch.ch)) {
                // A word may also begin with a non-ASCII letter; the ASCII word bytes after it are
                // taken first, then further letters and word bytes in turn.
                s = push(TokenKind::Word, s, word_end_over_letters(in, run_of(in, s + ch.len, word)));
                continue;
            }
            // These three bytes are the minus sign U+2212. It is not among the typed start bytes,
            // so a quantity that opens with it has to be tried here. Near the input's end substr
            // returns fewer bytes and the comparison simply fails.
            if (in.substr(s, 3) == "\xE2\x88\x92") {
                if (const auto e = quantity::recognize(in, s)) {
                    s = push(TokenKind::Quantity, s, *e);
                    continue;
                }
            }
            // Non-ASCII white space makes one token per character and does not merge with its
            // neighbours: "\xC2\xA0" followed by a space gives two Whitespace tokens. Everything
            // else, malformed bytes included, is Punct.
            const bool ws = ch.len >= 2 && unicode::is_white_space(ch.ch);
            s = push(ws ? TokenKind::Whitespace : TokenKind::Punct, s, s + ch.len);
            continue;
        }
        // The position in each string is cast directly to a BracketKind, so both strings must list
        // the kinds in the order of that enum: round, square, curly.
        const std::string_view opens = "([{", closes = ")]}";
        if (opens.find(static_cast<char>(c)) != std::string_view::npos) {
            const auto b = static_cast<BracketKind>(opens.find(static_cast<char>(c)));
            s = push(TokenKind::Open(b), s, s + 1);
            stack.push_back(b);
            // loose.opens grows and shrinks together with the stack, holding token indices where
            // the stack holds kinds. Whatever is left in it at the end is therefore the list of
            // unclosed brackets. This needs the caller to pass it in empty.
            loose.opens.push_back(out.size() - 1);
            continue;
        }
        if (closes.find(static_cast<char>(c)) != std::string_view::npos) {
            const auto b = static_cast<BracketKind>(closes.find(static_cast<char>(c)));
            s = push(TokenKind::Close(b), s, s + 1);
            const size_t idx = out.size() - 1;
            // A closer has three outcomes: nothing is open and it is loose, it matches the
            // innermost open bracket and they pair, or it matches a different kind and is left
            // without a partner, unlisted and with the stack untouched. In "([)]" the ")" meets
            // "[" and is passed over, "]" then pairs with "[", and "(" stays loose.
            if (stack.empty()) {
                loose.closes.push_back(idx);
            } else if (stack.back() == b) {
                stack.pop_back();
                const size_t j = loose.opens.back();
                loose.opens.pop_back();
                // Partners are stored as index plus one so that zero can mean none. For "()" the
                // opener at 0 stores 2 and the closer at 1 stores 1.
                out[j].mate_plus_one = static_cast<uint32_t>(idx + 1);
                out[idx].mate_plus_one = static_cast<uint32_t>(j + 1);
            }
            continue;
        }
        s = push(TokenKind::Punct, s, s + 1);
    }
    return out;
}

std::string show(std::string_view in, const Token& t) {
    return token::debug(t) + " \"" + std::string(in.substr(t.start, t.end - t.start)) + "\"";
}

// A look that answers 0 whatever it is given. The work-counting test below relies on that answer
// to end the lex early.
size_t stop_here(void*, const Significant&) { return 0; }

// The loop through every sink against the plain road; false (with the first difference
// reported) when any sink differs.
bool agrees(std::string_view in, const std::string& where) {
    LooseBrackets want_loose;
    const TokenList want = plain_lex(in, want_loose);
    const TokenList got = lex(in);
    // Walks the common prefix before comparing lengths, so that a missing or extra token is
    // reported at the place where the two lists first part.
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (!(got[i] == want[i])) {
            ADD_FAILURE() << where << ": token " << i << " is " << show(in, got[i]) << ", the plain road gives "
                          << show(in, want[i]);
            return false;
        }
    }
    if (got.size() != want.size()) {
        ADD_FAILURE() << where << ": " << got.size() << " tokens, the plain road gives " << want.size();
        return false;
    }

    // Significant sinks: the plain tokens without whitespace, with partners as significant indices.
    std::vector<size_t> sig_index(want.size(), NO_MATE);
    Significant want_sig;
    // With a base other than zero, a sink that failed to add it would show up in the span
    // comparison: a token at 0 to 3 must come out as 5 to 8.
    want_sig.base = 5;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i].kind == TokenKind::Whitespace) continue;
        // Taken before the push, the size is the index this token is about to get. For "a b" the
        // three entries are 0, NO_MATE and 1.
        sig_index[i] = want_sig.codes.size();
        want_sig.codes.push_back(want[i].kind.code());
        want_sig.spans.emplace_back(want[i].start + 5, want[i].end + 5);
    }
    const std::vector<spectral::Span> runs = blob_runs_of(in);
    PairedSignificant paired;
    paired.sig.base = 5;
    LooseBrackets loose;
    lex_chunk_paired_into(in, runs, paired, loose);
    Significant plain;
    plain.base = 5;
    lex_chunk_significant_into(in, runs, plain);
    StoppingSignificant stopping;
    stopping.sig.base = 5;
    // The look is set at a count no input here can reach, so this sink must read to the end and
    // report that it ran out.
    stopping.next_look = SIZE_MAX;
    stopping.look = stop_here;
    const bool ran_out = lex_significant_until(in, stopping);
    EXPECT_TRUE(ran_out) << where;
    for (const Significant* sig : {&paired.sig, &plain, &stopping.sig}) {
        if (sig->codes != want_sig.codes || sig->spans != want_sig.spans) {
            ADD_FAILURE() << where << ": a significant sink differs from the plain road";
            return false;
        }
    }
    for (size_t i = 0; i < want.size(); ++i) {
        if (sig_index[i] == NO_MATE) continue;
        // Turns a partner's index among all tokens into its index among the significant ones. In
        // "( )" the opener stores 3, which means token 2, and the expected mate is 1 because the
        // space is not counted. A partner is always a bracket, so its entry is never NO_MATE.
        const uint32_t mate =
            want[i].mate_plus_one ? static_cast<uint32_t>(sig_index[want[i].mate_plus_one - 1]) : NO_MATE;
        if (paired.mates[sig_index[i]] != mate) {
            ADD_FAILURE() << where << ": the partner of significant token " << sig_index[i] << " differs";
            return false;
        }
    }
    auto as_sig = [&](const std::vector<size_t>& idx) {
        std::vector<size_t> out;
        for (size_t i : idx) out.push_back(sig_index[i]);
        return out;
    };
    // These checks, and the span check below, record a failure without leaving the function; the
    // return value at the end picks them up.
    EXPECT_EQ(loose.opens, as_sig(want_loose.opens)) << where;
    EXPECT_EQ(loose.closes, as_sig(want_loose.closes)) << where;

    // The span reader sees every token, whitespace included.
    std::vector<std::pair<size_t, size_t>> spans;
    SpanReader reader;
    reader.context = &spans;
    // The lambda captures nothing, so the vector reaches it through the context pointer, and the
    // cast must name the exact type of spans.
    reader.take = [](void* ctx, size_t a, size_t b) {
        static_cast<std::vector<std::pair<size_t, size_t>>*>(ctx)->emplace_back(a, b);
    };
    lex_spans(in, reader);
    std::vector<std::pair<size_t, size_t>> want_spans;
    for (const Token& t : want) want_spans.emplace_back(t.start, t.end);
    EXPECT_EQ(spans, want_spans) << where;
    // Asks about the whole running test and not just this call, so a failure noted by an EXPECT
    // above also comes back as false and the callers stop at the first bad input.
    return !::testing::Test::HasFailure();
}

const std::vector<std::string>& all_systems() {
    static const std::vector<std::string> systems = {
        "Android", "Apache",  "BGL",       "HDFS",      "HPC",   "Hadoop",      "HealthApp", "Linux",
        "Mac",     "OpenSSH", "OpenStack", "Proxifier", "Spark", "Thunderbird", "Windows",   "Zookeeper"};
    return systems;
}

}  // namespace

// A lex that stops counts the bytes it read as its work, not the input it was handed: a walk that
// lexes a few tokens at each of the first lines' starts counted the whole rest of the input at
// each, and the scaling check read a pattern of a line anchor as growing with the square.
TEST(LexerPlainRoad, AStoppingLexCountsTheBytesItRead) {
    // 100000 lines of four bytes, 400000 bytes in all, so counting the rest of the input could not
    // be mistaken for the few bytes needed to reach three tokens.
    std::string in;
    for (int i = 0; i < 100000; ++i) in += "a b\n";
    StoppingSignificant stopping;
    stopping.next_look = 3;
    stopping.look = stop_here;
    // The total keeps running across calls, so each lex is measured as the difference around it.
    uint64_t before = work::total();
    (void)lex_significant_until(in, stopping);
    EXPECT_GE(stopping.sig.codes.size(), 3u);
    EXPECT_LT(work::total() - before, 100u);
    Significant whole;
    before = work::total();
    lex_chunk_significant_into(in, blob_runs_of(in), whole);
    // A complete lex must count exactly its input's length. blob_runs_of is called inside the
    // measured stretch, so any work it counted would break the equality as well.
    EXPECT_EQ(work::total() - before, in.size());
}

TEST(LexerPlainRoad, PublicSamplesWholeAndLineByLine) {
    size_t texts = 0;
    for (const std::string& system : all_systems()) {
        const std::string text = fixtures::log_sample(system);
        ASSERT_FALSE(text.empty());
        ++texts;
        if (!agrees(text, system)) return;
        // Each line alone, as one-match calls lex it: its ends are the input's ends.
        size_t a = 0;
        // The first 300 lines of each sample, each with its newline. For "a\nb" the pieces are 0
        // to 2 and 2 to 3; the last one has no newline and ends with the text.
        for (int line = 0; line < 300 && a < text.size(); ++line) {
            size_t b = text.find('\n', a);
            b = b == std::string::npos ? text.size() : b + 1;
            if (!agrees(std::string_view(text).substr(a, b - a), system + " line " + std::to_string(line + 1))) return;
            a = b;
        }
    }
    EXPECT_EQ(texts, all_systems().size());
}

// Runs of one class that start and end on every offset around the 64-byte blocks, each closed
// by a byte of another class or by the input's end.
TEST(LexerPlainRoad, RunsAcrossBlockEdges) {
    const std::vector<std::string> units = {"a",  "7",  " ",  "\t\n",         "\xC3\xA9", "_",   "-",
                                            "\"", "x.", "1.", "\xE2\x80\xA8", "Ab9",      "ff:", "\xFF"};
    // The empty closer leaves the run at the input's end. Some closers belong to the same class as
    // a unit, such as "a" after "a", and lengthen the run instead of ending it.
    const std::vector<std::string> closers = {"", " ", ",", "\"", "a", "9", ".", "\xC3\xA9", "(", "\n\""};
    for (const std::string& unit : units) {
        // Leads past 4 KiB put the same runs in an input long enough to be lexed byte by byte
        // rather than off the block masks.
        std::vector<size_t> leads;
        // Gives the leads 0 to 3, then every seventh up to 66, then 67 to 69, so the steps are
        // finest near the input's start and just past the first block edge.
        for (size_t lead = 0; lead < 70; lead += (lead < 3 || lead > 60) ? 1 : 7) leads.push_back(lead);
        // 4096 plus 1, 63 and 64, which put the start of the run just after a block edge, just
        // before one and exactly on one.
        for (size_t lead : {4097, 4159, 4160}) leads.push_back(lead);
        for (size_t lead : leads) {
            for (size_t len : {1, 2, 13, 14, 31, 32, 33, 63, 64, 65, 127, 129, 200}) {
                for (const std::string& closer : closers) {
                    std::string in(lead, 'q');
                    // The space keeps the filler letters from joining a run of word bytes. With a
                    // lead of 0 there is no filler and the run starts the input.
                    if (lead) in.back() = ' ';
                    // Whole units are added until the length is reached, so a longer unit can
                    // overshoot: "1." with a length of 13 gives 14 bytes. Cutting a unit short
                    // would change what it is made of.
                    for (size_t k = 0; in.size() < lead + len; ++k) in += unit;
                    in += closer;
                    if (!agrees(in, "unit \"" + unit + "\" lead " + std::to_string(lead) + " len " +
                                        std::to_string(len) + " closer \"" + closer + "\""))
                        return;
                }
            }
        }
    }
}

// Words the gate lets through are spared the chain unless their scheme or local-part run can
// reach "://" or the at sign, their first letter and length fit a MAC, a UUID, a version, an IPv6
// address, a drive path or a digest, or a base64 reading from them can have its length: every
// word shape before every joiner and other closing byte, followed by tails that do and do not
// complete a typed token, alone and after a space.
TEST(LexerPlainRoad, WordsTheGateLetsThrough) {
    // The plain lower-case words step through 13, 14, 15 and 16 letters and the mixed-case ones
    // through 14, 15 and 16 characters, so that a length limit in the gate that is off by one
    // changes some result.
    const std::vector<std::string> words = {"a",
                                            "g",
                                            "v",
                                            "V",
                                            "e",
                                            "eyJ",
                                            "ab",
                                            "gh",
                                            "abc",
                                            "Oct",
                                            "abcd",
                                            "abcde",
                                            "fe80",
                                            "deadbeef",
                                            "ghijklmn",
                                            "abcdefghijklm",
                                            "x_y",
                                            "a1b2c3d4",
                                            "abcdefghijklmn",
                                            "abcdefghijklmno",
                                            "abcdefghijklmnop",
                                            "AbCdEfGh01234567",
                                            "AbCdEfGh0123456",
                                            "AbCdEfGh012345",
                                            "AbCdEfGh01234567_x",
                                            "AbCd_fGh01234567",
                                            "deadbeefdeadbeefdeadbeefdeadbeef",
                                            "Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA"};
    // The empty joiner glues the tail straight to the word, as in "v" and "1.2.3", and "\x80" is a
    // stray continuation byte that cannot extend a word.
    const std::vector<std::string> joiners = {".", "-",  ":",   "@", "%", "+",    "/",
                                              "=", "==", "===", " ", "_", "\x80", ""};
    // Some tails complete a typed token with the right word and joiner: "ab", ":" and
    // "cd:ef:01:23:45" make six hex pairs, and "deadbeef", "-" and the tail of four dashed groups
    // make the 8-4-4-4-12 shape of a UUID. With other words the same tails come close and fail.
    const std::vector<std::string> tails = {"",
                                            "x",
                                            "//x",
                                            "/x",
                                            "@h.io",
                                            "x@h.io",
                                            "x://y/z",
                                            "a.b-c.d@e.org",
                                            "a.b:c",
                                            "1.2.3",
                                            "12",
                                            "cd:ef:01:23:45",
                                            "ef::1",
                                            "1:2:3:4:5:6:7",
                                            "e29b-41d4-a716-446655440000",
                                            " ",
                                            ".",
                                            "-",
                                            "5 ",
                                            "=",
                                            "+/"};
    for (const std::string& word : words) {
        for (const std::string& joiner : joiners) {
            for (const std::string& tail : tails) {
                const std::string in = word + joiner + tail;
                if (!agrees(in, "\"" + in + "\"")) return;
                // The same text away from both ends of the input, where a space precedes the word
                // and more text follows the tail.
                if (!agrees("x " + in + " y", "\"x " + in + " y\"")) return;
            }
        }
    }
}

// A dash before a digit starts a latitude only when a fraction follows the digits, and a
// quantity only when it is not glued to a word: dashes after words, spaces, commas and nothing,
// before numbers with and without fractions, units and coordinates.
TEST(LexerPlainRoad, DashesBeforeDigits) {
    // The part before the dash decides whether it is glued: "blk_", "x", "9" and the two-byte
    // letter touch it with a word character, while the others leave it free.
    const std::vector<std::string> befores = {"", "blk_", "x", "9", " ", ",", ", ", "(", "\xC3\xA9", "="};
    // The entries that bring their own dash put two in a row, as in "--12.3456,-45.1234".
    const std::vector<std::string> afters = {
        "5",  "123",       "1.5", "12.3456,45.1234", "-12.3456,-45.1234", "5 kg", "5kg", "5.5 ms", "5%", "1.2.3", "5,6",
        "5.", "123456789", "5 x", "40.7128,-74.0060"};
    for (const std::string& before : befores) {
        for (const std::string& after : afters) {
            const std::string in = before + "-" + after;
            if (!agrees(in, "\"" + in + "\"")) return;
            if (!agrees(in + " end", "\"" + in + " end\"")) return;
        }
    }
}

// Brackets nested past the depth the loop holds in place, closed in order, out of order and not
// at all, so that the partners and the loose brackets of a deep stack are those of a shallow one.
TEST(LexerPlainRoad, DeepBracketNesting) {
    // The depths 31, 32 and 33 straddle 32, and 64 and 100 go well beyond it.
    for (size_t depth : {31, 32, 33, 64, 100}) {
        const std::string opens = [&] {
            std::string o;
            for (size_t k = 0; k < depth; ++k) o += "([{"[k % 3];
            return o;
        }();
        std::string closes;
        // Counts down so that the closers mirror the openers, the innermost first. Testing before
        // the decrement lets the unsigned k finish its pass at 0 without wrapping.
        for (size_t k = depth; k-- > 0;) closes += ")]}"[k % 3];
        // In turn: all paired, the outer half left open, a "]" put in the middle, a second set of
        // closers with nothing open, and closers ahead of the openers. The extra "]" is the wrong
        // kind at most depths but matches the innermost bracket at 32. Dropping three closers in
        // the last input is one full cycle of kinds, so the rest still match and the three
        // outermost openers stay loose.
        const std::vector<std::string> inputs = {opens + closes, opens + "x" + closes.substr(0, depth / 2),
                                                 opens + "]" + closes, opens + closes + closes,
                                                 closes + opens + " a " + closes.substr(3)};
        for (const std::string& in : inputs) {
            if (!agrees(in, "depth " + std::to_string(depth) + ": " + in)) return;
        }
    }
}

TEST(LexerPlainRoad, RandomMixesOfTypedPieces) {
    // The generator's sequence for a given seed is fixed by the C++ standard, so a reported round
    // number leads back to the same input.
    std::mt19937 rng(20261215);
    // Whole typed tokens, fragments that can join into one, and broken or cut-off UTF-8. The minus
    // sign before "5 km" is written as two adjacent literals because a hex escape takes in every
    // hex digit after it and would swallow the 5.
    const std::vector<std::string> pieces{"a",
                                          "Z",
                                          "0",
                                          "7",
                                          "1",
                                          ".",
                                          ":",
                                          "-",
                                          "+",
                                          "/",
                                          "@",
                                          "%",
                                          "_",
                                          "://",
                                          "@x.io",
                                          "eyJ",
                                          " ",
                                          ",",
                                          "$",
                                          "#",
                                          "ff",
                                          "2024-01-15",
                                          "10:00:00",
                                          "4111",
                                          "v1.2.3",
                                          "kb",
                                          "ms",
                                          "=",
                                          "\x80",
                                          "::",
                                          "1.2.3.4",
                                          "-rc.1",
                                          " +0100",
                                          "+05:30",
                                          "aa:bb",
                                          "Jan 12 ",
                                          "Dec  4 09:37:16",
                                          "12/Dec/2026:09:10:11",
                                          "10.0.0.1/24",
                                          "1.5GiB",
                                          "3.5%",
                                          "http",
                                          "eyJa.b.c",
                                          "-12.3456,45.1234",
                                          "$1,000.50",
                                          "#fff",
                                          "~/",
                                          "./",
                                          "../x",
                                          "C:\\",
                                          "550e8400",
                                          "-e29b",
                                          "0123456789abcdef",
                                          "5 km",
                                          "\"",
                                          "'",
                                          "\\",
                                          "\n",
                                          "\r\n",
                                          "\t",
                                          "(",
                                          ")",
                                          "[",
                                          "]",
                                          "{",
                                          "}",
                                          "\xC3\xA9",
                                          "\xE2\x88\x92",
                                          "\xE2\x88\x92"
                                          "5 km",
                                          "\xC2\xA0",
                                          "\xFF",
                                          "\xE2\x88",
                                          "\x0B",
                                          "!",
                                          "it's",
                                          "'x'",
                                          "\"a\\\"b\"",
                                          "https://a.b/c?d",
                                          "u@h.org",
                                          "Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MA==",
                                          "AbCdEfGh0123456789+/xyzXYZ",
                                          "\xE6\x97\xA5\xE6\x9C\xAC",
                                          "12:34:56.789Z",
                                          "   ",
                                          "_abcdefghijklmnop",
                                          "#zz",
                                          "$x",
                                          ":a",
                                          ".x",
                                          "-x",
                                          "org.apache",
                                          "svn+ssh",
                                          "ab-",
                                          "deadbeef-",
                                          "x:"};
    for (int round = 0; round < 4000; ++round) {
        std::string in;
        const size_t count = 1 + rng() % 40;
        for (size_t k = 0; k < count; ++k) {
            // About one piece in twelve is a single arbitrary byte, which can land in the middle
            // of a would-be token or break a multi-byte character.
            if (rng() % 12 == 0) {
                in += static_cast<char>(rng() % 256);
            } else {
                in += pieces[rng() % pieces.size()];
            }
        }
        // Stops at the first round that differs, since the failure message already names the token
        // and both readings.
        if (!agrees(in, "round " + std::to_string(round))) return;
    }
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        if (!agrees(fixtures::random_text(seed, 3000, 0.1), "random text " + std::to_string(seed))) return;
    }
}

}  // namespace test_lexer_plain
