// The parallel lexers against the serial lex: every token (kind, offsets, partner), every
// significant part and every paired mate must be what one serial lex of the whole input gives,
// for any threshold and worker count. Plus the cut rules, the quoted-string scan and the pieces'
// bookkeeping on small fixtures.
//
// The differential runs a bounded number of random rounds; set VESK_PARALLEL_LEX_FUZZ_ROUNDS for
// a longer run by hand (and VESK_LOGHUB to the folder of real log samples).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <tuple>
#include <sstream>
#include <string>
#include <thread>

#include "accel/parallel_lex.h"
#include "base/stdmsg.h"
#include "base/threads.h"
#include "support/engine_fixtures.h"
#include "token/lexer.h"
#include "token/token.h"

namespace test_parallel_lex {

using namespace vesk;
using parallel_lex::Cutting;
using parallel_lex::QuotedSpan;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

size_t env_size(const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}

// Where the serial and parallel lexes first differ, with the cuts, for a readable failure.
std::string first_difference(std::string_view input, const lexer::TokenList& want, const lexer::TokenList& got,
                             const Cutting& cutting) {
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    auto show = [&](const lexer::TokenList& ts) {
        if (i >= ts.size()) return std::string("(end)");
        const token::Token& t = ts[i];
        return std::to_string(t.start) + ".." + std::to_string(t.end) + " " + token::debug(t.kind) + " mate " +
               std::to_string(t.mate_plus_one) + " " + stdmsg::debug_quote(input.substr(t.start, t.end - t.start));
    };
    std::string cuts;
    const auto bb = parallel_lex::bounds_and_blobs(input, cutting);
    for (size_t c : bb.bounds) cuts += std::to_string(c) + " ";
    const size_t at = i < want.size() ? want[i].start : input.size();
    const size_t from = at > 60 ? at - 60 : 0;
    return "token " + std::to_string(i) + ": serial " + show(want) + ", parallel " + show(got) + "\ncuts: " + cuts +
           "\naround: " + stdmsg::debug_quote(input.substr(from, 120));
}

// Concatenated significant parts as (code, start, end) triples.
std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> serial_significant(const lexer::TokenList& tokens) {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> out;
    for (const auto& t : tokens) {
        if (t.kind.tag != token::KindTag::Whitespace) out.emplace_back(t.kind.code(), t.start, t.end);
    }
    return out;
}

// The serial lex's partners as significant indices (NO_MATE for none).
std::vector<uint32_t> serial_mates(const lexer::TokenList& tokens) {
    std::vector<uint32_t> sig_index(tokens.size(), lexer::NO_MATE);
    uint32_t k = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind.tag != token::KindTag::Whitespace) sig_index[i] = k++;
    }
    std::vector<uint32_t> out;
    for (const auto& t : tokens) {
        if (t.kind.tag == token::KindTag::Whitespace) continue;
        out.push_back(t.mate() ? sig_index[*t.mate()] : lexer::NO_MATE);
    }
    return out;
}

// Every parallel form against the serial lex of one input under one cutting.
void expect_all_forms_agree(std::string_view input, const Cutting& cutting, const std::string& what) {
    SCOPED_TRACE(what + " threshold " + std::to_string(cutting.threshold) + " workers " +
                 std::to_string(cutting.workers) + " bytes " + std::to_string(input.size()));
    const lexer::TokenList want = lexer::lex(input);

    parallel_lex::TokenWorkspace ws;
    parallel_lex::lex_parallel_into(input, ws, cutting);
    if (!(ws.tokens == want)) {
        // Keeps the failing input for a look by hand.
        if (const char* dump = std::getenv("VESK_PARALLEL_LEX_DUMP")) std::ofstream(dump, std::ios::binary) << input;
    }
    ASSERT_TRUE(ws.tokens == want) << first_difference(input, want, ws.tokens, cutting);

    std::vector<lexer::Significant> parts;
    const size_t n = parallel_lex::fill_significant_parts(input, parts, cutting);
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> got;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < parts[i].codes.size(); ++j) {
            got.emplace_back(parts[i].codes[j], parts[i].spans[j].first, parts[i].spans[j].second);
        }
    }
    ASSERT_EQ(got, serial_significant(want));

    std::vector<parallel_lex::PairedPart> paired;
    const size_t np = parallel_lex::fill_paired_parts(input, paired, cutting);
    ASSERT_EQ(np, n);
    std::vector<uint32_t> mates;
    for (size_t i = 0; i < np; ++i) mates.insert(mates.end(), paired[i].part.mates.begin(), paired[i].part.mates.end());
    ASSERT_EQ(mates, serial_mates(want));
}

