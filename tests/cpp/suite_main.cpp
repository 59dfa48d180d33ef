// The main of a test program that holds the suites (test files) of one floor. Each file stays a
// suite of its own: `--suite=test_lexer`, or starting the program through the link named
// test_lexer that the build makes beside it, runs only the tests written in test_lexer.cpp, so
// every suite still gets a process of its own and what one leaves behind (environment, the pool,
// caches) never meets another's tests. --gtest_filter narrows further, as in any gtest program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The file name without folder and extension: "/x/tests/cpp/test_lexer.cpp" is "test_lexer".
std::string_view stem(std::string_view path) {
    if (auto slash = path.find_last_of('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    if (auto dot = path.find('.'); dot != std::string_view::npos) path = path.substr(0, dot);
    return path;
}

// gtest's glob: `*` any run, `?` any one character.
bool glob(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p, ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++, resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1, n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool any_glob(std::string_view patterns, std::string_view name) {
    while (true) {
        auto colon = patterns.find(':');
        if (glob(patterns.substr(0, colon), name)) return true;
        if (colon == std::string_view::npos) return false;
        patterns.remove_prefix(colon + 1);
    }
}

// gtest's filter: positive globs, then after a `-` negative ones; no positive part means all.
bool passes(std::string_view filter, std::string_view name) {
    auto dash = filter.find('-');
    std::string_view positive = filter.substr(0, dash);
    if (!positive.empty() && !any_glob(positive, name)) return false;
    return dash == std::string_view::npos || !any_glob(filter.substr(dash + 1), name);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> suites;
    // Started through a suite's link: the link's name is the suite.
    if (std::string_view self = stem(argv[0]); self.substr(0, 5) == "test_") suites.emplace_back(self);
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--suite=", 8) == 0) {
            suites.emplace_back(argv[i] + 8);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    ::testing::InitGoogleTest(&argc, argv);
    if (suites.empty()) return RUN_ALL_TESTS();

    const std::string filter = GTEST_FLAG_GET(filter);
    const auto& unit = *::testing::UnitTest::GetInstance();
    std::string chosen;
    std::vector<bool> known(suites.size(), false);
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const auto& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const auto& info = *suite.GetTestInfo(t);
            bool mine = false;
            for (size_t k = 0; k < suites.size(); ++k)
                if (stem(info.file()) == suites[k]) mine = known[k] = true;
            std::string name = std::string(info.test_suite_name()) + "." + info.name();
            if (mine && passes(filter, name)) chosen += (chosen.empty() ? "" : ":") + name;
        }
    }
    for (size_t k = 0; k < suites.size(); ++k) {
        if (!known[k]) {
            // A misspelt or moved suite must not pass by running nothing.
            std::fprintf(stderr, "no tests of suite %s in this program\n", suites[k].c_str());
            return 1;
        }
    }
    GTEST_FLAG_SET(filter, chosen.empty() ? std::string("-*") : chosen);
    return RUN_ALL_TESTS();
}
