// libFuzzer target for the pattern parser and the byte-pattern parser and matcher. Not part of the
// normal build; tests/fuzz/run.sh builds it with clang and runs it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lang/bytepat.h"
#include "lang/parser.h"
#include "shapes/custom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // No shape set and no library: the parser's own floors alone.
    auto tree = vesk::parser::parse(text, vesk::typed::Names{});
    if (!tree && tree.error().pos > size) __builtin_trap();
    if (tree) {
        // Copies and comparisons walk the whole tree.
        vesk::ast::Pattern copy = tree.value();
        if (!(copy == tree.value())) __builtin_trap();
    }
    auto pat = vesk::bytepat::parse(text);
    if (pat) {
        // Match the pattern against its own text in both forms where both apply.
        const std::string_view window = text.substr(0, 127);
        const auto ends = vesk::bytepat::reach(pat.value(), window, {0});
        const auto mask = vesk::bytepat::reach_bits(pat.value(), window, 1);
        for (uint32_t e : ends)
            if (!((mask >> e) & 1)) __builtin_trap();
        vesk::bytepat::Positions ps;
        (void)vesk::bytepat::positions_of(pat.value(), ps);
        (void)pat->max_len();
    }
    return 0;
}