const std::vector<size_t> THRESHOLDS = {1024, 4096, 65536, 1 << 20};
const std::vector<size_t> WORKERS = {1, 2, 3, 8};

// Fragments that the lexer joins across blanks or reads specially, so that random text puts
// them across every kind of would-be cut.
const std::vector<std::string> FRAGMENTS = {
    " ", "  ", "\n", "\r\n", "\t", "\n  ", "\"", "'", "\\", "(", ")", "[", "]", "{", "}", "abc", "Jan", "Dec 12",
    "5", "42", "3.14", "-", "+", "-7", "+3", "2024-01-05", "2024-01-05 10:20:30", "10:20:30", "12:00 PM", "AM",
    "UTC", "+0200", "km", "5 km", " ms", "1.5 GB", "10 %", "µs", "°C", "0x1f", "192.168.0.1", "::1", "a=b", "k=v",
    "e.g.", "it's", "'\\n'", "'\n'", "'x'", "\"a b\"", "\"un\nterminated", "é", "日本", "\xff", "\xe2\x88\x92" "5",
    "ERROR", "user@example.com", "https://ex.com/a?b=c", "/var/log/x.log", ",", ":", ";", "=", "#", "$",
    "550e8400-e29b-41d4-a716-446655440000", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl",
    "1,234,567", "1 234", "v1.2.3", "Mon, 05 Jan 2024 10:20:30 GMT", "2024-01-05T10:20:30Z", "5\nkm", "5 \nkm",
    "100 ms", "3 days", "ago", "\f", "\v", "'a b'", "x'y", "\"\\\"\"", "\\\n", "[INFO]", "(1, 2)",
};

// Dense enough to be a blob run, with quotes and brackets inside.
std::string blob(std::mt19937_64& rng, size_t len) {
    std::string s;
    for (size_t i = 0; i < len; ++i) s += static_cast<char>(33 + rng() % 94);
    return s;
}

// Paths glued to their keys and an address before an '_': tokens that begin right after a byte
// that is no blank.
const std::vector<std::string> GLUED = {"cwd=/home/alice/src", "Path:/home/x",   "file:/D:/x/y.jar",
                                        "fe80::/10",           "2001:db8::17_x", "/x"};

std::string fragment_soup(std::mt19937_64& rng, size_t bytes) {
    std::string s;
    while (s.size() < bytes) {
        if (rng() % 200 == 0) {
            s += blob(rng, 40 + rng() % 80);
        } else if (rng() % 20 == 0) {
            s += GLUED[rng() % GLUED.size()];
        } else {
            s += FRAGMENTS[rng() % FRAGMENTS.size()];
        }
    }
    return s;
}

std::string random_bytes(std::mt19937_64& rng, size_t bytes) {
    // Biased towards the bytes the lexer and the cut rules care about.
    static const std::string common = " \n\t\r'\"\\()[]{}0123456789-+.:/abkmsAPMZ%=,";
    std::string s(bytes, ' ');
    for (auto& c : s) c = rng() % 3 ? common[rng() % common.size()] : static_cast<char>(rng() % 256);
    return s;
}

std::string quote_heavy(std::mt19937_64& rng, size_t bytes) {
    static const std::vector<std::string> parts = {"\"", "'", "\\", "\n", " ", "a", "b c", "\"x y\"", "'z w'",
                                                   "\\\"", "\\'", "\r\n", "it's", "1", "{", "}"};
    std::string s;
    while (s.size() < bytes) s += parts[rng() % parts.size()];
    return s;
}

std::string loghub_text(size_t cap) {
    const char* dir = std::getenv("VESK_LOGHUB");
    const std::filesystem::path root = dir ? dir : "../shared/data/loghub";
    std::string all;
    if (!std::filesystem::exists(root)) return all;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && e.path().extension() == ".log") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::string text = read_file(f.string());
        all += text.substr(0, cap / files.size());
    }
    return all;
}

}  // namespace

