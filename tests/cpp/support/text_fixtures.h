// Texts for the field suites: public log samples and seeded random texts that mix words,
// numbers, punctuation, whitespace and high-entropy blobs.
#pragma once

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fixtures {

// A public log sample (../shared/data/loghub/<system>/<system>_2k.log, beside the checkout),
// else the repository's sample log.
inline std::string log_sample(const std::string& system) {
    for (const std::string& path : {"../shared/data/loghub/" + system + "/" + system + "_2k.log",
                                    std::string("examples/data/sample.log")}) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    return {};
}

inline const std::vector<std::string>& log_systems() {
    static const std::vector<std::string> systems = {"Apache", "HDFS", "Linux", "OpenSSH", "Proxifier", "Spark"};
    return systems;
}

// Random text of about `len` bytes: words, numbers, punctuation and brackets, runs of
// whitespace and, with the given chance per piece, a base64-like blob of 40 to 400 bytes.
inline std::string random_text(uint32_t seed, size_t len, double blob_chance = 0.05) {
    std::mt19937 rng(seed);
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const std::vector<std::string> words = {"alpha", "beta", "GET", "user_id", "fooBar", "Xml", "ok",
                                                   "error", "connect", "port", "=", ",", ":", "(", ")", "[", "]"};
    std::uniform_real_distribution<double> chance(0, 1);
    std::string out;
    while (out.size() < len) {
        const double c = chance(rng);
        if (c < blob_chance) {
            const size_t n = 40 + rng() % 361;
            for (size_t i = 0; i < n; ++i) out += alphabet[rng() % alphabet.size()];
        } else if (c < 0.4) {
            out += std::to_string(rng() % 100000);
        } else {
            out += words[rng() % words.size()];
        }
        const uint32_t sep = rng() % 10;
        out += sep < 6 ? " " : sep < 8 ? "\n" : sep < 9 ? "\t" : "";
    }
    return out;
}

// Patterns with four to eight names that read no register: the single pass refuses each for its
// registers alone, and its copy without bindings runs there. Bounded and unbounded, literal-led and
// led by a kind, anchored at a line start.
inline const std::vector<std::string>& many_named_patterns() {
    static const std::vector<std::string> named = {
        R"(("took" | "for"):w (\R:d | \{quantity}:q | \N:n ("ms" | "s"):u))",
        R"((\W:a) ("=":b) (\N:c) (\W:d)? (\N:e)?)",
        R"(("from":a) (\I:b) ("port":c) (\N:d) (\W:e)? (\W:f)?)",
        R"((\W:a) (\W:b) (\W:c) (\W:d) (\W:e) (\W:f) (\W:g) (\W:h))",
        R"(^ (\W:a) (\W:b) (\N:c) (":":d) (\N:e))",
        R"(("user":a) (\W:b) .*? (\I:c) (\N:d))",
        R"((\W:a)+ ("=":b) (\N:c) (\W:d))",
    };
    return named;
}

}  // namespace fixtures
