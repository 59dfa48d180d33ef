// A stream returns exactly the matches of one scan of the whole input, whatever its chunking
// (splits inside characters, tokens and line ends) and whichever way it settles; its record
// boundaries, its settle point and its cost on one long record; offsets past 4 GiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "nfa/nfa_scan.h"
#include "nfa/nfa_settle.h"
#include "base/interrupt.h"
#include "base/threads.h"
#include "lang/parser.h"
#include "scan/compiled.h"
#include "scan/pattern_set.h"
#include "scan/set_road.h"
#include "scan/shaping.h"
#include "scan/streaming.h"
#include "support/lex_count.h"
#include "support/text_fixtures.h"
#include "token/blob_runs.h"
#include "token/lexer.h"
#include "token/trace.h"

namespace test_streaming {

namespace {

using namespace vesk;
using streaming::Mode;
using streaming::StreamMatch;
using streaming::StreamScanner;

std::shared_ptr<const compiled::CompiledPattern> compile(const std::string& source) {
    auto parsed = parser::parse(source);
    EXPECT_TRUE(parsed.is_ok()) << source;
    return compiled::compile(std::move(*parsed), custom::ShapeSet{});
}

streaming::Source source_of(std::shared_ptr<const compiled::CompiledPattern> p) { return {std::move(p), nullptr}; }

std::vector<StreamMatch> whole_scan(const compiled::CompiledPattern& p, std::string_view text) {
    std::vector<StreamMatch> out;
    for (const engine::Span& s : compiled::spans(p, text)) out.push_back(StreamMatch{0, s.start, s.end});
    return out;
}

// Pushes the text in pieces of the given sizes (the last size repeats), then finishes; every
// match handed over, in order.
std::vector<StreamMatch> streamed(streaming::Source source, std::string_view text, const std::vector<size_t>& sizes,
                                  bool pieces = true) {
    StreamScanner s = StreamScanner::over(std::move(source), pieces);
    std::vector<StreamMatch> out;
    size_t at = 0, k = 0;
    while (at < text.size()) {
        const size_t len = std::min(sizes[std::min(k++, sizes.size() - 1)], text.size() - at);
        for (const StreamMatch& m : streaming::push(s, text.substr(at, len))) out.push_back(m);
        at += len;
    }
    for (const StreamMatch& m : streaming::finish(std::move(s))) out.push_back(m);
    return out;
}

std::vector<size_t> random_sizes(uint32_t seed, size_t max) {
    std::mt19937 rng(seed);
    std::vector<size_t> sizes;
    for (int i = 0; i < 4000; ++i) sizes.push_back(1 + rng() % max);
    return sizes;
}

// Patterns of each settling mode: those a piece of the input settles scan settled pieces, other
// bounded ones settle by record boundaries, unbounded ones by the earliest live attempt, and those
// reading beyond their lines hold everything.
struct Case {
    const char* source;
    Mode mode;
};
const Case CASES[] = {
    {R"("Failed" "password")", Mode::SettledPieces},
    {R"(\I)", Mode::SettledPieces},
    {R"(\W)", Mode::SettledPieces},
    {R"(\N{>100})", Mode::RecordBoundaries},
    {R"(\W:w =w)", Mode::SettledPieces},
    {R"("ERROR" | "WARN" .{1,3})", Mode::SettledPieces},
    {R"(\T \W)", Mode::SettledPieces},
    {R"(^ \W)", Mode::RecordBoundaries},
    {R"(\N $ \W)", Mode::RecordBoundaries},
    {R"(\N $)", Mode::RecordBoundaries},
    {R"(\N ~>3{1,}(\W))", Mode::SettledPieces},
    {R"((\N $)+)", Mode::EarliestUnsettled},
    {R"("ERROR" .*? \N)", Mode::EarliestUnsettled},
    {R"(\{log_level})", Mode::SettledPieces},
    {R"(\Q)", Mode::SettledPieces},
    {R"x("(" . ")")x", Mode::SettledPieces},
    {R"(\N+)", Mode::EarliestUnsettled},
    {R"(\W .*? \N)", Mode::EarliestUnsettled},
    {R"("user" .* \I)", Mode::EarliestUnsettled},
    {R"((\W \P)+)", Mode::EarliestUnsettled},
    {R"(\I .*? \Q)", Mode::EarliestUnsettled},
    {R"("at" \T \W*)", Mode::EarliestUnsettled},
    {R"(\A \W)", Mode::HoldEverything},
    {R"(\W \z)", Mode::HoldEverything},
    {R"(\W \B)", Mode::HoldEverything},
    {R"(\G \N)", Mode::HoldEverything},
    {R"(\W \K \N)", Mode::HoldEverything},
    {R"(\N ~(\W))", Mode::HoldEverything},
    {R"(~<(\W) \N)", Mode::HoldEverything},
    {R"(\N ~<(\N) \W)", Mode::RecordBoundaries},
};

// Edge texts: quoted strings across chunk ends, continued lines, blank and indented lines, CR LF,
// multi-byte characters, blobs, brackets across lines, a text with no line feed at all.
const std::vector<std::string>& edge_texts() {
    static const std::vector<std::string> texts = {
        "Failed password for root from 10.0.0.1 port 22\nFailed password for bob from 10.0.0.2\n",
        "a \"quoted\nx\" 5 b 'it''s' 300 1.2.3.4\n  indented 7\n\nblank above 8\r\nCRLF 1.1.1.1\r\n",
        "line ends \\\ncontinued 200 \\\r\nagain 300\n'\n'x 400\n",
        "caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 150 \xE2\x82\xAC 2.2.2.2 \xF0\x9F\x98\x80 emoji 999\n",
        "key QWxhZGRpbjpvcGVuIHNlc2FtZQ9vZm9vYmFyYmF6cXV4cXV1eGZyb2JuaXR6Z2FycGx5d2FsZG8 500 user x\n",
        "(a b\nc) (d) [e\n] 12:00 PM 5 ms 2026-12-03 10:00:00 user 3.3.3.3\n",
        "ERROR x y z WARN a b c d 101 102 103 ERROR\nWARN q pay DE89370400440532013000 now\n",
        "log at\n2026-12-03T02:14:26Z x y\nnext at\n2026-12-04T01:00:00Z\nend\n",
        "no line feed at all 1 2 3 user 4.4.4.4 ERROR words go on and on 77",
        "2026-12-03T02:14:26Z start\n2026-12-03T02:14:27Z stop\n\"unterminated 500\n",
        "k=\"v 1 w 2\" y='a 3 b' z \"esc \\\" 4 q\" 5 'open 6 and\n\"more 7 \\\n8 text\" 9 it's 10 don't 11\n",
        "say \"hello big world\" now ('single quoted words' end)\ntwo \"lines \\\nin one\" x\n",
        "user \"GET /x 200\" 1.2.3.4 \t\f 500 \v 600 +7 -8 5 ms 12 kB (9 [10 {11}]) 12\r\n13\n",
        "cwd=/home/alice/src user 5 Path:/home/curi/.zk x 2001:db8::17_x 10.0.0.1_y fe80::/10\n"
        "jar:file:/D:/h/x.jar!/w [file=/etc/x.d/echo] 6 /x/2001:db8::17_old/ 7\n",
    };
    return texts;
}

TEST(Streaming, ModesFollowThePattern) {
    for (const Case& c : CASES) {
        EXPECT_EQ(StreamScanner::over(source_of(compile(c.source))).mode, c.mode) << c.source;
    }
}

TEST(Streaming, AnyChunkingMatchesOneWholeScan) {
    // Under the sanitizers, whose checks make each of the many small pushes slow, a quarter of
    // each log: every sample's lines still meet every chunking.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr size_t LOG_BYTES = 15000;
#else
    constexpr size_t LOG_BYTES = 60000;
#endif
    std::vector<std::string> texts = edge_texts();
    for (const std::string& system : fixtures::log_systems()) {
        std::string log = fixtures::log_sample(system);
        texts.push_back(log.substr(0, LOG_BYTES));
    }
    texts.push_back(fixtures::random_text(7, 20000));
    uint32_t seed = 1;
    for (const Case& c : CASES) {
        const auto p = compile(c.source);
        for (const std::string& text : texts) {
            const std::vector<StreamMatch> expected = whole_scan(*p, text);
            // One byte at a time splits every character and token; the rest mix small and large.
            const bool short_text = text.size() < 1000;
            std::vector<std::vector<size_t>> chunkings = {random_sizes(seed++, 7), random_sizes(seed++, 300),
                                                          random_sizes(seed++, 5000), {text.size()}};
            if (short_text) chunkings.push_back({1});
            for (const auto& sizes : chunkings) {
                ASSERT_EQ(streamed(source_of(p), text, sizes), expected)
                    << c.source << " over " << text.substr(0, 60) << " in pieces up to " << sizes.front();
            }
        }
    }
}

// Patterns whose matches settled pieces find with the whole-input road (its routes and literal
// windows), and patterns a piece cannot settle, which keep the other modes.
const char* const PIECE_PATTERNS[] = {
    R"("from" \I)", R"("sshd" "[" \N "]")",     R"(\I)",      R"(\W "=" \N)", R"("Failed" "password" .{0,3} \W)",
    R"(\W \N)",     R"("user" ("=" | ":") \W)", R"(\T \W{2})"};
const char* const OTHER_PATTERNS[] = {R"(\N{>100})", R"(\N+)", R"(^ \W \N)", R"(\I $)", R"("from" .*? \I)"};

// The real logs end to end, then a text of multi-byte characters, blob runs, quoted strings
// continued over lines, carriage returns and matches across line feeds, repeated.
std::string mixed_logs() {
    std::string text;
    for (const std::string& system : fixtures::log_systems()) text += fixtures::log_sample(system).substr(0, 120000);
    const std::string odd =
        "caf\xC3\xA9 from 10.0.0.1 \xE2\x82\xAC sshd[ 42 ] \xF0\x9F\x98\x80 k=7 user = bob\r\n"
        "blob QWxhZGRpbjpvcGVuIHNlc2FtZQ9vZm9vYmFyYmF6cXV4cXV1eGZyb2JuaXR6Z2FycGx5d2FsZG8 from 1.2.3.4\n"
        "say \"from 5.6.7.8 \\\nstill quoted\" from\n9.9.9.9 sshd\n[\n7\n] x=\n5\n"
        "  indented from 3.3.3.3 'it''s' Failed password for\n root 2026-12-03T02:14:26Z a b\n"
        // A blob run that goes on over a line feed: its windows read across the line's end.
        "k=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
        "c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a089f86d081884c7d659a2fe from 4.4.4.4 x=\n"
        "QWxhZGRpbjpvcGVuIHNlc2FtZQ9vZm9vYmFyYmF6cXV4 sshd [ 9 ]\n";
    for (int i = 0; i < 40; ++i) text += odd + fixtures::random_text(i, 600, 0.2) + "\n";
    return text;
}

// Cut places a stream must treat as any other: inside multi-byte characters, inside matches
// (one byte in and halfway), inside blob runs; a few hundred of each sort, in order.
std::vector<size_t> awkward_cuts(std::string_view text, const std::vector<StreamMatch>& matches) {
    std::vector<size_t> cuts;
    size_t utf8 = 0;
    for (size_t i = 1; i < text.size(); ++i)
        if ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80 && utf8++ % 7 == 0) cuts.push_back(i);
    for (size_t k = 0; k < matches.size(); k += 1 + matches.size() / 300) {
        cuts.push_back(matches[k].start + 1);
        cuts.push_back((matches[k].start + matches[k].end) / 2);
    }
    for (const spectral::Span& run : spectral::high_entropy_runs(text)) cuts.push_back((run.first + run.second) / 2);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

std::vector<StreamMatch> streamed_at_cuts(streaming::Source source, std::string_view text, std::vector<size_t> cuts) {
    StreamScanner s = StreamScanner::over(std::move(source));
    std::vector<StreamMatch> out;
    size_t at = 0;
    cuts.push_back(text.size());
    for (size_t cut : cuts) {
        for (const StreamMatch& m : streaming::push(s, text.substr(at, cut - at))) out.push_back(m);
        at = cut;
    }
    for (const StreamMatch& m : streaming::finish(std::move(s))) out.push_back(m);
    return out;
}

TEST(Streaming, SettledPiecesAgreeWithOneScanOverRealLogsWhereverCut) {
    const std::string text = mixed_logs();
    const std::string_view head = std::string_view(text).substr(0, 150000);
    uint32_t seed = 2100;
    auto check = [&](const char* source, bool pieces) {
        const auto p = compile(source);
        ASSERT_EQ(StreamScanner::over(source_of(p)).mode == Mode::SettledPieces, pieces) << source;
        const std::vector<StreamMatch> expected = whole_scan(*p, text);
        ASSERT_FALSE(expected.empty()) << source;
        // Odd sizes near the parallel lex's threshold and a reader's buffer, a mix of small and
        // large, one byte at a time over the head, and the awkward places.
        for (const std::vector<size_t>& sizes : std::vector<std::vector<size_t>>{
                 {4093}, {65521}, {1 << 20}, random_sizes(seed++, 9000), random_sizes(seed++, 700)})
            ASSERT_EQ(streamed(source_of(p), text, sizes), expected) << source << " in pieces up to " << sizes.front();
        ASSERT_EQ(streamed(source_of(p), head, random_sizes(seed++, 3)), whole_scan(*p, head)) << source;
        ASSERT_EQ(streamed_at_cuts(source_of(p), text, awkward_cuts(text, expected)), expected) << source;
    };
    for (const char* source : PIECE_PATTERNS) check(source, true);
    for (const char* source : OTHER_PATTERNS) check(source, false);
}

// A stream's pieces take the serial sweep where a whole scan sweeps across the cores: over a text
// long enough for that, both roads give the same spans.
TEST(Streaming, PiecesOnTheSerialSweepFindWhatTheAttemptsAcrossTheCoresFind) {
    // Long enough for the attempts (thousands of tokens) wherever the samples are read from.
    std::string text = mixed_logs();
    while (text.size() < (512u << 10)) text += text;
    size_t across_taken = 0;
    for (const char* source : PIECE_PATTERNS) {
        const auto p = compile(source);
        trace::clear();
        std::vector<engine::Span> across, serial;
        std::vector<trace::Rung> across_rungs, serial_rungs;
        {
            const trace::Hold hold;
            across = compiled::spans(*p, text);
            across_rungs = trace::drain_recorded();
            const nfa::PreferSerialSweep prefer;
            serial = compiled::spans(*p, text);
            serial_rungs = trace::drain_recorded();
        }
        EXPECT_EQ(serial, across) << source;
        const auto took = [](const std::vector<trace::Rung>& rungs, std::string_view detail) {
            return std::any_of(rungs.begin(), rungs.end(), [&](const trace::Rung& r) { return r.detail == detail; });
        };
        if (!took(across_rungs, "the sweep across the cores")) continue;
        ++across_taken;
        EXPECT_TRUE(took(serial_rungs, "one serial sweep of the stream")) << source;
        EXPECT_FALSE(took(serial_rungs, "the sweep across the cores")) << source;
    }
    // The case is not vacuous: some of the patterns take the attempts when scanned whole.
    EXPECT_GE(across_taken, 1u);
}

// The matches each push (and the finish) hands over, one list per call, pushing the text cut at
// the given places.
std::vector<std::vector<StreamMatch>> handed_per_call(StreamScanner s, std::string_view text,
                                                      std::vector<size_t> cuts) {
    std::vector<std::vector<StreamMatch>> out;
    size_t at = 0;
    cuts.push_back(text.size());
    for (size_t cut : cuts) {
        out.push_back(streaming::push(s, text.substr(at, cut - at)));
        at = cut;
    }
    out.push_back(streaming::finish(std::move(s)));
    return out;
}

std::vector<size_t> cuts_of_sizes(size_t length, const std::vector<size_t>& sizes) {
    std::vector<size_t> cuts;
    for (size_t at = 0, k = 0; at < length; ++k) {
        at += sizes[std::min(k, sizes.size() - 1)];
        if (at < length) cuts.push_back(at);
    }
    return cuts;
}

TEST(Streaming, SettledPiecesHandEachMatchOverAtThePushTheRecordRuleDoes) {
    // A match is handed over as soon as no later byte can change it: the push that brings the
    // record boundary after it (and the tokens it reads past its end), as the streams that
    // settle by record boundaries hand it, never a line or two later.
    const std::string text = mixed_logs();
    const std::string_view head = std::string_view(text).substr(0, 160000);
    uint32_t seed = 3100;
    for (const char* source : PIECE_PATTERNS) {
        const auto p = compile(source);
        ASSERT_EQ(StreamScanner::over(source_of(p), false).mode, Mode::RecordBoundaries) << source;
        const std::vector<StreamMatch> expected = whole_scan(*p, text);
        std::vector<std::vector<size_t>> splits;
        for (const std::vector<size_t>& sizes :
             std::vector<std::vector<size_t>>{{4093}, {65521}, random_sizes(seed++, 9000), random_sizes(seed++, 300)})
            splits.push_back(cuts_of_sizes(text.size(), sizes));
        splits.push_back(awkward_cuts(text, expected));
        for (const std::vector<size_t>& cuts : splits) {
            const auto got = handed_per_call(StreamScanner::over(source_of(p)), text, cuts);
            const auto oracle = handed_per_call(StreamScanner::over(source_of(p), false), text, cuts);
            ASSERT_EQ(got.size(), oracle.size());
            for (size_t call = 0; call < got.size(); ++call)
                ASSERT_EQ(got[call], oracle[call]) << source << " at call " << call << " of " << got.size();
        }
        // One byte at a time over the head.
        const std::vector<size_t> bytewise = cuts_of_sizes(head.size(), {1});
        ASSERT_EQ(handed_per_call(StreamScanner::over(source_of(p)), head, bytewise),
                  handed_per_call(StreamScanner::over(source_of(p), false), head, bytewise))
            << source;
    }
}

TEST(Streaming, SettledPiecesHandOverPromptlyInARecordNoLineStartCuts) {
    // Indented lines pushed one at a time: no safe line start lets the piece settle cut the
    // record, and the stream moves to line-by-line settling on the way without missing a push.
    std::string text = "start from 1.2.3.4 sshd [ 5 ]\n";
    for (size_t i = 0; text.size() < 60'000; ++i)
        text +=
            "  at frame" + std::to_string(i % 1000) + (i % 37 == 0 ? " from 10.0.0.9 sshd [ 7 ] k = 3\n" : " = v\n");
    text += "next from 5.5.5.5 sshd [ 8 ]\n";
    std::vector<size_t> lines;
    for (size_t at = text.find('\n'); at + 1 < text.size(); at = text.find('\n', at + 1)) lines.push_back(at + 1);
    for (const char* source : PIECE_PATTERNS) {
        const auto p = compile(source);
        const auto got = handed_per_call(StreamScanner::over(source_of(p)), text, lines);
        ASSERT_EQ(got, handed_per_call(StreamScanner::over(source_of(p), false), text, lines)) << source;
        std::vector<StreamMatch> all;
        for (const auto& call : got) all.insert(all.end(), call.begin(), call.end());
        ASSERT_EQ(all, whole_scan(*p, text)) << source;
    }
}

TEST(Streaming, SettledPiecesOverLongLinesHandOverAtThePushTheRecordRuleDoes) {
    // Lines of JSON records tens of kilobytes long between short log lines: the search for the
    // last record boundary resumes push after push inside a line, and starts over once a settle
    // moves the buffer's front. Cuts fall right after line feeds (the boundary decided by the
    // next push's first byte), inside quoted strings and at random.
    std::string text;
    for (int line = 0; line < 6; ++line) {
        text += "[";
        for (int i = 0; i < 400; ++i)
            text += "{\"msg\": \"Failed password for root from 10.0.0." + std::to_string(i % 250) +
                    "\", \"k\": " + std::to_string(i) + "}, sshd [ " + std::to_string(i) + " ] user = u" +
                    std::to_string(i) + " from 10.1.1." + std::to_string(i % 250) + " x=" + std::to_string(i) + ", ";
        text += "]\nstart from 1.2.3.4 sshd [ 5 ] k=1\n  indented from 2.2.2.2\nuser = bob from 3.3.3.3\n";
    }
    std::vector<size_t> edges;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '"' && i % 3 == 0)) edges.push_back(i + 1);
    uint32_t seed = 4100;
    for (const char* source : PIECE_PATTERNS) {
        const auto p = compile(source);
        const std::vector<StreamMatch> expected = whole_scan(*p, text);
        for (const std::vector<size_t>& cuts :
             {edges, cuts_of_sizes(text.size(), random_sizes(seed++, 700)), cuts_of_sizes(text.size(), {4093})}) {
            const auto got = handed_per_call(StreamScanner::over(source_of(p)), text, cuts);
            ASSERT_EQ(got, handed_per_call(StreamScanner::over(source_of(p), false), text, cuts)) << source;
            std::vector<StreamMatch> all;
            for (const auto& call : got) all.insert(all.end(), call.begin(), call.end());
            ASSERT_EQ(all, expected) << source;
        }
    }
}

TEST(Streaming, AMatchRunsOnOverALineEndAfterALongQuotedString) {
    // A gap of any tokens crosses line feeds: the match that takes a quoted path and the dot
    // ending its line also takes the timestamp opening the next. A push that ends inside that next
    // line must not settle it at the line end: the tokens counted after its start are the quoted
    // path as one, not the pieces of a lex cut inside the string.
    std::string text;
    for (int i = 0; i < 3; ++i)
        text +=
            "2016-09-29 00:00:46, Info CBS Loading offline registry hive: SECURITY, from path "
            "'\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy2\\Windows\\System32\\config\\SECURITY'.\n"
            "Jul 10 03:55:15 combo ftpd[24530]: connection from 217.187.83.139 () at Sun Jul 10 03:55:15 2005\n";
    for (const char* source : {R"("path" .{1,3})", R"("from" "path" .{1,5})", R"("path" .{3})", R"(.{1,3})"}) {
        const auto p = compile(source);
        const std::vector<StreamMatch> expected = whole_scan(*p, text);
        for (size_t cut = 1; cut < text.size(); ++cut) {
            ASSERT_EQ(streamed_at_cuts(source_of(p), text, {cut}), expected) << source << " cut at " << cut;
            ASSERT_EQ(handed_per_call(StreamScanner::over(source_of(p)), text, {cut}),
                      handed_per_call(StreamScanner::over(source_of(p), false), text, {cut}))
                << source << " cut at " << cut;
        }
    }
}

TEST(Streaming, SettledPiecesKeepAFewLinesAndLexOnlyWhatTheRoadReads) {
    // Over real logs in 4 KiB pushes the retained buffer stays within a push and a few lines, and
    // a literal-led pattern lexes about what one scan of the whole input lexes (the lines around
    // the literal's occurrences, or nothing where the bytes answer), far from every token.
    std::string text;
    for (const std::string& system : fixtures::log_systems()) text += fixtures::log_sample(system);
    const uint64_t every_token = fixtures::tokens_lexed_by([&] { lexer::lex(text); });
    for (const char* source : {R"("from" \I)", R"("Failed" "password" .{0,3} \W)"}) {
        const auto p = compile(source);
        const uint64_t whole = fixtures::tokens_lexed_by([&] { whole_scan(*p, text); });
        size_t largest = 0;
        std::vector<StreamMatch> got;
        const uint64_t pushed = fixtures::tokens_lexed_by([&] {
            StreamScanner s = StreamScanner::over(source_of(p));
            for (size_t at = 0; at < text.size(); at += 4096) {
                for (const StreamMatch& m : streaming::push(s, std::string_view(text).substr(at, 4096)))
                    got.push_back(m);
                largest = std::max(largest, s.retained().size());
            }
            for (const StreamMatch& m : streaming::finish(std::move(s))) got.push_back(m);
        });
        EXPECT_EQ(got, whole_scan(*p, text)) << source;
        EXPECT_LT(largest, 4096u + 2048u) << source;
        EXPECT_LT(whole, every_token / 4) << source;
        // Beyond the whole scan's lex, each push lexes the end of its piece again, about a line,
        // to find where its matches settle.
        const uint64_t pushes = (text.size() + 4095) / 4096;
        EXPECT_LT(pushed, whole + 100 * pushes) << source << ": the whole scan lexes " << whole;
    }
}

std::shared_ptr<const pattern_set::PatternSet> set_of(const std::vector<std::string>& sources) {
    std::vector<pattern_set::Member> members;
    for (const std::string& source : sources) members.push_back(compile(source));
    return std::make_shared<const pattern_set::PatternSet>(pattern_set::make(std::move(members), {}, {}));
}

TEST(Streaming, ASetStreamsWhatItsWholeScanFinds) {
    // Bounded members settle by records, one unbounded member moves the whole set to the earliest
    // attempt, one reading beyond its lines holds it; one names a library shape and lexes on its own.
    const std::vector<std::pair<std::vector<std::string>, Mode>> sets = {
        {{R"(\I)", R"(\N{>100})", R"("Failed" "password")", R"(\N{>100} \W)"}, Mode::RecordBoundaries},
        {{R"(\I)", R"(\{log_level})", R"(\{iban})", R"(\W \N)"}, Mode::RecordBoundaries},
        {{R"(\N+)", R"(\I)", R"(\W .*? \N)"}, Mode::EarliestUnsettled},
        {{R"(\I)", R"(\A \W)"}, Mode::HoldEverything},
        {{R"(\N+)", R"(\{iban})"}, Mode::HoldEverything},
        // Members led by a literal with a bounded gap: other members' matches start inside theirs.
        {{R"("from" .{1,3} \N)", R"(\N)", R"("port" .? \N)", R"(\I)"}, Mode::RecordBoundaries},
        {{R"("user" .{1,2} "from")", R"("for" .{0,2} \W)", R"(\W .*? \N)", R"(\W)"}, Mode::EarliestUnsettled},
        {{}, Mode::RecordBoundaries},
    };
    // Under the sanitizers, whose checks make each of the many small pushes slow, a quarter of each log.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr size_t LOG_BYTES = 10000;
#else
    constexpr size_t LOG_BYTES = 40000;
#endif
    std::vector<std::string> texts = edge_texts();
    texts.push_back(fixtures::log_sample("OpenSSH").substr(0, LOG_BYTES));
    texts.push_back(fixtures::log_sample("Linux").substr(0, LOG_BYTES));
    uint32_t seed = 500;
    for (const auto& [sources, mode] : sets) {
        const auto set = set_of(sources);
        EXPECT_EQ(StreamScanner::over({nullptr, set}).mode, mode) << sources.size();
        for (const std::string& text : texts) {
            std::vector<StreamMatch> want;
            for (const auto& [member, span] : pattern_set::resolved_spans(*set, text))
                want.push_back(StreamMatch{member, span.start, span.end});
            for (size_t max : {5, 300, 5000})
                ASSERT_EQ(streamed({nullptr, set}, text, random_sizes(seed++, max)), want)
                    << (sources.empty() ? "" : sources.front()) << " over " << text.substr(0, 60);
        }
    }
}

// The patterns with many names, and one more led by a kind that binds four numbers.
const std::vector<std::string>& named_patterns() {
    static const std::vector<std::string> named = [] {
        std::vector<std::string> out = fixtures::many_named_patterns();
        out.insert(out.begin() + 2, R"(\N:a \N:b \N:c \N:d)");
        return out;
    }();
    return named;
}

// Patterns of one to three pieces: kind sequences and runs (the kind routes), typed comparisons,
// literals, gaps, line anchors, a look behind, an alternation and a library kind.
std::string random_pattern(std::mt19937& rng) {
    static const char* const PIECES[] = {R"(\W)",       R"(\N)",        R"(\I)",          R"(\P)",      R"(\Q)",
                                         R"(\T)",       R"("from")",    R"("user")",      R"("=")",     R"("port")",
                                         R"(\N{>100})", R"(\N{<10})",   R"(\N{2,4})",     R"(\W{2,3})", R"(\W+)",
                                         R"(\N+)",      R"(.{0,2})",    R"(.*?)",         R"(^)",       R"($)",
                                         R"(~<(\W))",   R"((\W | \N))", R"(\{log_level})"};
    const size_t n = 1 + rng() % 3;
    std::string out;
    for (size_t k = 0; k < n; ++k) {
        if (k) out += ' ';
        out += PIECES[rng() % std::size(PIECES)];
    }
    return out;
}

// The public samples from random places, a few thousand bytes each, and an edge text.
std::vector<std::string> sample_windows(std::mt19937& rng, size_t count, size_t bytes) {
    std::vector<std::string> out;
    const std::vector<std::string>& systems = fixtures::log_systems();
    for (size_t k = 0; k < count; ++k) {
        const std::string log = fixtures::log_sample(systems[rng() % systems.size()]);
        const size_t at = log.size() > bytes ? rng() % (log.size() - bytes) : 0;
        out.push_back(log.substr(at, bytes));
    }
    out.push_back(edge_texts()[rng() % edge_texts().size()]);
    return out;
}

// Each mode's scans of the retained buffer climb the pattern's own rungs over the kept lex from
// where the scan resumes: over random patterns and random chunkings of the real logs, every mode
// (the pieces kept off, so that single patterns take the kept lex too) hands over the matches of
// one scan of the whole input.
TEST(Streaming, RandomPatternsOverTheKeptLexFindWhatOneScanFinds) {
    std::mt19937 rng(4242);
    size_t parsed = 0, kept_modes = 0;
    for (int round = 0; round < 150; ++round) {
        const std::string source = random_pattern(rng);
        auto tree = parser::parse(source);
        if (!tree.is_ok()) continue;
        ++parsed;
        const auto p = compiled::compile(std::move(*tree), custom::ShapeSet{});
        const Mode mode = StreamScanner::over(source_of(p), false).mode;
        kept_modes += mode == Mode::RecordBoundaries || mode == Mode::EarliestUnsettled;
        for (const std::string& text : sample_windows(rng, 2, 5000)) {
            const std::vector<StreamMatch> expected = whole_scan(*p, text);
            for (size_t max : {9, 400, 4000}) {
                const std::vector<size_t> sizes = random_sizes(static_cast<uint32_t>(rng()), max);
                ASSERT_EQ(streamed(source_of(p), text, sizes, false), expected)
                    << source << " over " << text.substr(0, 60) << " in pieces up to " << max;
            }
        }
    }
    // Most patterns parse, and most of those take a mode that scans the kept lex.
    EXPECT_GT(parsed, 100u);
    EXPECT_GT(kept_modes, parsed / 2);
}

// A set's stream hands over what its whole scan finds, which is what each member finds alone:
// random members, kind routes and library kinds (a member lexed on its own) among them.
TEST(Streaming, RandomSetsStreamWhatTheirMembersFindAlone) {
    std::mt19937 rng(777);
    const char* const SHAPED[] = {R"(\{iban})", R"(\{log_level})", R"(\{log_level} \W)"};
    // First a library kind beside a member reading many tokens: its matches are handed over while
    // their lines are still kept, and its own lex must resume past them.
    const std::vector<std::string> fixed = {R"(\{log_level})", R"(\W .{0,6} \N)", R"(\T)"};
    for (int round = 0; round < 40; ++round) {
        std::vector<std::shared_ptr<const compiled::CompiledPattern>> patterns;
        std::vector<std::string> sources;
        const size_t n = round == 0 ? fixed.size() : 2 + rng() % 3;
        while (patterns.size() < n) {
            const std::string source = round == 0       ? fixed[patterns.size()]
                                       : rng() % 4 == 0 ? SHAPED[rng() % std::size(SHAPED)]
                                                        : random_pattern(rng);
            auto tree = parser::parse(source);
            if (!tree.is_ok()) continue;
            patterns.push_back(compiled::compile(std::move(*tree), custom::ShapeSet{}));
            sources.push_back(source);
        }
        // Every other round a member with four to eight names, which the single pass refuses for
        // its registers alone; taken by the round, so the generator draws what it drew without it.
        if (round % 2 == 1) {
            const std::string& source = named_patterns()[(round / 2) % named_patterns().size()];
            patterns.push_back(compile(source));
            sources.push_back(source);
        }
        std::vector<pattern_set::Member> members(patterns.begin(), patterns.end());
        const auto set = std::make_shared<const pattern_set::PatternSet>(pattern_set::make(std::move(members), {}, {}));
        std::string label;
        for (const std::string& source : sources) label += source + " ; ";
        const std::vector<std::string> texts =
            round == 0 ? std::vector<std::string>{fixtures::log_sample("HDFS").substr(0, 4000),
                                                  fixtures::log_sample("Spark").substr(0, 4000)}
                       : sample_windows(rng, 2, 4000);
        for (const std::string& text : texts) {
            std::vector<StreamMatch> own;
            for (size_t i = 0; i < patterns.size(); ++i)
                for (const engine::Span& span : compiled::spans(*patterns[i], text))
                    own.push_back(StreamMatch{i, span.start, span.end});
            std::sort(own.begin(), own.end(), [](const StreamMatch& x, const StreamMatch& y) {
                return std::tie(x.start, x.end, x.member) < std::tie(y.start, y.end, y.member);
            });
            std::vector<StreamMatch> whole;
            for (const auto& [member, span] : pattern_set::resolved_spans(*set, text))
                whole.push_back(StreamMatch{member, span.start, span.end});
            ASSERT_EQ(whole, own) << label << " over " << text.substr(0, 60);
            for (size_t max : {9, 400, 4000})
                ASSERT_EQ(streamed({nullptr, set}, text, random_sizes(static_cast<uint32_t>(rng()), max)), own)
                    << label << " over " << text.substr(0, 60) << " in pieces up to " << max;
        }
    }
}

// The rung labels and lex count of streaming a source over the text in pieces up to `max` bytes.
struct StreamRoad {
    std::vector<StreamMatch> found;
    std::vector<std::string> labels;  // the scan rungs taken, each once, sorted
};
StreamRoad stream_road(const streaming::Source& source, std::string_view text, size_t max, bool pieces) {
    StreamRoad out;
    trace::clear();
    {
        const trace::Hold hold;
        out.found = streamed(source, text, random_sizes(static_cast<uint32_t>(max), max), pieces);
    }
    for (const trace::Rung& r : trace::drain_recorded())
        if (r.route == "scan") out.labels.push_back(r.detail);
    trace::clear();
    std::sort(out.labels.begin(), out.labels.end());
    out.labels.erase(std::unique(out.labels.begin(), out.labels.end()), out.labels.end());
    return out;
}

// A pattern the single pass refuses for its names alone streams on the road of its copy without
// bindings: the same mode, the same rungs over the kept lex, never the set engine over it, and
// the set engine's own spans; alone and as a member of a set beside a literal-led member.
TEST(Streaming, NamesNeverChangeTheRoadAStreamTakes) {
    std::vector<std::string> texts = edge_texts();
    for (const char* system : {"OpenSSH", "Apache", "HDFS", "Linux"})
        texts.push_back(fixtures::log_sample(system).substr(0, 20000));
    for (const std::string& source : named_patterns()) {
        const auto p = compile(source);
        ASSERT_TRUE(compiled::plain_road(*p, typed::read_clock())) << source;
        const auto plain = compiled::compile(p->tree.without_bindings(), custom::ShapeSet{});
        const auto set = set_of({source, R"("error" \W)"});
        const auto plain_set =
            std::make_shared<const pattern_set::PatternSet>(pattern_set::make({plain, set->patterns[1]}, {}, {}));
        for (const bool pieces : {true, false}) {
            EXPECT_EQ(StreamScanner::over(source_of(p), pieces).mode,
                      StreamScanner::over(source_of(plain), pieces).mode)
                << source;
        }
        EXPECT_EQ(StreamScanner::over({nullptr, set}).mode, StreamScanner::over({nullptr, plain_set}).mode) << source;
        for (const std::string& text : texts) {
            std::vector<StreamMatch> want;
            for (const engine::Span& span : engine::set_road::scan_whole(p->tree, text))
                want.push_back(StreamMatch{0, span.start, span.end});
            const std::string where = source + " over " + text.substr(0, 40);
            for (const size_t max : {size_t{7}, size_t{300}, size_t{5000}}) {
                for (const bool pieces : {true, false}) {
                    const StreamRoad named = stream_road(source_of(p), text, max, pieces);
                    EXPECT_EQ(named.found, want) << where << " in pieces up to " << max;
                    EXPECT_EQ(named.labels, stream_road(source_of(plain), text, max, pieces).labels) << where;
                    EXPECT_EQ(std::count(named.labels.begin(), named.labels.end(), "the set engine over a kept lex"), 0)
                        << where;
                }
                const StreamRoad member = stream_road({nullptr, set}, text, max, false);
                const StreamRoad plain_member = stream_road({nullptr, plain_set}, text, max, false);
                EXPECT_EQ(member.found, plain_member.found) << where << " in a set";
                EXPECT_EQ(member.labels, plain_member.labels) << where << " in a set";
            }
        }
    }
}

TEST(Streaming, TheResumedLexIsTheLexOfTheBuffer) {
    // An attempt alive from the first token keeps every byte, so the buffer is the whole text so
    // far; after every push its lex, made again only from the last restart place (serially, or in
    // pieces for the large pushes), is a lex of the buffer from its first byte, bracket partners
    // included.
    std::vector<std::string> texts = edge_texts();
    texts.push_back(fixtures::random_text(11, 30000));
    texts.push_back(fixtures::log_sample("Apache").substr(0, 30000));
    const auto p = compile(R"("start" .*)");
    uint32_t seed = 100;
    for (const std::string& body : texts) {
        const std::string text = "start " + body;
        for (size_t max : {3, 40, 700, 20000}) {
            const std::vector<size_t> sizes = random_sizes(seed++, max);
            StreamScanner s = StreamScanner::over(source_of(p));
            // The large pushes take the parallel lex of their new bytes, in small pieces.
            if (max == 20000) s.cutting = parallel_lex::Cutting{4, 256};
            size_t at = 0, k = 0;
            while (at < text.size()) {
                const size_t len = std::min(sizes[k++ % sizes.size()], text.size() - at);
                EXPECT_TRUE(streaming::push(s, std::string_view(text).substr(at, len)).empty());
                at += len;
                streaming::lex_retained(s);
                ASSERT_EQ(s.retained(), std::string_view(text).substr(0, at));
                ASSERT_EQ(s.tokens, lexer::lex(s.retained())) << body.substr(0, 40) << " at " << at;
            }
        }
    }
}

TEST(Streaming, RecordBoundariesFollowTheLineRules) {
    struct Row {
        std::string text;
        std::vector<uint32_t> boundaries;
        bool may_continue;
    };
    const Row rows[] = {
        {"", {}, false},
        {"no line feed", {}, false},
        {"a\nb\n", {2}, false},
        {"\nb", {1}, false},
        {"a\n b\n\tc\n\nd\fe\n\ff", {9}, false},
        {"a \\\nb\nc \\\r\nd\ne", {6, 13}, false},
        {"x'\n'y\nz'\nw", {6, 9}, false},
        {"ends in backslash\\\n", {}, true},
        {"ends in quote'\n", {}, true},
        {"crlf\\\r\n", {}, true},
        {"\r\nx", {2}, false},
        {"a\n\vb", {2}, false},
    };
    for (const Row& r : rows) {
        std::vector<uint32_t> got{99};
        EXPECT_EQ(streaming::scan_boundaries(r.text, got), r.may_continue) << r.text;
        EXPECT_EQ(got, r.boundaries) << r.text;
    }
}

TEST(Streaming, SettlePointOfOnePattern) {
    using K = nfa::Unsettled::Kind;
    struct Row {
        const char* pattern;
        std::string text;
        nfa::Unsettled want;
    };
    const Row rows[] = {
        // Empty buffer: the seed at the end position is alive.
        {R"(\N+)", "", {K::At, 0}},
        // A balanced group is refused by the single-pass compiler.
        {R"(\N \B \N)", "1 [2] 3", {K::CannotTell, 0}},
        // The two-token pattern's first token ends the buffer.
        {R"("a" "b")", "x y a", {K::At, 4}},
        // The match at the very end counts as alive.
        {R"(\N+)", "x 1 2", {K::At, 2}},
        // Anchored at the input's start, its one attempt failed.
        {R"(\A "a" "b")", "a c d", {K::Nothing, 0}},
        // Every attempt failed but the seed at the end.
        {R"("a" "b")", "x y z", {K::At, 5}},
        // A lazy gap's first match is decided once found: only the second attempt is alive.
        {R"("a" .*? \N)", "a x 1 y a z", {K::At, 8}},
        // A greedy run is decided once it cannot go on; the next attempt starts after it.
        {R"(\N+ "x")", "1 2 x 3 4", {K::At, 6}},
    };
    for (const Row& r : rows) {
        auto parsed = parser::parse(r.pattern);
        ASSERT_TRUE(parsed.is_ok()) << r.pattern;
        const lexer::TokenList tokens = lexer::lex(r.text);
        EXPECT_EQ(nfa::earliest_unsettled(*parsed, r.text, tokens), r.want) << r.pattern << " over " << r.text;
    }
}

// Line anchors and look-arounds of every sort, each over short texts split at every byte and at
// every pair of bytes: a match handed over must not depend on where the buffer ended, since the
// end of a buffer answers a `$`, a `^` or a window as the end of the input does.
// Every pair of cuts in a plain build. Under the sanitizers, whose checks make each push many
// times slower, every single cut and the pairs a few bytes apart, where two chunk edges meet one
// token: the whole square took many minutes there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t PAIR_REACH = 4;
#else
constexpr size_t PAIR_REACH = SIZE_MAX;
#endif

TEST(Streaming, AnchorsAndLooksAgreeWithOneScanAtEverySplit) {
    const char* patterns[] = {
        R"(\N $)",          R"($ \N)",           R"(^ \W)",          R"(\W $)",
        R"(^ \N $)",        R"((\N $)+)",        R"(\N+ $)",         R"(\N{2,} $)",
        R"(^ \W .*? \N)",   R"(\W .*? \N $)",    R"("ERROR" .*? \N)", R"($)",
        R"(^)",             R"(\A \W)",          R"(\N \z)",         R"(\G \N)",
        R"(\W \K \N)",      R"(\N ~(\N))",       R"(\N !~(\N))",     R"(~<(\W) \N)",
        R"(!~<(\W) \N)",    R"(\N ~>3{1,}(\W))", R"(\N !~>2{1,}(\W))", R"(\N+ ~>3{1,}(\W))",
        R"(\N ~#{1,}(\N))", R"(\W .*? \N ~>2{1,}(\W))",
    };
    const std::string texts[] = {
        "a 1 2\nb 3 4\n",     "x 1\n 2 y\nz 3 4", "1 2\n\n3 a\nb 4 5\n", "ERROR x 1\nok 2\nERROR 3 y\n",
        "a\nb 1\n",           "q 7 'x\n' 8 9\n3", "(1 2\n3) [a 4]\r\nb 5",
    };
    for (const char* source : patterns) {
        const auto p = compile(source);
        for (const std::string& text : texts) {
            const std::vector<StreamMatch> expected = whole_scan(*p, text);
            auto split_at = [&](std::vector<size_t> cuts) {
                StreamScanner s = StreamScanner::over(source_of(p));
                std::vector<StreamMatch> out;
                size_t at = 0;
                cuts.push_back(text.size());
                for (size_t cut : cuts) {
                    for (const StreamMatch& m : streaming::push(s, std::string_view(text).substr(at, cut - at)))
                        out.push_back(m);
                    at = cut;
                }
                for (const StreamMatch& m : streaming::finish(std::move(s))) out.push_back(m);
                return out;
            };
            for (size_t i = 0; i <= text.size(); ++i) {
                for (size_t j = i; j <= text.size() && j - i <= PAIR_REACH; ++j)
                    ASSERT_EQ(split_at({i, j}), expected) << source << " over " << text << " cut at " << i << ", " << j;
            }
            ASSERT_EQ(streamed(source_of(p), text, {1}), expected) << source << " over " << text << " byte by byte";
        }
    }
}

// A lazy gap settles as a scan decides its matches: once an attempt has found its match, the
// stream hands it over and drops its lines, so the buffer holds about a push, not the stream.
TEST(Streaming, ALazyGapSettlesMatchByMatch) {
    const auto p = compile(R"("ERROR" .*? \N)");
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "ERROR code " + std::to_string(i) + " at host\nok fine\n";
    StreamScanner s = StreamScanner::over(source_of(p));
    ASSERT_EQ(s.mode, Mode::EarliestUnsettled);
    std::vector<StreamMatch> out;
    size_t largest = 0;
    for (size_t at = 0; at < text.size(); at += 4096) {
        const std::vector<StreamMatch> got = streaming::push(s, std::string_view(text).substr(at, 4096));
        if (at > 8192) {
            EXPECT_FALSE(got.empty()) << "push at " << at;
        }
        out.insert(out.end(), got.begin(), got.end());
        largest = std::max(largest, s.retained().size());
    }
    EXPECT_LT(largest, 3 * 4096u);
    for (const StreamMatch& m : streaming::finish(std::move(s))) out.push_back(m);
    EXPECT_EQ(out, whole_scan(*p, text));
}

TEST(Streaming, ALargePushIsTakenInSlicesAndHandsOverWhatOneScanFinds) {
    // A push of several mebibytes is lexed, walked and settled a slice at a time; its matches
    // and the finish's are those of one scan of the whole text, for one pattern or a set.
    std::string text = mixed_logs();
    while (text.size() < 4 * StreamScanner::SLICE) text += text;
    const std::vector<std::vector<std::string>> sources = {{R"("Failed" .*? \N)"},
                                                           {R"(\W .*? \N)"},
                                                           {R"(\N{>100})"},
                                                           {R"(^ \W \N)"},
                                                           {R"("from" .*? \I)"},
                                                           {R"("from" .{1,3} \N)", R"(\N)", R"(\W .*? \N)"},
                                                           {R"("from" .{1,3} \N)", R"(\N)", R"("port" .? \N)"}};
    // Under the sanitizers, whose checks make each push of mebibytes many times slower, one lazy
    // pattern, one anchored and one set cover the slices' three ways.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::vector<size_t> taken = {0, 3, 5};
#else
    std::vector<size_t> taken(sources.size());
    for (size_t i = 0; i < taken.size(); ++i) taken[i] = i;
#endif
    for (const size_t i : taken) {
        const std::vector<std::string>& members = sources[i];
        const bool one = members.size() == 1;
        const auto set = set_of(members);
        const streaming::Source source = one ? source_of(compile(members.front())) : streaming::Source{nullptr, set};
        std::vector<StreamMatch> want;
        if (one) {
            want = whole_scan(*source.pattern, text);
        } else {
            for (const auto& [member, span] : pattern_set::resolved_spans(*set, text))
                want.push_back(StreamMatch{member, span.start, span.end});
        }
        ASSERT_FALSE(want.empty()) << members.front();
        StreamScanner s = StreamScanner::over(source);
        ASSERT_TRUE(s.mode == Mode::RecordBoundaries || s.mode == Mode::EarliestUnsettled) << members.front();
        std::vector<StreamMatch> got = streaming::push(s, text);
        for (const StreamMatch& m : streaming::finish(std::move(s))) got.push_back(m);
        EXPECT_EQ(got, want) << members.front();
        // Pushes just over a slice and a few bytes under two leave ragged ends in every slice.
        for (size_t size : {StreamScanner::SLICE + 1, 2 * StreamScanner::SLICE - 7})
            EXPECT_EQ(streamed(source, text, {size}), want) << members.front() << " in pushes of " << size;
    }
}

TEST(Streaming, PiecesLexedAheadHandOverWhatTheWholeWalkFinds) {
    // A whole input pushed through a stream settled by its earliest live attempt is lexed on the
    // pool in pieces ahead of the walk, which takes its tokens from them. The pieces are cut where
    // the input lets a lex restart, so with small pieces the cuts fall beside carriage returns,
    // multi-byte characters, strings and brackets over lines, blob runs and tokens longer than a
    // piece, and the walk's own restart places fall inside pieces: the matches are the whole
    // walk's all the same.
    const std::string logs = mixed_logs();
    std::string text = logs.substr(logs.size() - 40000);
    text += "long " + std::string(900, '7') + " \xC3\xA9" + std::string(700, 'w') + " 12 ms\r\n";
    text += "say \"a string 1 2\r\n3 over lines\" [ 4\r\n5 ( 6\n) ] 7\r\n\r\nend 8";
    const char* const sources[] = {R"(\N+)", R"(\W+)", R"((\W | \N)+)", R"("from" .*? \N)", R"(\W .*)", R"(\W+ \N)"};
    for (const char* source : sources) {
        const auto p = compile(source);
        const std::vector<StreamMatch> want = whole_scan(*p, text);
        ASSERT_FALSE(want.empty()) << source;
        for (const size_t piece : {size_t{7}, size_t{97}, size_t{700}, size_t{4096}}) {
            StreamScanner s = StreamScanner::over(source_of(p));
            ASSERT_EQ(s.mode, Mode::EarliestUnsettled) << source;
            std::vector<StreamMatch> got;
            uint64_t taken = 0;
            {
                const trace::Hold hold;
                trace::clear();
                (void)streaming::push_whole(
                    std::move(s), text,
                    [&](const StreamMatch& m) {
                        got.push_back(m);
                        return true;
                    },
                    piece);
                for (const trace::Count& c : trace::drain_counts())
                    if (std::string_view(c.label) == streaming::LEXED_AHEAD_TAKEN) taken += c.value;
                trace::clear();
            }
            EXPECT_EQ(got, want) << source << " in pieces of " << piece;
            // The pieces lexed ahead served the lex wherever the pool has more than one worker.
            EXPECT_TRUE(threads::pool_width() == 1 || taken > text.size() / 2)
                << source << " in pieces of " << piece << ": " << taken << " bytes taken";
        }
    }
}

TEST(Streaming, PushesHandOverWhatCanNoLongerChange) {
    // Bounded: a match is handed over once its line is complete, not before.
    StreamScanner s = StreamScanner::over(source_of(compile(R"(\N{>100})")));
    EXPECT_TRUE(streaming::push(s, "a 500 b 600").empty());
    EXPECT_EQ(streaming::push(s, " c\nnext 700"), (std::vector<StreamMatch>{{0, 2, 5}, {0, 8, 11}}));
    EXPECT_EQ(s.stream_offset, 14u);
    EXPECT_EQ(streaming::push(s, ""), std::vector<StreamMatch>{});
    EXPECT_EQ(streaming::finish(std::move(s)), (std::vector<StreamMatch>{{0, 19, 22}}));

    // Unbounded: a run of numbers still open at the buffer's end waits.
    StreamScanner u = StreamScanner::over(source_of(compile(R"(\N+)")));
    EXPECT_TRUE(streaming::push(u, "x 1 2\n3").empty());
    EXPECT_EQ(streaming::push(u, " y\nz 4\nmore words\n"), (std::vector<StreamMatch>{{0, 2, 7}, {0, 12, 13}}));
    EXPECT_TRUE(streaming::finish(std::move(u)).empty());

    // Holding: nothing before the end.
    StreamScanner h = StreamScanner::over(source_of(compile(R"(\A \W)")));
    EXPECT_TRUE(streaming::push(h, "first line\nsecond\n").empty());
    EXPECT_EQ(streaming::finish(std::move(h)), (std::vector<StreamMatch>{{0, 0, 5}}));

    // Finishing at once hands over nothing.
    EXPECT_TRUE(streaming::finish(StreamScanner::over(source_of(compile(R"(\N)")))).empty());
}

TEST(Streaming, OneLongRecordInSmallPiecesIsLexedOnce) {
    // A short line, then ten megabytes with no line feed, pushed a kilobyte at a time: every byte
    // is lexed and walked a small number of times, not once per push.
    std::string line = "start word7 here 5\n";
    for (size_t i = 0; line.size() < 10'000'000; ++i) line += "word" + std::to_string(i % 1000) + " = value, ";
    for (const char* source : {R"("word7" "=")", R"("word7" .* "word9")", R"(\N+)"}) {
        StreamScanner s = StreamScanner::over(source_of(compile(source)));
        size_t handed = 0;
        for (size_t at = 0; at < line.size(); at += 1024)
            handed += streaming::push(s, std::string_view(line).substr(at, 1024)).size();
        const streaming::Work work = s.work;
        handed += streaming::finish(std::move(s)).size();
        EXPECT_LT(work.bytes_lexed, 2 * line.size()) << source;
        EXPECT_LT(work.bytes_walked + work.bytes_scanned, 2 * line.size()) << source;
        EXPECT_GT(handed, 0u) << source;
    }
}

// Patterns under shapes that change the lex: a file's token shape, a file's pattern kind, the
// library's unit kinds (each read only near a cue, before or after it) and token shapes, one of
// which holds a space and so lets no lex restart where a plain lex does.
struct ShapedCase {
    std::vector<std::string> shapes;  // token shapes
    std::vector<std::string> kinds;   // pattern kinds
    const char* source;
    bool resumes;  // whether the lex restarts at the plain restart places
};
const ShapedCase SHAPED[] = {
    {{"ticket = `T-[0-9]{3}`"}, {}, R"(\{ticket} \W)", true},
    {{"ticket = `T-[0-9]{3}`"}, {}, R"(\{ticket} .*? \N)", true},
    {{}, {R"(ab = (?>"a" "b"))", R"(abn = \{ab} \N)"}, R"(\{abn} | \{ab} \W)", true},
    {{}, {R"(ab = (?>"a" "b"))"}, R"("start" .* \{ab})", true},
    {{}, {R"(az = "a" ~>3("z"))"}, R"(\{az} \W)", true},
    {{}, {R"(abw = "a" "b" "word")"}, R"(\{abw} | "b" \W)", true},
    {{}, {}, R"(\{second} | \{meter} \W)", true},
    {{}, {}, R"(\W .*? \{second})", true},
    {{}, {}, R"(\{vin} | \{awskey})", true},
    {{}, {}, R"(\{iban} \W*)", false},
};

std::pair<std::shared_ptr<const compiled::CompiledPattern>, custom::ShapeSet> compile_shaped(const ShapedCase& c) {
    custom::ShapeSet set;
    for (const std::string& shape : c.shapes) EXPECT_TRUE(set.declare(shape, false).is_ok()) << shape;
    for (const std::string& kind : c.kinds) EXPECT_TRUE(set.declare_kind(kind).is_ok()) << kind;
    auto parsed = parser::parse_full(c.source, set);
    EXPECT_TRUE(parsed.is_ok()) << c.source;
    return {compiled::compile(std::move(*parsed), set), set};
}

// The case's pattern after "start" and anything: an attempt alive from the first token keeps
// every byte in the buffer.
std::pair<std::shared_ptr<const compiled::CompiledPattern>, custom::ShapeSet> compile_held(const ShapedCase& c) {
    ShapedCase held = c;
    const std::string source = std::string("\"start\" .* (") + c.source + ")";
    held.source = source.c_str();
    return compile_shaped(held);
}

// Texts where the shapes and kinds land on every kind of place: near and far from their cues,
// across line feeds, in long records (one line with none, and one of many indented lines).
std::vector<std::string> shaped_texts() {
    std::vector<std::string> texts = edge_texts();
    texts.push_back(
        "took 5 s then T-123 a b 7 x 2 m away\n  a\nb 9 ticket T-456 a x y z a q r s t z a z\n"
        "car 1HGCM82633A004072 key AKIAIOSFODNN7EXAMPLE 3 s elapsed\n"
        "pay GB82 WEST 1234 5698 7654 32 now a b c 12 ms T-999\nwait 4\ns\n");
    texts.push_back(fixtures::log_sample("Hadoop").substr(0, 20000));
    std::string one_line = "start ";
    std::string indented = "start record\n";
    for (size_t i = 0; one_line.size() < 60000; ++i) {
        // A cue once every 24 pieces, a duration a few pieces after it: read by looking back.
        std::string piece = i % 24 == 0 ? "took " : i % 24 == 4 || i % 24 == 15 ? std::to_string(i % 97) + " s " : "";
        piece += (i % 5 == 0 ? "a b word " : "T-" + std::to_string(100 + i % 900) + " a word ");
        if (i % 3 == 0) piece += "z ";
        if (i % 11 == 0) piece += "\"q ";
        one_line += piece;
        indented += " " + piece + "\n";
    }
    texts.push_back(one_line);
    texts.push_back(indented.substr(0, 60000));
    return texts;
}

TEST(Streaming, UnderShapesAnyChunkingMatchesOneWholeScan) {
    const std::vector<std::string> texts = shaped_texts();
    uint32_t seed = 900;
    for (const ShapedCase& c : SHAPED) {
        const auto [p, set] = compile_shaped(c);
        const StreamScanner probe = StreamScanner::over(source_of(p));
        ASSERT_TRUE(probe.lex_shapes) << c.source;
        EXPECT_EQ(probe.kind_reach.has_value(), c.resumes) << c.source;
        for (const std::string& text : texts) {
            const std::vector<StreamMatch> expected = whole_scan(*p, text);
            std::vector<std::vector<size_t>> chunkings = {random_sizes(seed++, 7), random_sizes(seed++, 300),
                                                          random_sizes(seed++, 5000), {65536}};
            if (text.size() < 3000) chunkings.push_back({1});
            for (const auto& sizes : chunkings)
                ASSERT_EQ(streamed(source_of(p), text, sizes), expected)
                    << c.source << " over " << text.substr(0, 60) << " in pieces up to " << sizes.front();
        }
    }
}

TEST(Streaming, UnderShapesASetStreamsWhatItsWholeScanFinds) {
    // A set's shape file serves every member: its lex restarts as a single pattern's does.
    custom::ShapeSet shapes;
    ASSERT_TRUE(shapes.declare("ticket = `T-[0-9]{3}`", false).is_ok());
    ASSERT_TRUE(shapes.declare_kind(R"(abw = "a" "b" "word")").is_ok());
    auto member = [&](const char* source) {
        auto parsed = parser::parse_full(source, shapes);
        EXPECT_TRUE(parsed.is_ok()) << source;
        return compiled::compile(std::move(*parsed), custom::ShapeSet{});
    };
    const std::vector<std::pair<std::vector<const char*>, Mode>> sets = {
        {{R"(\{ticket} \W)", R"(\{abw})", R"(\N)"}, Mode::RecordBoundaries},
        {{R"(\{ticket} .*? \N)", R"(\{abw} \W*)", R"(\I)"}, Mode::EarliestUnsettled},
    };
    uint32_t seed = 1700;
    for (const auto& [sources, mode] : sets) {
        std::vector<pattern_set::Member> members;
        for (const char* source : sources) members.push_back(member(source));
        const auto set = std::make_shared<const pattern_set::PatternSet>(pattern_set::make(std::move(members), {}, shapes));
        const StreamScanner probe = StreamScanner::over({nullptr, set});
        ASSERT_EQ(probe.mode, mode) << sources.front();
        ASSERT_TRUE(probe.kind_reach) << sources.front();
        for (const std::string& text : shaped_texts()) {
            std::vector<StreamMatch> want;
            for (const auto& [i, span] : pattern_set::resolved_spans(*set, text))
                want.push_back(StreamMatch{i, span.start, span.end});
            for (size_t max : {7, 300, 5000})
                ASSERT_EQ(streamed({nullptr, set}, text, random_sizes(seed++, max)), want)
                    << sources.front() << " over " << text.substr(0, 60);
        }
    }
}

TEST(Streaming, UnderShapesMembersCompiledUnderTheSetsShapesStreamWhatItsWholeScanFinds) {
    // Members compiled under the set's shapes (as the module builds them) climb their shaped rung
    // over the stream's lex under those shapes: runs and sequences of kinds by the kind routes over
    // it, the rest by the engines.
    custom::ShapeSet shapes;
    ASSERT_TRUE(shapes.declare("ticket = `T-[0-9]{3}`", false).is_ok());
    ASSERT_TRUE(shapes.declare_kind(R"(abw = "a" "b" "word")").is_ok());
    auto member = [&](const char* source) {
        auto parsed = parser::parse_full(source, shapes);
        EXPECT_TRUE(parsed.is_ok()) << source;
        return compiled::compile(std::move(*parsed), shapes);
    };
    const std::vector<std::pair<std::vector<const char*>, Mode>> sets = {
        {{R"(\W \N)", R"(\N{2,4})", R"(\{ticket} \W)", R"(\N)"}, Mode::RecordBoundaries},
        {{R"(\W \W)", R"(\{abw} \W*)", R"(\N{2,3})"}, Mode::EarliestUnsettled},
    };
    uint32_t seed = 2500;
    for (const auto& [sources, mode] : sets) {
        std::vector<pattern_set::Member> members;
        for (const char* source : sources) members.push_back(member(source));
        ASSERT_EQ(members.front()->strategy.all, std::vector<strategy::Rung>{strategy::Rung::DeclaredLex});
        const auto set =
            std::make_shared<const pattern_set::PatternSet>(pattern_set::make(std::move(members), {}, shapes));
        ASSERT_EQ(StreamScanner::over({nullptr, set}).mode, mode) << sources.front();
        for (const std::string& text : shaped_texts()) {
            std::vector<StreamMatch> want;
            for (const auto& [i, span] : pattern_set::resolved_spans(*set, text))
                want.push_back(StreamMatch{i, span.start, span.end});
            for (size_t max : {7, 300, 5000})
                ASSERT_EQ(streamed({nullptr, set}, text, random_sizes(seed++, max)), want)
                    << sources.front() << " over " << text.substr(0, 60);
        }
    }
}

TEST(Streaming, UnderShapesTheResumedLexIsTheLexOfTheBuffer) {
    // After every push the lex, made again only from a restart place, is the lex of the whole
    // buffer under the shapes.
    const std::vector<std::string> texts = shaped_texts();
    uint32_t seed = 1300;
    for (const ShapedCase& c : SHAPED) {
        if (!c.resumes) continue;
        const auto [p, set] = compile_held(c);
        const custom::ShapeSet lexing = *StreamScanner::over(source_of(p)).lex_shapes;
        for (const std::string& body : texts) {
            const std::string text = (body.starts_with("start") ? body : "start " + body).substr(0, 8000);
            for (size_t max : {3, 300, 5000}) {
                const std::vector<size_t> sizes = random_sizes(seed++, max);
                StreamScanner s = StreamScanner::over(source_of(p));
                size_t at = 0, k = 0, checked = 0;
                while (at < text.size()) {
                    const size_t len = std::min(sizes[k++ % sizes.size()], text.size() - at);
                    EXPECT_TRUE(streaming::push(s, std::string_view(text).substr(at, len)).empty());
                    at += len;
                    // Every push of the short pieces would be slow to check against a whole lex.
                    if (max == 3 && at < text.size() && ++checked % 97 != 0) continue;
                    streaming::lex_retained(s);
                    ASSERT_EQ(s.tokens, engine::shaping::lex_under(s.retained(), lexing))
                        << c.source << " over " << body.substr(0, 40) << " at " << at;
                }
            }
        }
    }
}

TEST(Streaming, UnderShapesOneLongRecordCostsItsLength) {
    // An attempt alive from the first line keeps every byte; then 150 kB in one line with no line
    // feed, or in many lines, pushed a kilobyte at a time: the lex under the shapes grows with the
    // record, not with its square (which would lex it some 75 times over).
    std::string one_line = "start record\n", lines = "start record\n";
    for (size_t i = 0; one_line.size() < 150'000; ++i) {
        const std::string piece = "took " + std::to_string(i % 97) + " s T-" + std::to_string(100 + i % 900) + " a b ";
        one_line += piece;
        lines += piece + "\n";
    }
    for (const ShapedCase& c : SHAPED) {
        if (!c.resumes) continue;
        const auto [p, set] = compile_held(c);
        for (const std::string* text : {&one_line, &lines}) {
            StreamScanner s = StreamScanner::over(source_of(p));
            for (size_t at = 0; at < text->size(); at += 1024) streaming::push(s, std::string_view(*text).substr(at, 1024));
            EXPECT_EQ(s.retained().size(), text->size()) << c.source;
            EXPECT_LT(s.work.bytes_lexed, 3 * text->size()) << c.source;
        }
    }
}

TEST(Streaming, OneIndentedRecordPushedLineByLineIsScannedOnce) {
    // A reader that pushes whole lines, each ending the buffer settled: the record of indented
    // lines never ends, and a scan that resumed only after a match would read it all again on
    // every push where nothing matches.
    std::string record = "start\n";
    for (size_t i = 0; record.size() < 2'000'000; ++i) record += "  at frame" + std::to_string(i % 1000) + " = value\n";
    record += "  word7 = 5\nnext\n";
    for (const char* source : {R"("word7" "=")", R"(\N{>100000})"}) {
        const auto p = compile(source);
        StreamScanner s = StreamScanner::over(source_of(p));
        std::vector<StreamMatch> got;
        for (size_t at = 0; at < record.size();) {
            const size_t end = record.find('\n', at) + 1;
            for (const StreamMatch& m : streaming::push(s, std::string_view(record).substr(at, end - at))) got.push_back(m);
            at = end;
        }
        const streaming::Work work = s.work;
        for (const StreamMatch& m : streaming::finish(std::move(s))) got.push_back(m);
        EXPECT_EQ(got, whole_scan(*p, record)) << source;
        EXPECT_LT(work.bytes_scanned, 2 * record.size()) << source;
    }
}

TEST(Streaming, MatchesOverEveryLineEndAreHandedOverAsTheyAreDecided) {
    // Every line ends with a word whose match runs on to the next line's number, so no line end
    // is free of a match: each must still be handed over and its bytes let go once decided, not
    // the whole stream kept and scanned again on every small push.
    std::string text;
    for (size_t i = 0; text.size() < 400'000; ++i) text += "port " + std::to_string(i % 977) + " closed by peer\n";
    struct Case {
        streaming::Source source;
        std::vector<StreamMatch> want;
        const char* name;
    };
    const auto single = compile(R"(\W .*? \N)");
    const auto set = set_of({R"("by" .? \W)", R"(\W .*? \N)", R"(\N+)"});
    std::vector<StreamMatch> set_want;
    for (const auto& [member, span] : pattern_set::resolved_spans(*set, text))
        set_want.push_back(StreamMatch{member, span.start, span.end});
    for (const Case& c :
         {Case{source_of(single), whole_scan(*single, text), "one pattern"}, Case{{nullptr, set}, set_want, "a set"}}) {
        StreamScanner s = StreamScanner::over(c.source);
        ASSERT_EQ(s.mode, Mode::EarliestUnsettled) << c.name;
        std::vector<StreamMatch> got;
        size_t most_retained = 0;
        for (size_t at = 0; at < text.size(); at += 7) {
            for (const StreamMatch& m : streaming::push(s, std::string_view(text).substr(at, 7))) got.push_back(m);
            most_retained = std::max(most_retained, s.retained().size());
        }
        const streaming::Work work = s.work;
        for (const StreamMatch& m : streaming::finish(std::move(s))) got.push_back(m);
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_LT(most_retained, 200u) << c.name;
        EXPECT_LT(work.bytes_scanned, 40 * text.size()) << c.name;
    }
}

// One stream pushed in the given cuts, each push's matches apart, then the finish's. Before each
// push `trial` may stop it: `interrupted` is the poll (counted from 1) that stops it, 0 for none,
// and `undone` says whether a push that ran to its end is undone as the module undoes one a late
// Ctrl-C kept from its caller. A push stopped or undone is pushed again, untouched, at once.
struct Trial {
    uint64_t interrupted = 0;
    bool undone = false;
};
std::vector<std::vector<StreamMatch>> pushed_with_trials(StreamScanner s, std::string_view text,
                                                         std::vector<size_t> cuts, const std::function<Trial()>& trial,
                                                         size_t& stopped) {
    std::vector<std::vector<StreamMatch>> out;
    size_t at = 0;
    cuts.push_back(text.size());
    for (size_t cut : cuts) {
        const std::string_view chunk = text.substr(at, cut - at);
        at = cut;
        const Trial t = trial();
        if (t.interrupted || t.undone) {
            const streaming::Rewind before = streaming::rewind_point(s);
            interrupt::stop_at_poll(t.interrupted);
            std::optional<std::vector<StreamMatch>> handed;
            try {
                handed = streaming::push(s, chunk, before);
            } catch (const interrupt::Interrupted&) { ++stopped; }
            interrupt::stop_at_poll(0);
            if (handed && !t.undone) {
                out.push_back(std::move(*handed));
                continue;
            }
            if (handed) streaming::rewind(s, before);
        }
        out.push_back(streaming::push(s, chunk));
    }
    out.push_back(streaming::finish(std::move(s)));
    return out;
}

TEST(Streaming, AnInterruptedPushTakesNoneOfItsChunk) {
    // A push stopped at any of the places a Ctrl-C is heard, or one that ran to its end and is
    // undone, leaves the stream as it was: pushed again, the chunk hands over what it would have,
    // the matches still held from earlier pushes are kept, and the stream ends as one that was
    // never stopped. Every mode, sets, shapes, the settled pieces' move to records, large pushes.
    std::string text;
    for (const std::string& e : edge_texts()) text += e + "\n";
    text += fixtures::log_sample("OpenSSH").substr(0, 30000) + fixtures::log_sample("Linux").substr(0, 30000);
    std::string indented = "start from 1.2.3.4 sshd [ 5 ]\n";
    for (size_t i = 0; indented.size() < 30'000; ++i)
        indented += "  at frame" + std::to_string(i % 1000) + (i % 37 == 0 ? " from 10.0.0.9 sshd [ 7 ]\n" : " = v\n");
    const ShapedCase& shaped = SHAPED[1];
    const std::vector<std::pair<std::string, streaming::Source>> sources = {
        {"pieces", source_of(compile(R"("Failed" "password")"))},
        {"pieces to records", source_of(compile(R"("from" \I)"))},
        {"records", source_of(compile(R"(\N{>100})"))},
        {"records, line anchor", source_of(compile(R"(^ \W \N)"))},
        {"earliest", source_of(compile(R"("ERROR" .*? \N)"))},
        {"earliest, word", source_of(compile(R"(\W .*? \N)"))},
        {"hold", source_of(compile(R"(\A \W)"))},
        {"set by records", {nullptr, set_of({R"(\I)", R"(\N{>100})", R"(\{log_level})"})}},
        {"set by earliest", {nullptr, set_of({R"(\N+)", R"(\I)", R"(\W .*? \N)"})}},
        {"shaped", source_of(compile_shaped(shaped).first)},
    };
    // Under the sanitizers, whose checks make each of the many small pushes slow, fewer rounds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int ROUNDS = 2;
#else
    constexpr int ROUNDS = 6;
#endif
    std::mt19937 rng(8800);
    for (const auto& [name, source] : sources) {
        for (const std::string* input : {&text, &indented}) {
            // The indented record a line at a time, where the settled pieces move to records.
            std::vector<size_t> cuts;
            if (input == &indented) {
                for (size_t at = input->find('\n'); at + 1 < input->size(); at = input->find('\n', at + 1))
                    cuts.push_back(at + 1);
            } else {
                cuts = cuts_of_sizes(input->size(), random_sizes(rng(), 3000));
            }
            size_t stopped = 0;
            const auto plain = pushed_with_trials(
                StreamScanner::over(source), *input, cuts, [] { return Trial{}; }, stopped);
            for (int round = 0; round < ROUNDS; ++round) {
                // Polls counted from 1 to a few thousand, most of them early in a push.
                auto trial = [&] {
                    Trial t;
                    if (rng() % 3 == 0) return t;
                    t.undone = rng() % 2 == 0;
                    if (rng() % 4 != 0) t.interrupted = 1 + rng() % (size_t{2} << (rng() % 12));
                    return t;
                };
                const auto got = pushed_with_trials(StreamScanner::over(source), *input, cuts, trial, stopped);
                ASSERT_EQ(got, plain) << name << " over " << input->substr(0, 40) << ", round " << round;
            }
            EXPECT_GT(stopped, 0u) << name;
        }
    }
    // A push of several slices stopped between them or inside one.
    std::string large = mixed_logs();
    while (large.size() < 3 * StreamScanner::SLICE) large += large;
    for (const char* pattern : {R"(\N{>100})", R"("ERROR" .*? \N)"}) {
        const streaming::Source source = source_of(compile(pattern));
        const std::vector<size_t> cuts = {large.size() / 3, 2 * large.size() / 3};
        size_t stopped = 0;
        const auto plain = pushed_with_trials(
            StreamScanner::over(source), large, cuts, [] { return Trial{}; }, stopped);
        for (uint64_t n : {1, 2, 7, 40, 400, 4000}) {
            const auto got = pushed_with_trials(
                StreamScanner::over(source), large, cuts,
                [&] {
                    return Trial{n, n % 2 == 0};
                },
                stopped);
            ASSERT_EQ(got, plain) << pattern << " stopped at poll " << n;
        }
        EXPECT_GT(stopped, 0u) << pattern;
    }
}

TEST(Streaming, OffsetsRunOnPastFourGibibytes) {
    // A stream that has already passed 4 GiB (its earlier bytes settled and dropped) keeps
    // counting: its offsets are the same as at the start, moved by the bytes behind it.
    const uint64_t behind = (uint64_t{1} << 32) + 12345;
    const std::string text = "a 500 b\nc 600\nd 700 e\n";
    for (const char* source : {R"(\N{>100})", R"(\N+)"}) {
        const auto p = compile(source);
        StreamScanner s = StreamScanner::over(source_of(p));
        s.stream_offset = behind;
        s.handed_end = behind;
        std::vector<StreamMatch> got;
        for (size_t at = 0; at < text.size(); at += 3)
            for (const StreamMatch& m : streaming::push(s, std::string_view(text).substr(at, 3))) got.push_back(m);
        for (const StreamMatch& m : streaming::finish(std::move(s))) got.push_back(m);
        std::vector<StreamMatch> want = whole_scan(*p, text);
        for (StreamMatch& m : want) {
            m.start += behind;
            m.end += behind;
        }
        EXPECT_EQ(got, want) << source;
    }
}

}  // namespace

}  // namespace test_streaming
