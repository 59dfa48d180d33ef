// Cheap tests over an input's raw bytes that spare the engines work that cannot pay off: the
// literals every match needs, the guard literals an input lacks, and a Bloom filter over the
// input's distinct 4-byte windows for callers that ask about many literals.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lang/ast.h"
#include "token/token.h"

namespace vesk::prefilter {

using LiteralList = std::vector<std::string>;
// The guard literals an input lacks.
using AbsentSet = std::unordered_set<std::string>;

// Literals that must occur somewhere in an input for a match to exist.
void collect_required_literals(const ast::Pattern& pattern, LiteralList& out);
// Literals that lie inside every match's own span.
void collect_contained_literals(const ast::Pattern& pattern, LiteralList& out);
// The literals of guard nodes, negated or not.
void collect_guard_literals(const ast::Pattern& pattern, LiteralList& out);
// Drops every repeat of an earlier entry, keeping first-seen order, in time linear in the list (a
// 100,000-branch word list or item sequence yields that many literals).
void drop_repeats(LiteralList& literals);

// What a filter answers: false only when the input cannot contain the needle.
struct Membership {
    virtual ~Membership() = default;
    virtual bool might_contain(std::string_view needle) const = 0;
};

struct BloomFilter final : Membership {
    std::vector<uint64_t> words;
    uint64_t bits = 64;  // a power of two, at least 64
    uint32_t probes = 7;

    // 10 bits per distinct 4-byte window of the input, rounded up to a power of two.
    static BloomFilter build(std::string_view input);
    bool might_contain(std::string_view needle) const override;
};

// What a pattern needs of any input it matches, read from the tree once: the literals every match
// needs, and for a pattern that is one bare Mac, HashDigest, Base64, Uuid or Ip atom that kind.
struct RequiredTest {
    LiteralList literals;
    // Needles of literals compared without case that every match needs, in lower case, for a
    // search folding ASCII letters; the ones without letters are in `literals`.
    LiteralList folded;
    std::optional<token::KindTag> bare_kind;

    static RequiredTest of(const ast::Pattern& pattern);
    // True when no match can exist in the input: a required literal (or folded needle) is missing, or the bare
    // kind finds no byte run long enough (for Ip, none of the bytes an address needs).
    bool absent_in(std::string_view input, const BloomFilter* filter) const;
    // The bare kind's part alone: true when it finds no byte run long enough.
    bool kind_absent_in(std::string_view input) const;
};

// True when no match of the pattern can exist in the input: a required literal is missing, or a
// pattern that is one bare Mac, HashDigest, Base64, Uuid or Ip atom finds no byte run long enough.
bool requires_absent_with(const ast::Pattern& pattern, std::string_view input, const BloomFilter* filter);

// The pattern's guard literals the input does not contain.
AbsentSet absent_guard_literals(const ast::Pattern& pattern, std::string_view input);
// The same for guard literals collected once from the pattern.
AbsentSet absent_of(std::span<const std::string> guards, std::string_view input);

}  // namespace vesk::prefilter
