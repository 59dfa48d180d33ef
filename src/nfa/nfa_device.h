// The device form of a single-pass program and the analyses that decide whether a program has
// one: which instructions a thread reaches without reading a token, whether register reads look
// back a fixed distance, and whether the longest accepted run from a token is always the match
// the single-pass engine prefers there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "nfa/nfa_program.h"
#include "typed/orbit.h"

namespace vesk::nfa {

// The device form holds at most this many states, one per instruction: each set is one word.
inline constexpr size_t DEVICE_STATES = 64;

// The kind code a device state takes to mean "any token".
inline constexpr uint32_t ANY_KIND = 4294967295u;

// A bit-parallel automaton over token kind codes, one state per instruction of the program it
// was built from. Sets are masks over the states; `start` and every `next` hold only states that
// read a token or accept.
struct GpuNfa {
    std::vector<uint32_t> kind;  // per state: the code a token must have, ANY_KIND, 0 when it reads none
    std::vector<uint64_t> next;  // per state: the states after reading a token, 0 when it reads none
    std::vector<uint32_t> consumes;  // per state: 1 when it reads a token
    uint64_t start = 0;
    uint64_t accept = 0;
    size_t states = 0;
};

// The Atom and Match instructions reachable from `origin` through Split, Jmp and Save, the
// origin included; Guard and Assert end a path. Defined for programs of at most 64 instructions;
// an origin past the end reaches nothing.
uint64_t epsilon_closure(std::span<const Inst> insts, size_t origin);

struct BindOffsets {
    // Per instruction: for a register read, how many tokens back (1..64) the register's one
    // token lies; 0 elsewhere.
    std::vector<int32_t> offsets;
    // The orbit group every literal and register read shares; none when there are neither.
    std::optional<orbit::OrbitGroup> group;
};

// The offsets when every register read of the program looks back a fixed number of tokens at a
// register bound to exactly one token on every path, and every text comparison shares one orbit
// group; none otherwise.
std::optional<BindOffsets> fixed_bind_offsets(const Program& program);

// Whether, from any token, the longest run the program accepts is the match the single-pass
// engine prefers there, whatever the input. Holds when every Split's two arms can never both read
// the same next token and the preferred arm cannot accept without reading one: the program then
// follows one path per input, and its preferred match ends at that path's last accepting
// position. Only Kind and Any atoms are understood; any other atom makes the answer no.
bool longest_run_is_preferred(const Program& program);

}  // namespace vesk::nfa