TEST(ParallelLexDifferential, GoldenCorpusAtEveryThresholdAndWorkerCount) {
    const std::string corpus = read_file("tests/cpp/data/lexer_golden_corpus.txt");
    ASSERT_FALSE(corpus.empty());
    // Repeated so that the larger thresholds cut too.
    std::string big;
    while (big.size() < 300000) big += corpus;
    for (size_t threshold : THRESHOLDS) {
        for (size_t workers : WORKERS) {
            expect_all_forms_agree(corpus, Cutting{workers, threshold}, "golden corpus");
            expect_all_forms_agree(big, Cutting{workers, threshold}, "golden corpus repeated");
        }
    }
}

// The lex a slab at a time hands over every significant token once, in order, as the serial lex
// makes them; the lead part the caller keeps in front of each slab is left as the caller wrote it,
// and only the slab that ends the input is marked last.
TEST(ParallelLexDifferential, SlabsHandOverTheSerialTokensInOrder) {
    const std::string corpus = read_file("tests/cpp/data/lexer_golden_corpus.txt");
    ASSERT_FALSE(corpus.empty());
    std::string big;
    while (big.size() < 300000) big += corpus;
    const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> want = serial_significant(lexer::lex(big));
    for (size_t workers : WORKERS) {
        for (size_t slab_bytes : {size_t{1}, size_t{50000}, parallel_lex::SLAB_BYTES}) {
            SCOPED_TRACE("workers " + std::to_string(workers) + ", slabs of " + std::to_string(slab_bytes));
            std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> got;
            size_t slabs = 0, lasts = 0;
            bool last_seen = false;
            parallel_lex::lex_significant_slabs(big, Cutting{workers, 4096}, [&](std::vector<lexer::Significant>& parts,
                                                                                 bool last) {
                EXPECT_FALSE(last_seen) << "a slab after the last";
                ASSERT_GE(parts.size(), 2u);
                // The lead part holds what the caller left there after the slab before.
                EXPECT_EQ(parts[0].codes, std::vector<uint32_t>(slabs, 7u));
                for (size_t i = 1; i < parts.size(); ++i)
                    for (size_t j = 0; j < parts[i].codes.size(); ++j)
                        got.emplace_back(parts[i].codes[j], parts[i].spans[j].first, parts[i].spans[j].second);
                ++slabs;
                parts[0].codes.assign(slabs, 7u);
                lasts += last;
                last_seen = last;
            }, slab_bytes);
            EXPECT_EQ(lasts, 1u);
            EXPECT_TRUE(last_seen);
            if (workers > 1 && slab_bytes == 1) {
                EXPECT_GT(slabs, 2u);
            }
            ASSERT_EQ(got, want);
        }
    }
}

