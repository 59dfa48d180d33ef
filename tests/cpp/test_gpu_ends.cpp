// Per-anchor ends and their selection on the host, with no device: the rule each anchor's run
// follows, the selection's dense and sparse searches against a plain walk, and the whole road
// (flat lex, ends, selection) against the host engine's scan on real logs.
#include <gtest/gtest.h>

#include <random>

#include "accel/parallel_lex.h"
#include "gpu/backend.h"
#include "gpu/cuda/cuda.h"
#include "scan/scan.h"
#include "support/engine_fixtures.h"
#include "support/text_fixtures.h"
#include "token/trace.h"

namespace test_gpu_ends {

namespace {

using namespace vesk;
using gpu::cuda::TokenSpan;
using token::TokenKind;

nfa::GpuNfa form_for(const char* text) {
    const auto program = nfa::compile_unless(fixtures::parsed(text), true);
    EXPECT_TRUE(program) << text;
    if (!program) return {};
    const auto form = gpu::form_of(*program);
    EXPECT_TRUE(form) << text;
    return form ? *form : nfa::GpuNfa{};
}

std::vector<uint32_t> codes_of(std::initializer_list<TokenKind> kinds) {
    std::vector<uint32_t> out;
    for (TokenKind k : kinds) out.push_back(k.code());
    return out;
}

std::vector<int32_t> all_ends(const nfa::GpuNfa& form, std::span<const uint32_t> codes, size_t first = 0) {
    std::vector<int32_t> ends(codes.size() - first, 7777);
    gpu::cuda::host_anchor_ends(form, codes, first, ends);
    return ends;
}

const TokenKind W = TokenKind::Word, N = TokenKind::Number, P = TokenKind::Punct;

TEST(AnchorEnds, LongestAcceptedRunFromEachAnchor) {
    const auto codes = codes_of({W, N, W, W, N, P});
    // \W \N?: the optional number extends the run when it is there.
    EXPECT_EQ(all_ends(form_for("\\W \\N?"), codes), (std::vector<int32_t>{2, -1, 3, 5, -1, -1}));
    // A run that reaches the end of the stream accepting: end = n.
    EXPECT_EQ(all_ends(form_for("\\N \\P"), codes), (std::vector<int32_t>{-1, -1, -1, -1, 6, -1}));
    // The empty pattern accepts only the empty run: every end is its own anchor.
    EXPECT_EQ(all_ends(form_for(""), codes), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    // With a first anchor past 0, ends[0] is that anchor's, and runs read on to the last token.
    EXPECT_EQ(all_ends(form_for("\\W . ."), codes, 3), (std::vector<int32_t>{6, -1, -1}));
    EXPECT_TRUE(all_ends(form_for("\\W"), {}).empty());
}

TEST(Select, TakesLeftmostNonOverlappingRuns) {
    std::vector<TokenSpan> spans;
    for (uint32_t i = 0; i < 8; ++i) spans.push_back({i * 10, i * 10 + 5});
    auto picked = [&](std::vector<int32_t> ends) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const engine::Span& s : gpu::cuda::select(spans, ends)) out.emplace_back(s.start, s.end);
        return out;
    };
    using V = std::vector<std::pair<uint32_t, uint32_t>>;
    // Anchors 0 and 1 end at 3 and 5: only [0, 3) is taken, the walk resumes at 3.
    EXPECT_EQ(picked({3, 5, -1, -1, -1, -1, -1, -1}), (V{{0, 25}}));
    // Adjacent matches are both taken; an end at or below its anchor is no match.
    EXPECT_EQ(picked({2, -1, 4, -1, 4, 3, 8, -1}), (V{{0, 15}, {20, 35}, {60, 75}}));
    EXPECT_TRUE(picked({}).empty());
}

// The walk the selection must agree with, anchor by anchor.
std::vector<engine::Span> plain_walk(std::span<const TokenSpan> spans, std::span<const int32_t> ends) {
    std::vector<engine::Span> out;
    for (size_t i = 0; i < ends.size();) {
        if (ends[i] > int32_t(i)) {
            out.push_back({spans[i].first, spans[size_t(ends[i]) - 1].second});
            i = size_t(ends[i]);
        } else {
            ++i;
        }
    }
    return out;
}

TEST(Select, DenseAndSparseSearchesAgreeWithThePlainWalk) {
    const size_t n = 20000;
    std::vector<TokenSpan> spans(n);
    for (uint32_t i = 0; i < n; ++i) spans[i] = {2 * i, 2 * i + 1};
    std::mt19937 rng(7);
    // One match every 2 anchors (dense), one in about 5000 (sparse), none at all, and matches
    // that appear only past the sampled first 4096 anchors.
    for (const uint32_t every : {2u, 5000u, 0u, 1u}) {
        std::vector<int32_t> ends(n, -1);
        for (size_t i = 0; i < n; ++i) {
            const bool live = every == 1 ? i > 4096 && rng() % 3 == 0 : every && rng() % every == 0;
            if (live) ends[i] = int32_t(std::min(n, i + 1 + rng() % 3));
            else if (rng() % 4 == 0) ends[i] = int32_t(i);  // empty runs are no match
        }
        EXPECT_EQ(gpu::cuda::select(spans, ends), plain_walk(spans, ends)) << "one match in " << every;
    }
}

// The split's road over the host alone: flat lex, every anchor's end, the selection.
std::vector<engine::Span> ends_road(const nfa::GpuNfa& form, std::string_view text) {
    parallel_lex::SignificantWorkspace ws;
    parallel_lex::lex_significant_chunks_into(text, ws);
    std::vector<int32_t> ends(ws.flat_codes.size(), -1);
    gpu::cuda::host_anchor_ends(form, ws.flat_codes, 0, ends);
    return gpu::cuda::select(ws.flat_spans, ends);
}

TEST(AnchorEndsRoad, GivesTheHostEnginesSpansForEveryProgramItAdmits) {
    const char* const patterns[] = {"\\W \\N", "\\W? \\N \\P", "\\N{1,3} \\P", "(\\W \\P)? \\N", ". \\P{2}",
                                    "\\I . \\N?", "\\P \\W{0,2} \\N"};
    std::string text;
    for (const std::string& system : fixtures::log_systems()) text += fixtures::log_sample(system);
    text += fixtures::random_text(11, 200000);
    ASSERT_GT(text.size(), parallel_lex::DEFAULT_THRESHOLD);  // lexed in parallel pieces
    for (const char* p : patterns) {
        const ast::Pattern tree = fixtures::parsed(p);
        const auto program = nfa::compile_unless(tree, true);
        ASSERT_TRUE(program && nfa::longest_run_is_preferred(*program) && gpu::device_candidate(tree)) << p;
        const std::vector<engine::Span> host = engine::scan(tree, text);
        EXPECT_FALSE(host.empty()) << p;
        EXPECT_EQ(ends_road(*gpu::form_of(*program), text), host) << p;
    }
}

// Random patterns over kinds, any token, options and counted repeats: every one the admission
// test lets through must give the host engine's spans.
TEST(AnchorEndsRoad, AgreesWithTheHostEngineOnRandomAdmittedPatterns) {
    const char* const atoms[] = {"\\W", "\\N", "\\P", ".", "\\I", "\\T", "\\Q"};
    const char* const marks[] = {"", "", "?", "{1,2}", "{0,2}", "{2}"};
    std::string text = fixtures::log_sample("OpenSSH").substr(0, 30000) + fixtures::log_sample("Apache").substr(0, 30000);
    text += fixtures::random_text(3, 20000);
    std::mt19937 rng(2026);
    size_t admitted = 0;
    for (int round = 0; round < 300; ++round) {
        std::string p;
        const size_t parts = 1 + rng() % 4;
        for (size_t i = 0; i < parts; ++i) {
            if (!p.empty()) p += ' ';
            std::string part = atoms[rng() % std::size(atoms)];
            if (rng() % 5 == 0) part = "(" + part + " " + atoms[rng() % std::size(atoms)] + ")";
            p += part + marks[rng() % std::size(marks)];
        }
        const ast::Pattern tree = fixtures::parsed(p);
        if (!gpu::device_candidate(tree)) continue;
        const auto program = nfa::compile_unless(tree, true);
        if (!program || !nfa::longest_run_is_preferred(*program)) continue;
        const auto form = gpu::form_of(*program);
        if (!form) continue;
        ++admitted;
        EXPECT_EQ(ends_road(*form, text), engine::scan(tree, text)) << p;
    }
    EXPECT_GT(admitted, 100u);
}

TEST(AnchorEndsRoad, LongestRunDiffersFromThePreferredMatchWhereTheAdmissionTestRefuses) {
    // The option takes "a" and ends the preferred match there; the longest run lends it to the
    // repetition and reaches "2". Placing such a pattern would make answers depend on timing.
    const ast::Pattern tree = fixtures::parsed("\\W? (\\W \\N){0,2}");
    const auto program = nfa::compile_unless(tree, true);
    ASSERT_TRUE(program);
    EXPECT_FALSE(nfa::longest_run_is_preferred(*program));
    const std::string text = "a 1 b 2";
    EXPECT_EQ(engine::scan(tree, text), (std::vector<engine::Span>{{0, 1}, {4, 5}}));
    EXPECT_EQ(ends_road(*gpu::form_of(*program), text), (std::vector<engine::Span>{{0, 7}}));
}

// This machine has no CUDA driver: the handle is absent, the reason is a route rung, and an
// eligible pattern is scanned by the host on every call.
TEST(NoDriver, EveryScanStaysOnTheHost) {
    trace::clear();
    {
        trace::Hold hold;
        EXPECT_FALSE(gpu::cuda::load_or_cpu());
        const auto rungs = trace::drain_recorded();
        ASSERT_EQ(rungs.size(), 1u);
        EXPECT_EQ(rungs[0].route, "gpu");
        EXPECT_EQ(rungs[0].detail.rfind("scan: no CUDA library (", 0), 0u) << rungs[0].detail;
    }
    EXPECT_EQ(gpu::cuda::gpu(), nullptr);
    const ast::Pattern tree = fixtures::parsed("\\W \\N");
    const std::string text = fixtures::log_sample("OpenSSH");
    for (int i = 0; i < 3; ++i) {
        const gpu::Scanned s = gpu::scan_with_backend(tree, text);
        EXPECT_EQ(s.backend, gpu::Backend::Host);
        EXPECT_EQ(s.spans, engine::scan(tree, text));
    }
    EXPECT_EQ(gpu::cuda::RACES.load(), 0u);
}

}  // namespace

}  // namespace test_gpu_ends
