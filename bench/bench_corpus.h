#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The 100 MB log corpus the benchmarks read, from $VESK_BENCH_CORPUS or ~/.cache/vesk-bench; read
// once per process.
inline const std::string& bench_corpus() {
    static const std::string text = [] {
        const char* dir = std::getenv("VESK_BENCH_CORPUS");
        const char* home = std::getenv("HOME");
        const std::filesystem::path folder = dir ? dir : std::filesystem::path(home ? home : ".") / ".cache/vesk-bench";
        std::ifstream in(folder / "logs-100M.log", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return text;
}
