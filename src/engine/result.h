// What every scan reports: byte spans, the registers of one match, and the match itself.
// They are plain values; only a register array of three or more spans and the name list are
// shared, by reference count, between the matches of one scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::engine {

struct Span {
    uint32_t start = 0;
    uint32_t end = 0;  // exclusive

    size_t start_word() const { return start; }
    bool empty() const { return start >= end; }
    bool operator==(const Span&) const = default;
};
static_assert(sizeof(Span) == 8, "a span is two offsets and is copied by value");

// The register spans of one match: nothing recorded, up to two inline, or a shared array that
// is copied before any change while another match still holds it.
struct Regs {
    struct None {};
    struct Inline {
        uint8_t count = 0;  // 0..2
        Span slots[2] = {};
    };
    struct Shared {
        std::shared_ptr<Span[]> spans;
        size_t len = 0;
    };
    std::variant<None, Inline, Shared> v;

    static Regs none() { return Regs{None{}}; }
    static Regs inline_of(std::span<const Span> spans);
    static Regs shared_of(std::span<const Span> spans);

    bool is_none() const { return v.index() == 0; }
    bool is_inline() const { return v.index() == 1; }
    bool is_shared() const { return v.index() == 2; }

    // The register spans, read-only: empty for None, the first count slots for Inline.
    std::span<const Span> as_slice() const;
    // Write access; a shared array is made private to this holder first.
    std::span<Span> as_mut_slice();
};

using Names = std::shared_ptr<const std::vector<std::string>>;
using RegisterLists = std::vector<std::pair<size_t, std::vector<Span>>>;

struct Match {
    Regs regs;
    size_t start = 0;
    size_t end = 0;
    Names names;  // null: absent
    std::optional<RegisterLists> lists;

    // The match moved `by` bytes later, registers and lists included.
    Match shifted(size_t by) &&;
};

inline constexpr const char* SHIFT_WINDOW_MSG = "a window begins within the widest offset a span holds";
inline constexpr const char* SHIFT_REGISTER_MSG = "a register ends within the widest offset a span holds";
inline constexpr const char* SOLE_HOLDER_MSG = "no other holder remains";

}  // namespace vesk::engine
