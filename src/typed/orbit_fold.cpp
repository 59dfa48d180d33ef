#include "typed/orbit_fold.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/unicode.h"
#include "base/utf8.h"

namespace vesk::orbit {

namespace {

constexpr char32_t kCapitalSigma = 0x03A3;

// The mappings of 256 consecutive code points: entry i is bytes[offsets[i], offsets[i + 1]).
struct Block {
    std::string bytes;
    std::array<uint32_t, 257> offsets{};
    std::bitset<256> slow;  // the mapping depends on context: take the whole-text road
};

using MapOne = std::string (*)(char32_t cp, bool& slow);

// Marks removed before lower-casing. Every character with a non-zero combining class is a mark,
// so the canonical reordering of NFKD never moves a character that survives; the decomposition
// of a text is therefore the concatenation of its characters' decompositions.
std::string strip_marks(std::string_view text, bool& has_sigma) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decode_one_lossy(text, i);
        if (d.cp == kCapitalSigma) has_sigma = true;
        if (!unicode::is_mark(d.cp)) out.append(text, i, d.len);
        i += d.len;
    }
    return out;
}

std::string fold_one(char32_t cp, bool& slow) {
    bool sigma = false;
    std::string stripped = strip_marks(unicode::nfkd(utf8::encode(cp)), sigma);
    slow = sigma;
    return unicode::to_lower_full(stripped);
}

std::string lower_one(char32_t cp, bool& slow) {
    slow = cp == kCapitalSigma;
    return unicode::to_lower_full(utf8::encode(cp));
}

class Table {
public:
    explicit Table(MapOne map) : map_(map) {}

    const Block& block(char32_t cp) {
        const size_t index = cp >> 8;
        if (const Block* b = blocks_[index].load(std::memory_order_acquire)) return *b;
        std::lock_guard<std::mutex> lock(mutex_);
        if (const Block* b = blocks_[index].load(std::memory_order_acquire)) return *b;
        auto fresh = std::make_unique<Block>();
        for (uint32_t i = 0; i < 256; ++i) {
            fresh->offsets[i] = static_cast<uint32_t>(fresh->bytes.size());
            const char32_t c = static_cast<char32_t>((index << 8) | i);
            if (c >= 0xD800 && c <= 0xDFFF) continue;  // never decoded from valid UTF-8
            bool slow = false;
            fresh->bytes += map_(c, slow);
            fresh->slow[i] = slow;
        }
        fresh->offsets[256] = static_cast<uint32_t>(fresh->bytes.size());
        owned_[index] = std::move(fresh);
        blocks_[index].store(owned_[index].get(), std::memory_order_release);
        return *owned_[index];
    }

private:
    MapOne map_;
    std::mutex mutex_;
    std::array<std::atomic<const Block*>, 256> blocks_{};
    std::array<std::unique_ptr<Block>, 256> owned_{};
};

Table& fold_table() {
    static Table table(&fold_one);
    return table;
}

Table& lower_table() {
    static Table table(&lower_one);
    return table;
}

// Maps the text through the table; false when a character needs the whole-text road. An invalid
// subpart decodes as U+FFFD, which maps to itself, so raw bytes need no decoding pass first.
bool map_text(std::string_view text, Table& table, std::string& out) {
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        // ASCII runs are copied whole and lower-cased in place.
        size_t j = i;
        while (j < n && static_cast<unsigned char>(text[j]) < 0x80) ++j;
        if (j > i) {
            const size_t from = out.size();
            out.append(text, i, j - i);
            for (size_t k = from; k < out.size(); ++k) {
                if (out[k] >= 'A' && out[k] <= 'Z') out[k] = static_cast<char>(out[k] + 32);
            }
            i = j;
            if (i == n) break;
        }
        // Well-formed two- and three-byte sequences are decoded here; anything else goes to the
        // lossy decoder.
        const unsigned char b0 = static_cast<unsigned char>(text[i]);
        char32_t cp;
        size_t len;
        if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < n && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            cp = (char32_t{b0} & 0x1F) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
            len = 2;
        } else {
            const utf8::Decoded d = utf8::decode_one_lossy(text, i);
            cp = d.cp;
            len = d.len;
        }
        if (cp > 0xFFFF) return false;
        const Block& block = table.block(cp);
        const size_t k = cp & 0xFF;
        if (block.slow[k]) return false;
        out.append(block.bytes, block.offsets[k], block.offsets[k + 1] - block.offsets[k]);
        i += len;
    }
    return true;
}

}  // namespace

std::string fold_text_slow(std::string_view text) {
    bool sigma = false;
    return unicode::to_lower_full(strip_marks(unicode::nfkd(utf8::decode_lossy(text)), sigma));
}

std::string lower_text_slow(std::string_view text) { return unicode::to_lower_full(utf8::decode_lossy(text)); }

std::string fold_text(std::string_view text) {
    std::string out;
    if (map_text(text, fold_table(), out)) return out;
    return fold_text_slow(text);
}

namespace {

std::optional<std::string> ascii_lowered(std::string_view literal, bool k_allowed) {
    std::string out(literal);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) return std::nullopt;
        if (b >= 'A' && b <= 'Z') c = static_cast<char>(b | 0x20);
        if (c == 'k' && !k_allowed) return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<std::string> case_search_needle(std::string_view literal) { return ascii_lowered(literal, false); }

std::optional<std::string> case_search_needle_unless_kelvin(std::string_view literal) {
    return ascii_lowered(literal, true);
}

std::string lower_text(std::string_view text) {
    std::string out;
    if (map_text(text, lower_table(), out)) return out;
    return lower_text_slow(text);
}

}  // namespace vesk::orbit
