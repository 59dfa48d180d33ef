// The main job at this stage: lex a log file, print how many tokens of each kind it holds and how
// fast the lexer went.
//
//   lex_sample_log FILE [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "base/panic.h"
#include "token/lexer.h"

using vesk::token::KindTag;
using vesk::token::TokenKind;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: lex_sample_log FILE [REPEATS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

    try {
        // Time the whole lex (blob runs included) several times and keep the best run.
        vesk::lexer::TokenList tokens;
        double best = 1e300;
        for (int r = 0; r < repeats; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            tokens = vesk::lexer::lex(text);
            const auto t1 = std::chrono::steady_clock::now();
            best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
        }

        // Counts by kind code, printed in declaration order of the kinds.
        std::map<uint32_t, size_t> by_code;
        for (const auto& t : tokens) ++by_code[t.kind.code()];
        std::map<std::pair<unsigned, uint32_t>, std::pair<std::string, size_t>> ordered;
        for (const auto& [code, n] : by_code) {
            const TokenKind k = TokenKind::from_code(code);
            ordered[{static_cast<unsigned>(k.tag), code}] = {vesk::token::debug(k), n};
        }

        const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        std::printf("%s: %zu bytes, %zu lines, %zu tokens\n\n", argv[1], text.size(), lines, tokens.size());
        std::printf("%-16s %10s %7s\n", "kind", "tokens", "share");
        for (const auto& [key, entry] : ordered) {
            std::printf("%-16s %10zu %6.2f%%\n", entry.first.c_str(), entry.second,
                        100.0 * static_cast<double>(entry.second) / static_cast<double>(tokens.size()));
        }
        const double mb = static_cast<double>(text.size()) / 1e6;
        std::printf("\nlexing: %.1f MB/s, %.1f M tokens/s (best of %d runs, one thread)\n", mb / best,
                    static_cast<double>(tokens.size()) / best / 1e6, repeats);
    } catch (const vesk::Panic& p) {
        std::fprintf(stderr, "vesk panic: %s\n", p.what());
        return 1;
    }
    return 0;
}
