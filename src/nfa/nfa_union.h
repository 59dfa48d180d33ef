// The union of several single-pass programs: members whose programs begin with the same
// straight-line instructions share them once in a trie, each member's own instructions follow,
// tagged with the member, so that one thread list serves every member and a thread reaching a
// Match knows whose match it is. Each entry is indexed by the kinds and exact texts its opening
// atoms need, so that it is seeded only where one of its members can start. Where several members
// go on with different exact words after one shared step (`\N "a"`, `\N "b"`, ...), that branch
// is one word list: a lookup of the token's text picks the member, rather than a thread per word.
#pragma once

#include <algorithm>
#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nfa/nfa_program.h"
#include "nfa/nfa_sim.h"
#include "nfa/sig_parts.h"
#include "engine/result.h"
#include "token/token.h"

namespace vesk::nfa {

inline constexpr const char* UNION_JUMP_MSG = "a jump never lands in the shared run";
inline constexpr const char* UNION_MEMBERS_MSG = "a union holds fewer than four billion members";
inline constexpr const char* UNION_ENTRIES_MSG = "fewer entries than members";

// The bit of a text in `Union::literal_heads`.
inline size_t literal_head(std::string_view text) {
    return (std::min<size_t>(text.size(), 63) << 8) | static_cast<unsigned char>(text.empty() ? 0 : text[0]);
}

// Heterogeneous lookup by a token's text, without making a string per position.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// A branch of at least this many exact words becomes a word list; fewer stay a chain of Splits.
inline constexpr size_t WORD_LIST_FROM = 4;

// The words of a branch, each with the instruction a thread goes on at once its word is read.
struct WordList {
    std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> next;
};

struct Union {
    // Register names empty; slots the largest among the members; never reads registers.
    Program program;
    // The member an instruction belongs to; none for shared instructions.
    std::vector<std::optional<uint32_t>> owners;
    // The start (a Save of slot 0) of each entry.
    std::vector<size_t> entries;
    // Per entry: the Atom instructions reachable from its start without consuming a token.
    std::vector<std::vector<size_t>> openings;
    // Entries seeded at every position.
    std::vector<uint32_t> always;
    // Entries whose opening atoms need a kind (by kind code) or an exact token text.
    std::unordered_map<uint32_t, std::vector<uint32_t>> by_kind;
    std::unordered_map<std::string, std::vector<uint32_t>, TextHash, std::equal_to<>> by_literal;
    // Per kind code, its entries in `by_kind` (empty when none): a run looks a kind up per token.
    std::vector<std::vector<uint32_t>> kind_entries;
    // One bit per (length up to 63, first byte) of the texts in `by_literal`: most tokens begin
    // no literal, and a run then skips hashing their text.
    std::array<uint64_t, 64 * 256 / 64> literal_heads{};
    // The branches laid out as word lists; per instruction, 1 + the index of the word list it
    // stands for (an Atom instruction, so that threads wait on it for a token), else 0.
    std::vector<WordList> word_lists;
    std::vector<uint32_t> word_list_at;
    uint32_t members = 0;
};

// One node of the prefix tree of the members' programs; the root's `inst` is never emitted.
struct Trie {
    std::vector<Trie> children;
    std::vector<uint32_t> ends;  // members whose own run follows this node
    Inst inst;
};

// What of a member's program the trie does not cover: its own run from index `from` on.
struct Rest {
    size_t from = 1;
    std::vector<Inst> insts;
};

// Whether two straight-line instructions are the same step: same variant and equal payload.
bool same_step(const Inst& a, const Inst& b);

// Lays the node and everything below it out as instructions, each with one owner entry. With
// `words`, a branch of at least WORD_LIST_FROM exact words is laid out as one word list there:
// (instruction, list) pairs go to `at`.
struct WordListsOut {
    std::vector<WordList> lists;
    std::vector<std::pair<size_t, uint32_t>> at;
};
void emit_trie(const Trie& node, std::vector<Inst>& insts, std::vector<std::optional<uint32_t>>& owners,
               std::span<const Rest> rests, WordListsOut* words = nullptr);
// Appends member m's own run, its jumps relocated into it.
void emit_rest(uint32_t m, std::vector<Inst>& insts, std::vector<std::optional<uint32_t>>& owners,
               std::span<const Rest> rests);

// The union of runnable programs that read no register and consume a token before any Match, in
// member order (member i is union member i). `word_lists` off lays every branch out as a chain of
// Splits: the plain road word lists are checked against.
Union build_union(std::span<const Program* const> programs, bool word_lists = true);

// One run of the union over a lex of the input, its attempts seeded from token `first` on (the
// tokens before it are still the input's: an anchor on the input's start holds only at its first
// token): per wanted union member, in the order given, the byte span of its first match
// (leftmost, then as its own program prefers), or none. `absent` holds guard literals the input lacks; the typed clauses of every
// member read `clock`, the reading of the call.
std::vector<std::optional<engine::Span>> union_first_spans(const Union& u, typed::ClockReading clock,
                                                           std::span<const uint32_t> wanted, std::string_view bytes,
                                                           std::span<const token::Token> tokens, size_t first,
                                                           const AbsentLiterals& absent);
// The same over the significant parts of a parallel lex, from significant index 0.
std::vector<std::optional<engine::Span>> union_first_spans(const Union& u, typed::ClockReading clock,
                                                           std::span<const uint32_t> wanted, std::string_view bytes,
                                                           const Parts& parts, const AbsentLiterals& absent);

}  // namespace vesk::nfa