TEST(ParallelLexDifferential, RandomTextQuotesAndFragments) {
    const size_t rounds = env_size("VESK_PARALLEL_LEX_FUZZ_ROUNDS", 6);
    std::mt19937_64 rng(env_size("VESK_PARALLEL_LEX_FUZZ_SEED", 20261212));
    for (size_t round = 0; round < rounds; ++round) {
        const size_t bytes = 2000 + rng() % 150000;
        const Cutting cutting{1 + rng() % 8, THRESHOLDS[rng() % 2]};
        expect_all_forms_agree(random_bytes(rng, bytes), cutting, "random bytes, round " + std::to_string(round));
        expect_all_forms_agree(quote_heavy(rng, bytes), cutting, "quote-heavy, round " + std::to_string(round));
        expect_all_forms_agree(fragment_soup(rng, bytes), cutting, "fragments, round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

TEST(ParallelLexDifferential, RealLogs) {
    const std::string logs = loghub_text(env_size("VESK_PARALLEL_LEX_LOG_BYTES", 1 << 20));
    if (logs.empty()) GTEST_SKIP() << "no log samples (set VESK_LOGHUB)";
    for (size_t threshold : THRESHOLDS) {
        for (size_t workers : {2, 8}) expect_all_forms_agree(logs, Cutting{workers, threshold}, "loghub");
    }
}

// Brackets whose partners lie in other pieces: an open carried over several pieces, a close of
// another type than the carried top (unpaired, the open stays), an unmatched close at a piece's
// start.
TEST(ParallelLexDifferential, BracketsAcrossPieces) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + " x\n";
    const std::string fixture = "] {\n" + text + "( [\n" + text + "} ]\n" + text + ") )\n" + text + "]\n";
    for (size_t workers : {2, 4, 8}) expect_all_forms_agree(fixture, Cutting{workers, 1024}, "brackets");
}

TEST(ParallelLexDifferential, WhitespaceOnlyAndEmptyInputs) {
    for (const std::string& text : {std::string(), std::string(5000, ' '), std::string(5000, '\n')}) {
        expect_all_forms_agree(text, Cutting{8, 0}, "blank");
        const auto bb = parallel_lex::bounds_and_blobs(text, Cutting{8, 0});
        EXPECT_LT(bb.bounds.size(), 3u) << "a blank input has no cut";
    }
}

// A workspace reused for a smaller input leaves the later parts alone and reads only its own.
TEST(ParallelLexWorkspace, ReuseWithFewerPieces) {
    std::mt19937_64 rng(7);
    const std::string big = fragment_soup(rng, 200000);
    const std::string small = fragment_soup(rng, 20000);
    parallel_lex::TokenWorkspace ws;
    parallel_lex::lex_parallel_into(big, ws, Cutting{8, 1024});
    const size_t parts_after_big = ws.parts.size();
    parallel_lex::lex_parallel_into(small, ws, Cutting{2, 1024});
    EXPECT_EQ(ws.parts.size(), parts_after_big);
    EXPECT_TRUE(ws.tokens == lexer::lex(small));

    std::vector<lexer::Significant> parts;
    const size_t n_big = parallel_lex::fill_significant_parts(big, parts, Cutting{8, 1024});
    const size_t n_small = parallel_lex::fill_significant_parts(small, parts, Cutting{2, 1024});
    EXPECT_LT(n_small, n_big);
    EXPECT_EQ(parts.size(), n_big);

    parallel_lex::SignificantWorkspace flat;
    parallel_lex::lex_significant_chunks_into(big, flat, Cutting{8, 1024});
    const auto want = serial_significant(lexer::lex(big));
    ASSERT_EQ(flat.flat_codes.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(std::make_tuple(flat.flat_codes[i], flat.flat_spans[i].first, flat.flat_spans[i].second), want[i]);
    }
}

TEST(ParallelLexWorkspace, HeldSlotsAndOwnedParts) {
    // Below the threshold the held lex touches no workspace.
    const std::string text = "a (b) c\n";
    parallel_lex::put_held_tokens(parallel_lex::TokenWorkspace{});
    const size_t count = parallel_lex::lex_parallel_held(text, [](std::span<const token::Token> t) { return t.size(); });
    EXPECT_EQ(count, lexer::lex(text).size());
    EXPECT_TRUE(parallel_lex::take_held_tokens().parts.empty());

    // Dropping owned parts hands the workspace back to the slot.
    parallel_lex::SignificantWorkspace ws;
    ws.parts.resize(3);
    {
        parallel_lex::OwnedParts owned(std::move(ws));
        EXPECT_EQ(owned.workspace().parts.size(), 3u);
        EXPECT_TRUE(parallel_lex::take_held_significant().parts.empty());
    }
    EXPECT_EQ(parallel_lex::take_held_significant().parts.size(), 3u);
}

TEST(ParallelLexWorkspace, ALentSlotIsNeitherTakenNorOverwritten) {
    parallel_lex::SignificantWorkspace ws;
    ws.parts.resize(2);
    parallel_lex::put_held_significant(std::move(ws));
    {
        parallel_lex::LentSignificant outer;
        EXPECT_EQ(outer.workspace().parts.size(), 2u);
        outer.workspace().parts.resize(4);
        {
            // A nested lease and a nested take get fresh workspaces; a hand-back is dropped.
            parallel_lex::LentSignificant inner;
            EXPECT_NE(&inner.workspace(), &outer.workspace());
            EXPECT_TRUE(inner.workspace().parts.empty());
            inner.workspace().parts.resize(7);
            EXPECT_TRUE(parallel_lex::take_held_significant().parts.empty());
            parallel_lex::SignificantWorkspace other;
            other.parts.resize(5);
            parallel_lex::put_held_significant(std::move(other));
        }
        EXPECT_EQ(outer.workspace().parts.size(), 4u);
    }
    // What the outer lease left stays in the slot for the next call.
    EXPECT_EQ(parallel_lex::take_held_significant().parts.size(), 4u);
}

// ---- The threshold -----------------------------------------------------------------------------------

TEST(ParallelLexThreshold, ValuesAndTheirMessages) {
    EXPECT_EQ(parallel_lex::threshold_from(nullptr), 65536u);
    EXPECT_EQ(parallel_lex::threshold_from("0"), 0u);
    EXPECT_EQ(parallel_lex::threshold_from("+4096"), 4096u);
    EXPECT_EQ(parallel_lex::threshold_from("18446744073709551615"), 18446744073709551615ull);
    const std::string head = "VESK_PARALLEL_LEX_THRESHOLD is set to ";
    const struct {
        const char* value;
        std::string message;
    } bad[] = {
        {"", head + "\"\", which is not a byte count: cannot parse integer from empty string"},
        {" 5", head + "\" 5\", which is not a byte count: invalid digit found in string"},
        {"5 ", head + "\"5 \", which is not a byte count: invalid digit found in string"},
        {"64k", head + "\"64k\", which is not a byte count: invalid digit found in string"},
        {"-1", head + "\"-1\", which is not a byte count: invalid digit found in string"},
        {"+", head + "\"+\", which is not a byte count: invalid digit found in string"},
        {"18446744073709551616", head + "\"18446744073709551616\", which is not a byte count: number too large "
                                        "to fit in target type"},
        {"a\xff", "VESK_PARALLEL_LEX_THRESHOLD is set but unreadable: environment variable was not valid unicode: "
                  "\"a\\xFF\""},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(fixtures::panic_of([&] { parallel_lex::threshold_from(c.value); }), c.message) << c.value;
    }
}

TEST(ParallelLexThreshold, OneWorkerOrShortInputIsOnePiece) {
    const std::string text(70000, 'a');
    std::string lines;
    while (lines.size() < 70000) lines += "word word\n";
    EXPECT_TRUE(parallel_lex::bounds_and_blobs(lines, Cutting{1, 0}).bounds.empty());
    EXPECT_TRUE(parallel_lex::bounds_and_blobs(lines.substr(0, 65535), Cutting{4, 65536}).bounds.empty());
    EXPECT_GE(parallel_lex::bounds_and_blobs(lines.substr(0, 65536), Cutting{4, 65536}).bounds.size(), 3u);
}

// A process cuts for the workers its pool runs, not for the machine's CPUs: a pool of one runs
// the pieces one after another, so its large input is lexed whole (one worker is one piece, above).
// Each worker count is read in a fresh process (the pool's settings are read once), which exits 0
// when what it saw is right.
TEST(ParallelLexThreshold, TheProcessCutsForItsPoolsWidth) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const size_t cpus = threads::available();
    const struct {
        const char* workers;
        size_t width;
    } cases[] = {{"1", 1}, {"2", std::min<size_t>(2, cpus)}, {"3", std::min<size_t>(3, cpus)}, {"4096", cpus}};
    for (const auto& c : cases) {
        auto child = [&] {
            setenv("VANTREL_SCHED_WORKERS", c.workers, 1);
            std::exit(threads::pool_width() == c.width && Cutting::of_process().workers == c.width ? 0 : 1);
        };
        EXPECT_EXIT(child(), testing::ExitedWithCode(0), "") << "VANTREL_SCHED_WORKERS=" << c.workers;
    }
}

// A scope of one worker makes its own thread cut for one, nested scopes keep it until the outer
// one ends, and another thread meanwhile still cuts for the pool.
TEST(ParallelLexThreshold, AOneWorkerScopeCutsForOneOnItsThreadAlone) {
    const size_t width = threads::pool_width();
    if (width < 2) GTEST_SKIP() << "a pool of one worker cuts for one everywhere";
    std::string lines;
    while (lines.size() < 200000) lines += "word 12 word\n";
    auto pieces = [&] { return parallel_lex::bounds_and_blobs(lines, Cutting::of_process()).bounds.size(); };
    const size_t cut = pieces();
    EXPECT_GE(cut, 3u);
    {
        const threads::OneWorker outer;
        {
            const threads::OneWorker inner;
            EXPECT_EQ(threads::pool_width(), 1u);
        }
        EXPECT_EQ(threads::pool_width(), 1u);
        EXPECT_TRUE(parallel_lex::bounds_and_blobs(lines, Cutting::of_process()).bounds.empty());
        size_t elsewhere = 0;
        std::thread([&] { elsewhere = pieces(); }).join();
        EXPECT_EQ(elsewhere, cut);
    }
    EXPECT_EQ(threads::pool_width(), width);
    EXPECT_EQ(pieces(), cut);
}

// ---- Cuts -----------------------------------------------------------------------------------------

TEST(ParallelLexCuts, CutsFollowANewlineAndItsIndentation) {
    std::string text;
    while (text.size() < (1 << 20)) text += "2024-01-05 10:20:30 INFO worker started\n    at frame\n";
    const size_t workers = 4;
    const auto bb = parallel_lex::bounds_and_blobs(text, Cutting{workers, 1024});
    // clamp(128, 16, 64) pieces
    EXPECT_EQ(bb.bounds.size(), 65u);
    for (size_t i = 1; i + 1 < bb.bounds.size(); ++i) {
        const size_t c = bb.bounds[i];
        EXPECT_NE(text[c], ' ');
        size_t k = c;
        while (text[k - 1] == ' ') --k;
        EXPECT_EQ(text[k - 1], '\n') << c;
    }
}

// Places where a cut would split what the whole lex reads as one token: none of them is cut.
TEST(ParallelLexCuts, NoCutInsideWhatTheLexerJoins) {
    const struct {
        const char* name;
        std::string unit;  // repeated with no newline anywhere
    } cases[] = {
        {"date and time", "2024-01-05 10:20:30 "},
        {"number and spaced unit", "5 km "},
        {"spaced minus", "a - "},
        {"long double-quoted string", "\"" + std::string(3000, 'x') + " y\""},
    };
    for (const auto& c : cases) {
        std::string text;
        while (text.size() < 40000) text += c.unit;
        const auto bounds = parallel_lex::safe_boundaries(text, 16);
        const auto want = lexer::lex(text);
        std::set<size_t> starts;
        for (const auto& t : want) starts.insert(t.start);
        for (size_t b : bounds) EXPECT_TRUE(b == text.size() || starts.count(b)) << c.name << " cut at " << b;
        const auto quoted = parallel_lex::quoted_spans(text);
        for (size_t i = 1; i + 1 < bounds.size(); ++i) {
            for (const auto& q : quoted) EXPECT_FALSE(q.open <= bounds[i] && bounds[i] <= q.close) << c.name;
        }
    }
    // A newline between character-literal quotes is never a cut.
    std::string lit;
    while (lit.size() < 20000) lit += "x'\n'y ";
    for (size_t b : parallel_lex::safe_boundaries(lit, 8)) EXPECT_TRUE(b == 0 || b == lit.size() || lit[b - 1] == ' ');
}

TEST(ParallelLexCuts, AWindowInsideOneStringStaysUncut) {
    const std::string text = "a\n\"" + std::string(10000, 'q') + "\" b\nc\n";
    const auto bounds = parallel_lex::safe_boundaries(text, 8);
    for (size_t b : bounds) EXPECT_TRUE(b == 0 || b >= 10003) << b;
}

// ---- Quoted strings -----------------------------------------------------------------------------

TEST(ParallelLexQuotes, SpansOfSmallFixtures) {
    const struct {
        std::string text;
        std::vector<QuotedSpan> want;
    } cases[] = {
        {"'a' and '\\n' are characters", {}},
        {"it's an apostrophe", {}},
        {"say \"hi there\" now", {{4, 13}}},
        {"\"unterminated\nnext\"", {}},
        {"'quoted words' end", {{0, 13}}},
        {"\"a\\\"b\" 'c'", {{0, 5}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parallel_lex::quoted_spans(c.text), c.want) << c.text;

    // A quote inside a blob run opens nothing: the lexer reads the run as one token, so the
    // quote after it still opens a string.
    std::string run;
    for (int i = 0; i < 100; ++i) run += static_cast<char>('0' + (i * 37) % 75);
    run[50] = '"';
    const std::string text = run + " \"a b\"";
    ASSERT_EQ(lexer::blob_runs_of(text).size(), 1u);
    EXPECT_EQ(parallel_lex::quoted_spans(text), (std::vector<QuotedSpan>{{run.size() + 1, run.size() + 5}}));
}

TEST(ParallelLexQuotes, StripesJoinToTheSerialSpans) {
    std::mt19937_64 rng(99);
    std::vector<std::string> texts;
    texts.push_back(quote_heavy(rng, 300000));
    // A string that opens near a stripe's end and closes in the next one, across escaped newlines.
    std::string spill;
    while (spill.size() < 300000) spill += "line \"opens here\\\n and goes on\\\n" + std::string(5000, 'z') + "\" done\n";
    texts.push_back(spill);
    // No newline at all in a stripe's window: the whole input is read serially.
    texts.push_back(std::string(200000, 'x') + "\"a b\"\n" + std::string(100000, 'y'));
    for (const auto& text : texts) {
        const auto runs = lexer::blob_runs_of(text);
        const auto want = parallel_lex::quoted_spans(text, runs);
        for (size_t stripes : {1, 2, 5, 16}) {
            EXPECT_EQ(parallel_lex::quoted_spans_in_stripes(text, stripes, runs), want);
        }
    }
}

// ---- Pieces -------------------------------------------------------------------------------------

TEST(ParallelLexPieces, ChunkBlobsAndLongestFirst) {
    const std::vector<spectral::Span> runs = {{0, 10}, {20, 30}, {35, 50}, {60, 70}};
    EXPECT_EQ(parallel_lex::chunk_blobs(runs, 20, 50), (parallel_lex::Runs{{0, 10}, {15, 30}}));
    EXPECT_EQ(parallel_lex::chunk_blobs(runs, 25, 65), (parallel_lex::Runs{{10, 25}}));
    const std::vector<parallel_lex::Range> ranges = {{0, 5}, {5, 14}, {14, 23}, {23, 25}};
    EXPECT_EQ(parallel_lex::longest_first(ranges), (std::vector<size_t>{1, 2, 0, 3}));
}

// A thread keeps the arrays of its last lex for the next call, but not those of a large input:
// past the limit they are given back when the workspace is put back.
// Columns are reserved for a token every other byte and grow a chunk (at most 4096 tokens) at a
// time. Where every byte is a token they end within a chunk of the token count: grown past it
// they would hold twice the bytes the tokens need, and a large input's workspace would pass the
// size a thread keeps and be made again, and grown by copying, on every call.
TEST(ParallelLexWorkspaces, ColumnsGrowToTheTokensThatFillThem) {
    for (size_t n : {size_t{1000}, size_t{65536}, size_t{300000}, size_t{2000000}}) {
        for (const std::string& text : {std::string(n / 2, '(') + std::string(n / 2, ')'), std::string(n, ','),
                                        std::string(n / 2, '[') + std::string(n / 2, '{')}) {
            std::vector<parallel_lex::PairedPart> parts;
            ASSERT_EQ(parallel_lex::fill_paired_parts(text, parts, Cutting{1, 0}), 1u);
            const lexer::PairedSignificant& part = parts[0].part;
            const size_t tokens = part.sig.codes.size();
            ASSERT_EQ(tokens, n) << text.substr(0, 2);
            EXPECT_LE(part.sig.codes.capacity(), tokens + 4096) << n << " " << text.substr(0, 2);
            EXPECT_LE(part.sig.spans.capacity(), tokens + 4096) << n << " " << text.substr(0, 2);
            EXPECT_LE(part.mates.capacity(), tokens + 4096) << n << " " << text.substr(0, 2);
        }
    }
}

TEST(ParallelLexWorkspaces, AThreadKeepsSmallArraysAndGivesBackLargeOnes) {
    const size_t past = parallel_lex::HELD_BYTES_LIMIT / sizeof(uint32_t) + 1;
    for (size_t codes : {size_t{1000}, past}) {
        const bool kept = codes < past;
        parallel_lex::SignificantWorkspace sig;
        sig.parts.resize(2);
        sig.parts[1].codes.reserve(codes);
        parallel_lex::put_held_significant(std::move(sig));
        EXPECT_EQ(parallel_lex::take_held_significant().parts.size(), kept ? 2u : 0u) << codes;

        parallel_lex::PairedWorkspace paired;
        paired.parts.resize(1);
        paired.parts[0].part.mates.reserve(codes);
        parallel_lex::put_held_paired(std::move(paired));
        EXPECT_EQ(parallel_lex::take_held_paired().parts.size(), kept ? 1u : 0u) << codes;

        parallel_lex::TokenWorkspace tokens;
        tokens.tokens.reserve(codes / 4);
        tokens.parts.resize(1);
        tokens.parts[0].tokens.reserve(codes / 4 + 1);
        parallel_lex::put_held_tokens(std::move(tokens));
        EXPECT_EQ(parallel_lex::take_held_tokens().parts.size(), kept ? 1u : 0u) << codes;
    }
}

}  // namespace test_parallel_lex
