// Readings of decoded payloads for clause evaluation: entropy, period and texture, and the
// sub-pattern test.
#include <atomic>
#include <charconv>
#include <cmath>

#include "base/panic.h"
#include "typed/eval.h"

namespace vesk::typed {

// Sums -p·log2(p) over the byte values present. "aabb" has two values with p = 0.5, each adding
// 0.5, which makes 1 bit. The result lies between 0 and 8.
Decimal entropy_bits(std::string_view bytes) {
    double bits = 0.0;
    if (!bytes.empty()) {
        size_t counts[256] = {};
        for (unsigned char b : bytes) ++counts[b];
        const double n = static_cast<double>(bytes.size());
        for (size_t v = 0; v < 256; ++v) {
            // An absent value would give 0 times minus infinity, which is NaN and would spoil the
            // sum.
            if (counts[v] == 0) continue;
            const double p = static_cast<double>(counts[v]) / n;
            bits -= p * std::log2(p);
        }
    }
    // Read back through its shortest text, so the value compares as the decimal a user would write.
    char buf[400];
    // The fixed format keeps an exponent out of the text that is parsed next.
    const auto r = std::to_chars(buf, buf + sizeof buf, bits, std::chars_format::fixed);
    auto d = Decimal::parse(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    if (!d) fatal("an entropy renders as a decimal");
    return std::move(*d);
}

// For "abababab" the deviations are ±0.5 and the energy is 2. Lag 2 sums to 1.5, a correlation of
// 0.75, and lag 4 gives 0.5, so the answer is 2.
uint32_t byte_period(std::string_view bytes) {
    const size_t n = bytes.size();
    if (n < 4) return 0;
    float sum = 0.0f;
    for (unsigned char b : bytes) sum += static_cast<float>(b);
    const float mean = sum / static_cast<float>(n);
    std::vector<float> x(n);
    float energy = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        x[i] = static_cast<float>(static_cast<unsigned char>(bytes[i])) - mean;
        energy += x[i] * x[i];
    }
    // Equal bytes leave no energy to divide by.
    if (!(energy > 1.1920929e-7f)) return 0;
    size_t best_lag = 0;
    float best = 0.0f;
    for (size_t k = 2; k <= n / 2; ++k) {
        float acc = 0.0f;
        for (size_t i = 0; i + k < n; ++i) acc += x[i] * x[i + k];
        const float corr = acc / energy;
        // The strict comparison keeps the smaller lag on a tie.
        if (corr > best) {
            best = corr;
            best_lag = k;
        }
    }
    return best >= 0.2f ? static_cast<uint32_t>(best_lag) : 0;
}

// The first rule that fits wins. Only the "data" test uses raw readings; the later ones use shares
// of the total.
std::string_view texture_name(const TextureReadings& r) {
    if (r.other > 0.3f || r.entropy > 0.85f) return "data";
    // The small constant avoids a division by zero when all shares are 0.
    const float total = r.digits + r.letters + r.space + r.symbols + r.other + 0.000001f;
    const float l = r.letters / total, s = r.symbols / total, d = r.digits / total;
    if (l > 0.55f && s < 0.12f) return "prose";
    if (s > 0.2f && l > 0.12f) return "code";
    if (s > 0.12f && d > 0.1f) return "math";
    return "mixed";
}

namespace {

// Constant initialisation means no later static initialiser can overwrite an installed pointer.
constinit std::atomic<SubPatternSearch> installed_search{nullptr};
constinit std::atomic<TextureReader> installed_texture{nullptr};

}  // namespace

void install_texture_reader(TextureReader reader) { installed_texture.store(reader, std::memory_order_relaxed); }

std::optional<TextureReadings> texture_readings(std::string_view bytes) {
    const TextureReader reader = installed_texture.load(std::memory_order_relaxed);
    if (reader == nullptr) return std::nullopt;
    return reader(bytes);
}

void install_sub_pattern_search(SubPatternSearch search) { installed_search.store(search, std::memory_order_relaxed); }

std::optional<bool> sub_pattern_found(const SubRef& sub, std::string_view bytes) {
    // A compiled search takes precedence, and the installed one is not consulted then.
    if (sub.search) return sub.search->found(bytes);
    const SubPatternSearch search = installed_search.load(std::memory_order_relaxed);
    if (!sub.pattern || search == nullptr) return std::nullopt;
    return search(*sub.pattern, bytes);
}

}  // namespace vesk::typed
