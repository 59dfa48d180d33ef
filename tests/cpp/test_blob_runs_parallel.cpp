// The parallel blob runs against the serial pair, over piece layouts for several widths.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "token/blob_runs.h"
#include "fields/blob_runs_parallel.h"
#include "support/text_fixtures.h"

namespace test_blob_runs_parallel {

using namespace vesk;
using spectral::Span;

namespace {

std::string blob(std::mt19937& rng, size_t len) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out(len, 0);
    for (char& c : out) c = alphabet[rng() % alphabet.size()];
    return out;
}

void expect_serial(const std::string& text, const char* what) {
    const std::vector<Span> serial = spectral::high_entropy_runs(text);
    for (size_t threads : {1u, 2u, 3u, 8u, 64u}) {
        EXPECT_EQ(spectral::high_entropy_runs_parallel_with(text, threads), serial) << what << ", width " << threads;
    }
    EXPECT_EQ(spectral::high_entropy_runs_parallel(text), serial) << what;
}

}  // namespace

TEST(BlobRunsParallel, EqualTheSerialRunsOnRandomAndRealText) {
    EXPECT_TRUE(spectral::high_entropy_runs_parallel(std::string(47, 'x') ).empty());
    std::mt19937 rng(9);
    EXPECT_TRUE(spectral::high_entropy_runs_parallel(blob(rng, 47)).empty());
    for (uint32_t seed : {1u, 2u, 3u}) expect_serial(fixtures::random_text(seed, 700'000, 0.02), "random");
    std::string logs;
    for (const std::string& system : fixtures::log_systems()) logs += fixtures::log_sample(system);
    ASSERT_GT(logs.size(), 300'000u);
    expect_serial(logs, "logs");
}

TEST(BlobRunsParallel, BlobsAtPieceSeamsAndOneHugeBlob) {
    std::mt19937 rng(5);
    // 300-byte blobs straddling each 64 KiB seam of the first phase, and a low-entropy long span.
    std::string text = fixtures::random_text(6, 600'000, 0);
    for (size_t seam = 65536; seam + 200 < text.size(); seam += 65536) {
        text.replace(seam - 150, 300, blob(rng, 300));
        text[seam - 151] = ' ';
        text[seam + 150] = ' ';
    }
    text.replace(300'000, 200, std::string(200, 'q'));
    expect_serial(text, "seams");
    const auto runs = spectral::high_entropy_runs(text);
    EXPECT_EQ(runs.size(), (text.size() - 1) / 65536);  // each straddling blob is one span

    // One megabyte of blob: the second phase cuts it into several groups and still finds one span.
    std::string huge = "start " + blob(rng, 1 << 20) + " end";
    expect_serial(huge, "huge");
    EXPECT_EQ(spectral::high_entropy_runs_parallel_with(huge, 16), (std::vector<Span>{{6, 6 + (1u << 20)}}));

    // A long word-like span whose high-entropy part begins 10 bytes before a second-phase piece
    // ends: the pieces reach 48 bytes into the next and find it.
    std::string mixed(20'000, 'a');
    mixed.replace(8192 - 10, 100, blob(rng, 100));
    mixed = std::string(600'000, ' ') + mixed;
    expect_serial(mixed, "late hot stretch");
}

}  // namespace test_blob_runs_parallel
