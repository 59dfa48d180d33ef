// The single-pass program: a flat list of seven instruction kinds that the simulation runs over
// significant tokens, the compiler that lowers a syntax tree into it, and the small analyses of
// trees and programs that the scan drivers, the routes and the pattern sets ask.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lang/nfa_analysis.h"
#include "lang/ast.h"

namespace vesk::nfa {

struct Inst {
    struct Atom {
        ast::Atom atom;
    };
    // Continue at x and at y; x is preferred.
    struct Split {
        size_t x = 0;
        size_t y = 0;
    };
    struct Jmp {
        size_t to = 0;
    };
    struct Save {
        size_t slot = 0;
    };
    // The literal occurs (negated: does not occur) from the current token on.
    struct Guard {
        std::string literal;
        bool negated = false;
    };
    // The anchor holds at the upcoming token (negated: it does not, or no token comes).
    struct Assert {
        ast::AnchorKind kind;
        bool negated = false;
    };
    struct Match {};

    std::variant<Atom, Split, Jmp, Save, Guard, Assert, Match> v;

    // The kind by name, for loops that dispatch on it without testing alternatives one by one.
    enum class Op : uint8_t { Atom, Split, Jmp, Save, Guard, Assert, Match };
    Op op() const { return static_cast<Op>(v.index()); }
};

// Each opcode names the variant alternative at its position.
template <Inst::Op op, class T>
inline constexpr bool names_alternative =
    std::is_same_v<std::variant_alternative_t<static_cast<size_t>(op), decltype(Inst::v)>, T>;
static_assert(names_alternative<Inst::Op::Atom, Inst::Atom> && names_alternative<Inst::Op::Split, Inst::Split> &&
              names_alternative<Inst::Op::Jmp, Inst::Jmp> && names_alternative<Inst::Op::Save, Inst::Save> &&
              names_alternative<Inst::Op::Guard, Inst::Guard> && names_alternative<Inst::Op::Assert, Inst::Assert> &&
              names_alternative<Inst::Op::Match, Inst::Match> && std::variant_size_v<decltype(Inst::v)> == 7);

// A runnable program has at most this many register slots (three named registers).
inline constexpr size_t MAX_SLOTS = 8;

// The most instruction memory a program may take: a counted repeat is unrolled into one copy per
// repetition, so `\N{10000000}` would be a gigabyte for a five-byte input. A larger program is
// not built and the set engine, which counts repetitions instead, answers the same. 16 MiB is
// about 123,000 instructions (a 30,000-word alternation takes 90,000); no program under it is
// refused. A program is compiled for every scan, and past this size the compile alone costs more
// than the set engine's whole answer over a short input.
inline constexpr size_t MAX_PROGRAM_BYTES = size_t{16} << 20;

// The number of instructions the compiler would emit for the tree (saturating), without
// emitting them.
size_t program_length(const ast::Pattern& pattern);

// An alternation of literal tokens as compiled: the Split at `head` begins its chain and
// `atoms[j]` is the Atom instruction of branch j. A thread reaching the head needs only the
// branches whose literal accepts the token at hand, which the word list names with one lookup.
struct WordJump {
    size_t head = 0;
    std::shared_ptr<const ast::WordList> words;
    std::vector<size_t> atoms;
};

struct Program {
    std::vector<Inst> insts;  // instruction 0 is the entry
    std::shared_ptr<const std::vector<std::string>> names;  // sorted by bytes
    size_t slots = 2;  // 2 x names + 2
    std::map<std::string, size_t, std::less<>> name_slots;  // name -> first slot
    bool reads_registers = false;
    // Bit s set: some atom reads the register whose first slot is s. Only those registers can
    // change what a thread may still match.
    uint32_t read_slots = 0;
    // Bit s set: every atom that reads the register at slot s asks for its bytes to equal a
    // token's, or to lie within `bounded_slack` edits of it (no orbit group). Such a register
    // whose text has grown longer than any token plus the slack fails every read from then on,
    // until it is bound afresh: threads that differ only in such texts have one future.
    uint32_t bounded_slots = 0;
    size_t bounded_slack = 0;
    // Per instruction (empty when `bounded_slots` is 0): bit s set when every way from it to a
    // Match passes an atom that needs the register at slot s to read as equal, before any save
    // binds that register afresh. A thread there whose register fails every read can never match.
    std::vector<uint32_t> must_read;
    // The Atom instructions a match can begin with (`opening_counters`), kept so that an attempt
    // with no thread alive skips the tokens none of them accepts; none: seed at every position.
    std::optional<std::vector<size_t>> opening;

    // A loop over a body that can match empty (`repeats_a_nullable_body`, or a count with room
    // for an empty pass and more, `counts_a_nullable_body`): compiled, not run.
    bool loops_on_empty = false;
    // Holds \K: a match's reported start may lie past the position its attempt began at.
    bool resets_start = false;
    // Per instruction, the fewest tokens a thread there must still take to reach Match
    // (`tokens_to_match`). A thread with fewer tokens left can never match, and a start with fewer
    // left than the entry's figure is not seeded: `.{100000}` over 50,000 words would otherwise
    // carry a thread per start through every step, quadratic in the input.
    std::vector<uint32_t> to_match;
    // Per instruction: at the first Atom of a run of at least `MIN_ATOM_RUN` copies of one atom
    // laid out one after another (a count over a one-token atom) that no instruction enters past
    // its first, the run's length; 0 elsewhere. Empty where the program has no such run. A program
    // that reads no register steps the threads waiting in such a run together (`RunBlock`).
    std::vector<uint32_t> run_len;

