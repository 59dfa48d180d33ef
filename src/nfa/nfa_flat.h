// The straight-line form of a program: a fixed sequence of one-token atoms, some bound to a
// register. Its matches can be read back off their bytes without a lex, which lets the capture
// pass resolve registers of such patterns cheaply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "nfa/nfa_program.h"
#include "engine/result.h"

namespace vesk::nfa {

struct FlatShape {
    struct Step {
        ast::Atom atom;
        std::optional<size_t> reg;  // the place among the program's sorted names
    };
    std::vector<Step> steps;
    size_t registers = 0;

    // The whole-match span and one span per register (unset ones (0, 0)), read straight off the
    // span's bytes; none when an atom is neither a word kind nor a plain literal, or the bytes
    // do not fit.
    std::optional<std::vector<engine::Span>> regs_from_bytes(std::string_view input, uint32_t start,
                                                             uint32_t end) const;
    // Whether `regs_from_bytes` reads a match of the program without any lex but where the bytes
    // are unusual (a word outside ASCII, whitespace outside the ASCII blanks): one atom, or exact
    // literals around at most one other atom. A capture pass after the spans then lexes nothing.
    bool reads_every_match() const;
};

// The form of a program that reads no register and is Save(0), then atoms each alone or between
// the two saves of one register, then Save(1) and Match; none for any other program.
std::optional<FlatShape> flat_shape(const Program& program);

// A line anchor (`^`, `$`) or a look at one standing between a flat shape's atoms: read on
// significant token `at`, the one the next atom takes (past the last atom, the token after the
// match), as the single pass reads it there. With no token there it fails, and its look
// negated holds.
struct LineCheck {
    size_t at = 0;
    bool line_end = false;  // `$`; else `^`
    bool negated = false;
};

// A flat shape with the line checks among its atoms: the anchored attempt is the atoms' test and
// then each check on its token, with no thread lists.
struct CheckedFlatShape {
    FlatShape flat;
    std::vector<LineCheck> checks;
};

// The form of a program that would be a flat shape without the line anchors and looks standing
// between its atoms (not inside a register); none for any other program, or one with no check.
std::optional<CheckedFlatShape> checked_flat_shape(const Program& program);

}  // namespace vesk::nfa
