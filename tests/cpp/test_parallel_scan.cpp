// The single-pass engine over parallel lexes: the parts streams, the parallel paths
// against the serial sweep, the resumable walk against the one-call scan, and the capture pass
// over parts against the one over a token array.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accel/parallel_lex.h"
#include "accel/prefilter.h"
#include "nfa/nfa_anchor.h"
#include "nfa/nfa_scan.h"
#include "nfa/nfa_walk.h"
#include "nfa/sig_parts.h"
#include "support/engine_fixtures.h"
#include "token/lexer.h"

namespace test_parallel_scan {

namespace {

using fixtures::panic_of;
using fixtures::parsed;
using namespace vesk;
using engine::Span;
using parallel_lex::Cutting;

// Many pieces even for small inputs, so every seam is exercised.
const Cutting MANY_PIECES{8, 1024};

std::string corpus(size_t at_least) {
    std::ifstream in("tests/cpp/data/lexer_golden_corpus.txt", std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    const std::string unit = o.str();
    std::string out;
    // Numbered copies, so that literal hits and typed values differ from copy to copy.
    for (size_t i = 0; !unit.empty() && out.size() < at_least; ++i) {
        // The level in several cases, for the case-folded hit search.
        static const char* const levels[] = {" ERROR", " WARN", " Warn", " ERROR", " wArN", " error"};
        out += "copy " + std::to_string(i) + " retries = " + std::to_string(i % 10) + levels[i % 6] + " x\n" + unit;
    }
    return out;
}

struct SerialLex {
    std::string text;
    lexer::TokenList tokens;
    std::vector<size_t> sig;
    explicit SerialLex(std::string t) : text(std::move(t)), tokens(lexer::lex(text)), sig(nfa::Stitched::significant_of(tokens)) {}
    nfa::Stitched stream() const { return nfa::Stitched{tokens, sig}; }
};

// The serial sweep, whatever the input's size: the plain road every other must agree with.
std::vector<Span> serial_spans(const ast::Pattern& pattern, const SerialLex& in) {
    auto prog = nfa::compile_unless(pattern, false);
    EXPECT_TRUE(prog && prog->runnable());
    std::vector<Span> out;
    nfa::walk_serial(*prog, typed::read_clock(), in.text, in.stream(),
                     prefilter::absent_guard_literals(pattern, in.text), nfa::chained(pattern), out);
    return out;
}

std::vector<Span> walked(const ast::Pattern& pattern, const std::string& text, const Cutting& cutting) {
    auto walk = nfa::SerialWalk<nfa::OwnedStream>::over(pattern, text, cutting);
    EXPECT_TRUE(walk);
    std::vector<Span> out;
    while (auto s = walk->next_span(text)) out.push_back(*s);
    EXPECT_FALSE(walk->next_span(text)) << "an exhausted walk stays exhausted";
    return out;
}

// Bounded patterns take the parallel path from 8,192 significant tokens; open ones only when
// the input bounds their runs; the rest stay serial. Literal openings take the hit search.
const char* const PATTERNS[] = {
    "\\W \\W", "\\W \"=\" \\N", "\\N", "\\I", "\\T", "\\{uuid}", "\"copy\" \\N", "(\"ERROR\" | \"WARN\") \\W",
    "a b?", "\\N+ \\W", "^ \\W", "\\W \\K \\N", "\\G \\W", "(\\W:k) \"=\" (\\N:v)", "\\W{3}",
    // Case-folded openings: every case variant of the literal is a hit.
    "(?orbit:case \"warn\") \\W", "((?orbit:case \"Error\") | \"copy\") \\W",
};

TEST(PartsStreams, BasesLookupAndFirstAtOrAfter) {
    std::vector<lexer::Significant> parts(3);
    parts[0].codes = {1, 1};
    parts[0].spans = {{0, 2}, {3, 5}};
    parts[2].codes = {1, 1, 1};
    parts[2].spans = {{10, 12}, {13, 15}, {16, 18}};
    const std::vector<size_t> bases = nfa::Parts::bases_of(parts);
    EXPECT_EQ(bases, (std::vector<size_t>{0, 2, 2, 5}));
    const nfa::Parts view{parts, bases};
    nfa::PartsCursor cursor{&view};
    EXPECT_EQ(cursor.locate(2), (std::pair<size_t, size_t>{2, 0}));
    EXPECT_EQ(cursor.locate(1), (std::pair<size_t, size_t>{0, 1}));
    EXPECT_EQ(cursor.span(4), (std::pair<uint32_t, uint32_t>{16, 18}));
    EXPECT_EQ(panic_of([&] { cursor.locate(5); }), nfa::STREAM_INDEX_MSG);
    // A byte inside a token answers the next token; past the last start, the total.
    const struct {
        uint32_t offset;
        size_t want;
    } cases[] = {{0, 0}, {1, 1}, {3, 1}, {6, 2}, {12, 3}, {16, 4}, {17, 5}, {100, 5}};
    for (const auto& c : cases) EXPECT_EQ(nfa::first_at_or_after_over_parts(view, c.offset), c.want) << c.offset;

    // Whitespace only: no token, every offset answers 0.
    const std::string blank(5000, ' ');
    const nfa::OwnedStream stream = nfa::OwnedStream::over(blank, MANY_PIECES);
    EXPECT_EQ(stream.view().len(), 0u);
    EXPECT_EQ(nfa::first_at_or_after_over_parts(stream.view(), 10), 0u);
}

// The owned stream hands its workspace back to the slot of the thread that drops it.
TEST(PartsStreams, OwnedStreamLendsTheThreadsWorkspace) {
    const std::string text = corpus(50000);
    (void)parallel_lex::take_held_significant();
    {
        const nfa::OwnedStream stream = nfa::OwnedStream::over(text, MANY_PIECES);
        EXPECT_GT(stream.part_count(), 1u);
        EXPECT_TRUE(parallel_lex::take_held_significant().parts.empty());
    }
    EXPECT_GT(parallel_lex::take_held_significant().parts.size(), 1u);
}

TEST(ParallelScan, EveryRoadGivesTheSerialSweepsSpans) {
    const SerialLex big(corpus(120000));
    ASSERT_GE(big.sig.size(), 8192u);
    const nfa::OwnedStream parts = nfa::OwnedStream::over(big.text, MANY_PIECES);
    ASSERT_GT(parts.part_count(), 1u);
    for (const char* text : PATTERNS) {
        SCOPED_TRACE(text);
        const ast::Pattern pattern = parsed(text);
        auto prog = nfa::compile_unless(pattern, false);
        ASSERT_TRUE(prog && prog->runnable());
        const std::vector<Span> want = serial_spans(pattern, big);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(nfa::scan_stream(*prog, typed::read_clock(), pattern, big.text, big.stream()), want)
            << "one token array";
        EXPECT_EQ(nfa::scan_parts(*prog, typed::read_clock(), pattern, big.text, parts.view()), want) << "parts";
        EXPECT_EQ(walked(pattern, big.text, MANY_PIECES), want) << "the walk";
    }
}

// 8,191 significant tokens are swept serially, 8,192 take the parallel path: both agree with the
// sweep, and a match that starts at the last anchor of a range runs past it.
TEST(ParallelScan, AtTheParallelThreshold) {
    for (size_t n : {8191u, 8192u, 20000u}) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += (i % 7 == 3) ? "7 " : "w ";
        const SerialLex in(text);
        ASSERT_EQ(in.sig.size(), n);
        const nfa::OwnedStream parts = nfa::OwnedStream::over(text, MANY_PIECES);
        for (const char* p : {"w w", "w \\N w", "\\W{2,5}", "w"}) {
            SCOPED_TRACE(std::string(p) + " over " + std::to_string(n));
            const ast::Pattern pattern = parsed(p);
            auto prog = nfa::compile_unless(pattern, false);
            const std::vector<Span> want = serial_spans(pattern, in);
            EXPECT_EQ(nfa::scan_stream(*prog, typed::read_clock(), pattern, text, in.stream()), want);
            EXPECT_EQ(nfa::scan_parts(*prog, typed::read_clock(), pattern, text, parts.view()), want);
            EXPECT_EQ(walked(pattern, text, MANY_PIECES), want);
        }
    }
}

// A pattern opening with an exact literal is tried at each of the literal's hits: anchors 3..8
// hold the match at 4..6, and the one starting at 7 runs past the range's end.
TEST(ParallelScan, AttemptsAtLiteralHitsOfARange) {
    const std::string text = "a b a b a b x a b";
    const SerialLex in(text);
    const ast::Pattern pattern = parsed("a b");
    auto prog = nfa::compile_unless(pattern, false);
    std::vector<std::pair<size_t, size_t>> picked;
    const size_t stop = nfa::leftmost_stitched(*prog, typed::read_clock(), text, in.stream(), {}, 3, 8, picked);
    EXPECT_EQ(picked, (std::vector<std::pair<size_t, size_t>>{{4, 6}, {7, 9}}));
    EXPECT_EQ(stop, 9u);
}

// The sweep cut into stretches against the sweep itself, for every way of cutting: the stretches'
// own sweeps start out of step with the whole one wherever a match runs over a cut (three-word
// matches, cuts at every residue), and a seam whose mend runs into the next stretch, or a stretch
// without a match, must still hand on the place the whole sweep goes on from.
TEST(ParallelScan, StretchedSweepMendsEverySeam) {
    std::string text;
    for (size_t i = 0; i < 3000; ++i) text += (i % 97 == 5) ? "7 " : (i % 389 < 40 ? ", " : "w ");
    const SerialLex in(text);
    const nfa::OwnedStream parts = nfa::OwnedStream::over(text, MANY_PIECES);
    const size_t n = in.sig.size();
    const nfa::Stitched stream = in.stream();
    for (const char* p : {"\\W{0,3}", "w w w", "\\W \\N?", "w{2,5}", "\\N", "(w | \\N) w", "\\W{3} \\W?"}) {
        const ast::Pattern pattern = parsed(p);
        auto prog = nfa::compile_unless(pattern, false);
        ASSERT_TRUE(prog && prog->runnable()) << p;
        const auto absent = prefilter::absent_guard_literals(pattern, text);
        const std::vector<Span> all = serial_spans(pattern, in);
        ASSERT_FALSE(all.empty()) << p;
        // From an anchor inside the input too, as a batch of the walk starts.
        for (size_t from : {size_t{0}, size_t{1}, n / 3}) {
            std::vector<Span> want;
            nfa::walk_serial(*prog, typed::read_clock(), text, in.stream(), absent, false, want, from);
            for (size_t stretches : {1u, 2u, 3u, 7u, 64u, 1000u, 5000u}) {
                SCOPED_TRACE(std::string(p) + " from " + std::to_string(from) + " in " + std::to_string(stretches));
                std::vector<std::pair<size_t, size_t>> flat, cut;
                const size_t next =
                    nfa::sweep_in_stretches(*prog, typed::read_clock(), text, stream, absent, from, n, stretches, flat);
                nfa::sweep_in_stretches(*prog, typed::read_clock(), text, parts.view(), absent, from, n, stretches,
                                        cut);
                EXPECT_EQ(cut, flat) << "over parts";
                std::vector<Span> got;
                for (const auto& [s, e] : flat) got.push_back(nfa::span_between(stream, s, e));
                EXPECT_EQ(got, want);
                EXPECT_EQ(next, flat.empty() ? n : std::max(n, flat.back().second));
            }
        }
    }
}

// The walk's first span comes from a serial search; the next ones from a batch of 8,192 anchors
// starting at its end, then from one batch of what remains, so a match that straddles a batch
// is returned once.
TEST(SerialWalk, BatchesAfterTheFirstSpan) {
    std::string text = "x ";
    for (size_t i = 0; i < 30000; ++i) text += (i % 3 == 0) ? "a " : "b ";
    const SerialLex in(text);
    const ast::Pattern pattern = parsed("a b b");
    auto walk = nfa::SerialWalk<nfa::OwnedStream>::over(pattern, text, MANY_PIECES);
    ASSERT_TRUE(walk);
    EXPECT_TRUE(walk->eligible);
    std::vector<Span> got;
    got.push_back(*walk->next_span(text));
    EXPECT_EQ(walk->batch, 8192u) << "no batch before the first span";
    got.push_back(*walk->next_span(text));
    EXPECT_EQ(walk->batch, 16384u);
    while (auto s = walk->next_span(text)) got.push_back(*s);
    EXPECT_EQ(got, serial_spans(pattern, in));
    EXPECT_EQ(walk->returned, got.size());
}

TEST(SerialWalk, ChainedEmptyAndRefused) {
    // Chained: the chain from index 0, then nothing, even where later matches exist.
    const std::string chain = "ab cd 12 ef gh";
    auto walk = nfa::SerialWalk<nfa::OwnedStream>::over(parsed("\\G \\W"), chain);
    std::vector<std::string> got;
    while (auto s = walk->next_span(chain)) got.push_back(chain.substr(s->start, s->end - s->start));
    EXPECT_EQ(got, (std::vector<std::string>{"ab", "cd"}));
    EXPECT_FALSE(walk->next_span(chain));
    EXPECT_FALSE(walk->eligible);

    // No significant token: absent on the first call and on every later one.
    const std::string blank = "   \n  ";
    auto none = nfa::SerialWalk<nfa::OwnedStream>::over(parsed("\\W"), blank);
    EXPECT_FALSE(none->next_span(blank));
    EXPECT_FALSE(none->next_span(blank));

    // An open repetition never batches in the walk.
    EXPECT_FALSE(nfa::SerialWalk<nfa::OwnedStream>::over(parsed("\\N+ \\W"), chain)->eligible);

    // Over the caller's lex: the same spans, serially.
    const SerialLex in(corpus(5000));
    const ast::Pattern words = parsed("\\W \\W");
    auto over = nfa::SerialWalk<nfa::Stitched>::over_stream(words, in.text, in.stream());
    ASSERT_TRUE(over);
    std::vector<Span> spans;
    while (auto s = over->next_span(in.text)) spans.push_back(*s);
    EXPECT_EQ(spans, serial_spans(words, in));
}

TEST(ParallelCaptures, OverPartsEqualOverTheTokenArray) {
    const SerialLex big(corpus(120000));
    const nfa::OwnedStream parts = nfa::OwnedStream::over(big.text, MANY_PIECES);
    for (const char* text : {"(\\W:k) \"=\" (\\N:v)", "(\\W:a) (\\W:b) (\\W:c)", "\\W \\K (\\N:n)", "\\W \\N"}) {
        SCOPED_TRACE(text);
        const ast::Pattern pattern = parsed(text);
        const std::vector<Span> spans = serial_spans(pattern, big);
        ASSERT_FALSE(spans.empty());
        const auto want = nfa::captures_over(pattern, big.text, big.tokens, spans);
        const auto got = nfa::captures_over_parts(pattern, big.text, parts.view(), spans);
        ASSERT_TRUE(want && got);
        ASSERT_EQ(got->size(), want->size());
        for (size_t i = 0; i < want->size(); ++i) {
            EXPECT_EQ((*got)[i].start, (*want)[i].start);
            EXPECT_EQ((*got)[i].end, (*want)[i].end);
            const auto g = (*got)[i].regs.as_slice();
            const auto w = (*want)[i].regs.as_slice();
            EXPECT_EQ(std::vector<Span>(g.begin(), g.end()), std::vector<Span>(w.begin(), w.end())) << i;
            EXPECT_EQ((*got)[i].regs.is_shared(), (*want)[i].regs.is_shared());
        }
    }
    // A span moved away from where the scan put it does not reproduce.
    const ast::Pattern pair = parsed("\\W \\N");
    std::vector<Span> spans = serial_spans(pair, big);
    spans[0].end += 1;
    EXPECT_EQ(panic_of([&] { nfa::captures_over_parts(pair, big.text, parts.view(), spans); }),
              nfa::SPAN_REPRODUCED_MSG);
}

}  // namespace

}  // namespace test_parallel_scan