    // The compiled word lists, ascending by head; a program built otherwise has none and walks
    // every chain.
    std::vector<WordJump> word_jumps;
    // The opening atoms split for the skip over tokens no match can begin at: the word lists all
    // of whose branches open a match (each tested with one lookup) and the other opening atoms.
    // Empty when `opening` holds no whole word list; the skip then tests `opening` atom by atom.
    std::vector<size_t> opening_words;  // indexes into word_jumps
    std::vector<size_t> opening_rest;
    // Set when every opening atom takes only tokens of some kinds (a kind, a typed comparison on
    // one, or a class that is a plain union of kinds) and no word list opens a match: the skip over
    // tokens no match can begin at then tests the token's kind code in `opening_codes` instead of
    // each atom in turn (a quantity class holds twenty kinds); the attempt tests the atom itself.
    bool opening_by_codes = false;
    std::bitset<token::KIND_CODE_COUNT> opening_codes;
    const WordJump* word_jump_at(size_t pc) const {
        const auto it = std::lower_bound(word_jumps.begin(), word_jumps.end(), pc,
                                         [](const WordJump& w, size_t at) { return w.head < at; });
        return it != word_jumps.end() && it->head == pc ? &*it : nullptr;
    }

    // Whether the single-pass engine runs it: at most eight slots, and no loop whose empty pass
    // it would misplace.
    bool runnable() const { return slots <= MAX_SLOTS && !loops_on_empty; }
};

// The compiler's state while it walks one tree.
struct Compiler {
    std::vector<Inst> insts;
    std::map<std::string, size_t, std::less<>> name_slots;
    // Names of the binds that enclose the node being emitted, outermost first.
    std::vector<std::string_view> open_binds;
    std::vector<WordJump> word_jumps;

    void emit(const ast::Pattern& p);
    void emit_here(const ast::Pattern& p);
    // The first instruction of each alternative.
    std::vector<size_t> emit_alt(const std::vector<ast::Pattern>& items);
    void emit_star(const ast::Pattern& child, bool lazy);
    void emit_plus(const ast::Pattern& child, bool lazy);
    void emit_repeat(const ast::Pattern::Repeat& r);

    size_t push(Inst inst);
    size_t here() const { return insts.size(); }
    void set_split(size_t at, size_t x, size_t y) { insts[at].v = Inst::Split{x, y}; }
};

inline constexpr const char* EDIT_GROUP_UNREACHABLE =
    "internal error: entered unreachable code: an edit-distance group routes to the set engine";
inline constexpr const char* UNREACHABLE = "internal error: entered unreachable code";

// The shortest run of one atom whose threads are stepped together (`Program::run_len`).
inline constexpr size_t MIN_ATOM_RUN = 4;

// `Program::run_len` of a program's instructions and word lists.
std::vector<uint32_t> atom_runs(std::span<const Inst> insts, std::span<const WordJump> word_jumps);

// Marks an instruction from which no Match can be reached, in `tokens_to_match`.
inline constexpr uint32_t NO_MATCH_AHEAD = UINT32_MAX;

// For each instruction, the fewest Atom steps on a way from it to a Match (saturating below
// NO_MATCH_AHEAD), or NO_MATCH_AHEAD where no way reaches one.
std::vector<uint32_t> tokens_to_match(std::span<const Inst> insts);

// `Program::must_read` of a program's instructions: `reads(pc)` gives the bits of the registers
// the Atom at pc needs to read as equal, `all` the bits followed.
std::vector<uint32_t> registers_read_ahead(std::span<const Inst> insts, uint32_t all,
                                           const std::function<uint32_t(size_t)>& reads);

// The program of a pattern, or none when the single-pass engine refuses it. Callers check
// `runnable()` before they run it. `admit_spectral` is set only for the device's program.
std::optional<Program> compile_unless(const ast::Pattern& pattern, bool admit_spectral);

// The program when the engine takes the pattern and can run it; none otherwise.
std::optional<Program> compile_runnable(const ast::Pattern& pattern);

// How many times `compile_unless` ran in this process, on any thread. A call over a pattern
// compiled once compiles nothing: tests read this before and after calls to see that it holds.
uint64_t compiles_so_far();

// Whether the pattern can match without consuming a token.
bool nullable(const ast::Pattern& pattern);

// The kind of the pattern's single open-ended repetition of one kind, with the bounded length of
// everything else.
std::optional<std::pair<token::TokenKind, size_t>> open_repeat_kind(const ast::Pattern& pattern);

// The Atom instructions a match can begin with; none when the program reads registers, can
// match without consuming a token, or has no atom.
std::optional<std::vector<size_t>> opening_counters(const Program& program);
std::optional<std::vector<const ast::Atom*>> opening_atoms(const Program& program);
// What a byte search looks for to find every token an opening literal matches: its text, or
// under Case its lower-case form found with ASCII letters folded.
struct OpeningLiteral {
    std::string needle;
    bool folded = false;
    bool operator==(const OpeningLiteral&) const = default;
};
// One per opening atom when every one is a non-empty literal under the identity group, or under
// Case with a text such a folded search can find (`orbit::case_search_needle`).
std::optional<std::vector<OpeningLiteral>> opening_needles(const std::vector<const ast::Atom*>& atoms);
// The literal texts when every opening atom is a non-empty literal under the identity group.
std::optional<std::vector<std::string>> opening_literals(const std::vector<const ast::Atom*>& atoms);

}  // namespace vesk::nfa
