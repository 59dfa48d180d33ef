// The kind and span of every token of a mixed corpus (syslog, a web access log, JSON lines, a Java
// stack trace, CSV, prose with numbers and units), compared with a reviewed golden listing.
// Set VESK_REGENERATE_GOLDEN=1 to rewrite the listing after a deliberate change, then review
// the difference by hand before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/stdmsg.h"
#include "token/lexer.h"
#include "token/token.h"

namespace test_lexer_golden {

using namespace vesk;

namespace {

const char* kCorpus = "tests/cpp/data/lexer_golden_corpus.txt";
const char* kGolden = "tests/cpp/data/lexer_golden_tokens.txt";

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One line per token: start, end, kind, and the text in debug form.
std::string listing(std::string_view input) {
    std::string out;
    for (const auto& t : lexer::lex(input)) {
        out += std::to_string(t.start) + " " + std::to_string(t.end) + " " + token::debug(t.kind) + " " +
               stdmsg::debug_quote(input.substr(t.start, t.end - t.start)) + "\n";
    }
    return out;
}

}  // namespace

TEST(LexerGolden, CorpusTokensMatchTheReviewedListing) {
    const std::string corpus = read_file(kCorpus);
    ASSERT_FALSE(corpus.empty()) << "missing " << kCorpus;
    const std::string got = listing(corpus);
    const char* regen = std::getenv("VESK_REGENERATE_GOLDEN");
    if (regen != nullptr && std::string(regen) == "1") {
        std::ofstream(kGolden, std::ios::binary) << got;
        GTEST_SKIP() << "rewrote " << kGolden << "; review it before committing";
    }
    const std::string want = read_file(kGolden);
    ASSERT_FALSE(want.empty()) << "missing " << kGolden;
    if (got == want) return;
    // Point at the first line that differs rather than dumping both listings.
    std::istringstream g(got), w(want);
    std::string gl, wl;
    for (int line = 1;; ++line) {
        const bool more_g = static_cast<bool>(std::getline(g, gl));
        const bool more_w = static_cast<bool>(std::getline(w, wl));
        if (!more_g && !more_w) break;
        if (!more_g || !more_w || gl != wl) {
            FAIL() << "token " << line << " differs\n  got:  " << (more_g ? gl : "<end>")
                   << "\n  want: " << (more_w ? wl : "<end>");
        }
    }
}

TEST(LexerGolden, TokensTileTheCorpus) {
    const std::string corpus = read_file(kCorpus);
    size_t pos = 0;
    for (const auto& t : lexer::lex(corpus)) {
        ASSERT_EQ(t.start, pos);
        ASSERT_GT(t.end, t.start);
        pos = t.end;
    }
    EXPECT_EQ(pos, corpus.size());
}

// Arbitrary bytes, every truncation of the corpus, and long runs of the bytes typed tokens are
// made of: the lexer tiles each input. Long runs would take quadratic time if a recogniser
// re-read a run from every start inside it.
TEST(LexerGolden, AnyBytesLexWithoutGaps) {
    auto tiles = [](std::string_view input) {
        size_t pos = 0;
        for (const auto& t : lexer::lex(input)) {
            if (t.start != pos || t.end <= t.start) return false;
            pos = t.end;
        }
        return pos == input.size();
    };
    const std::string corpus = read_file(kCorpus);
    for (size_t n = 0; n <= corpus.size(); n += 7) EXPECT_TRUE(tiles(corpus.substr(0, n))) << n;
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        std::string text(rng() % 300, '\0');
        for (char& c : text) c = static_cast<char>(rng() % 256);
        EXPECT_TRUE(tiles(text));
    }
    const size_t big = 200000;
    for (std::string unit : {"1", "1.", "1:", "a.", "a+", "a-b.", "1.1.1-a.", "./", "$1,", "+1 ", "x@",
                             ":a", "1h", "eyJ.", "aa:", "1/", "ab:cd:"}) {
        std::string text;
        while (text.size() < big) text += unit;
        text += "_";
        EXPECT_TRUE(tiles(text)) << unit;
    }
}

}  // namespace test_lexer_golden
