// A pattern set: several compiled patterns asked together over one input. Each question climbs
// the set's own rungs (the literal index, then the members' own rungs short of a whole lex, then
// the set's windows, the union program and the shared lex) and sends a member the set cannot
// serve up its own whole ladder. Members that their routes decide cost no lex; the rest share one
// lex of the input, and those whose single-pass programs start cleanly run fused in one union
// program (built once per set, on first use).
// The set is immutable once built: every request is a free function over it, so one set serves
// any number of threads, and a streaming scan calls the same functions over its retained bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "accel/literal_index.h"
#include "accel/prefilter.h"
#include "nfa/nfa_program.h"
#include "nfa/nfa_union.h"
#include "engine/result.h"
#include "scan/compiled.h"
#include "prefilter/literal_windows.h"
#include "shapes/custom.h"

namespace vesk::pattern_set {

inline constexpr const char* SET_SIZE_MSG = "a set holds fewer than four billion patterns";

// How a member runs over the set's shared lex once its own rungs short of a whole lex declined:
// inside the union, on its own single-pass program, or up its own whole ladder alone (library
// kinds, chained, resetting or whole-input members, and those the single pass refuses).
struct SharedLexRoad {
    enum class Kind : uint8_t { OwnLadder, OwnProgram, InUnion };
    Kind kind = Kind::OwnLadder;
    uint32_t slot = 0;  // InUnion: the member's position in the union
    // The significant tokens a prefix must keep after a match before the match counts.
    size_t bound = 1;
};

// What the set builds once, on the first request that needs it.
struct Together {
    // Per member: its position in the union; none when it cannot run there.
    std::vector<std::optional<uint32_t>> slots;
    std::optional<nfa::Union> fused;
    // How many literals all members require between them (the Bloom filter pays from 1,024 on).
    uint64_t required_literals = 0;
    // Per member: what settling it in windows around its literals needs; none when it cannot be.
    std::vector<std::optional<prefilter::LiteralWindowPlan>> window_plans;
    // Per member: what a request reads of its tree, read once here rather than per call.
    struct MemberFacts {
        // Chained, or it resets its start, reads the stream's end or the whole input: its own ladder.
        bool general = false;
        // The significant tokens a prefix must keep after a match.
        size_t bound = 1;
    };
    std::vector<MemberFacts> facts;
    // Per member: the literals of its guards, collected once for the calls that ask which an
    // input lacks.
    std::vector<prefilter::LiteralList> guards;
    // Per member: the token texts every match opens with; none when its matches open otherwise.
    std::vector<std::optional<std::vector<std::string>>> opening_texts;
    // Per member: its road over the shared lex.
    std::vector<SharedLexRoad> roads;
    // Per member: its matches settle in slabs of a long input (over the plain lex, bounded, reading
    // neither the input's ends nor past their lines), so a whole-input question asks it of one
    // slab at a time.
    std::vector<bool> settles_in_slabs;
    // The settle reach of the members that settle in slabs, the largest; none when none does.
    std::optional<size_t> slab_reach;
    // The largest slab those members' walks take, the least any of them takes.
    size_t largest_slab = SIZE_MAX;
};

// What the members need of an input's literals, gathered from all of them when the set is
// built, so that one search of the input tells which members it rules out. A member is ruled out
// when one of the literals every match needs is missing (its required literals), or when none of
// the words of a word-literal route it holds occurs (exact or with ASCII case folded).
struct LiteralNeeds {
    prefilter::LiteralIndex index;
    struct Needs {
        std::vector<uint32_t> all_of;
        std::vector<std::vector<uint32_t>> any_of;
    };
    std::vector<Needs> members;
    // Per literal id, the members keyed on it: a member keys on the longest of its required
    // literals, else on every word of its shortest word list. A call visits only the members
    // keyed on a literal it found, and those keyed on none.
    std::vector<std::vector<uint32_t>> keyed;
    std::vector<uint32_t> unkeyed;  // ascending
    // Per member: it names a library kind, so it is lexed under the library's shapes.
    std::vector<bool> library;
    // Some member keeps lists of bindings.
    bool lists = false;
};

struct TogetherCell {
    std::once_flag once;
    std::optional<Together> value;
};

using Member = std::shared_ptr<const compiled::CompiledPattern>;

struct PatternSet {
    std::vector<Member> patterns;  // a member's id is its index
    std::vector<std::string> names;  // possibly fewer than the members
    custom::ShapeSet shapes;  // shared by every member
    // Whether the shape set changes the lex (token shapes or pattern kinds, not lets alone).
    bool shaped = false;
    // Per member read under shapes (the set's change the lex, or it names library kinds): the set
    // it lexes under, made once here; members that name no library kind share one. Null for the
    // others.
    std::vector<std::shared_ptr<const custom::ShapeSet>> working;
    std::shared_ptr<TogetherCell> together = std::make_shared<TogetherCell>();
    std::shared_ptr<const LiteralNeeds> needs = std::make_shared<const LiteralNeeds>();
    // Off: no union is built and every member runs on its own.
    bool fuse = true;
    // On: a request over an input builds one 4-gram Bloom filter of it when the members require
    // more than 1,024 literals between them, and asks it before searching for each literal.
    bool bloom = false;
};

// A set of the members (compiled without shapes of their own: the set's shapes serve them all).
PatternSet make(std::vector<Member> members, std::vector<std::string> names, custom::ShapeSet shapes);

// The shapes member i lexes under, made when the set was, for a member read under shapes (the
// set's change the lex, or it names library kinds); a member read otherwise has none to give.
const custom::ShapeSet& working_of(const PatternSet& set, size_t i);
// Member i's name: its own, else its index as decimal text.
std::string name_of(const PatternSet& set, size_t i);

// The union and the counts, built on the first call; later calls read it without locks.
const Together& together(const PatternSet& set);

// The members the input's literals leave possible, ascending: every member of a set whose shapes
// change the lex, else those whose literal needs the input meets.
std::vector<uint32_t> possible(const PatternSet& set, std::string_view input);

// The members a whole-input question asks, ascending: a one-member set's member (its own rungs
// read its literals), else those `possible` leaves and, with the set's Bloom switch on, its
// filter of the input does not rule out.
std::vector<uint32_t> candidates(const PatternSet& set, std::string_view input);

using MemberSpan = std::pair<uint32_t, engine::Span>;
using MemberMatch = std::pair<uint32_t, engine::Match>;

// Every match of every member with its registers, by (start, end, member).
std::vector<MemberMatch> resolved(const PatternSet& set, std::string_view input);

// The matches of `resolved`, held as small as each member allows: a member that binds nothing
// keeps its spans (an entry of 16 bytes a match), the others their whole matches beside them, so
// a scan of millions of matches sorts and copies entries, not records of a hundred bytes each.
struct HeldMatches {
    static constexpr uint32_t BARE = UINT32_MAX;
    struct Entry {
        uint32_t member = 0;
        engine::Span span;
        uint32_t full = BARE;  // the match's place in `full`; BARE for a span alone
    };
    std::vector<Entry> entries;  // by (start, end, member)
    std::vector<engine::Match> full;

    size_t size() const { return entries.size(); }
    // f(member, match) for each match in order until f answers false (then false); a bare span
    // is handed over as a match of its span alone, made on the stack.
    template <class F>
    bool each(F&& f) && {
        for (const Entry& e : entries) {
            engine::Match m;
            if (e.full != BARE) {
                m = std::move(full[e.full]);
            } else {
                m.start = e.span.start;
                m.end = e.span.end;
            }
            if (!f(e.member, std::move(m))) return false;
        }
        return true;
    }
};
HeldMatches resolved_held(const PatternSet& set, std::string_view input);
// The same handed to `take` in parts, each by (start, end, member) and after the last: a slab's
// at a time over a long input (a caller that converts each part as it comes never holds them
// all), else all in one part. `take` stops the call by answering false.
void resolved_in_parts(const PatternSet& set, std::string_view input, const std::function<bool(HeldMatches)>& take);
// The same as bare spans, for callers that resolve registers themselves.
std::vector<MemberSpan> resolved_spans(const PatternSet& set, std::string_view input);

// The members that match, ascending.
std::vector<uint32_t> matching(const PatternSet& set, std::string_view input);

// Whether any member matches.
bool any(const PatternSet& set, std::string_view input);

// Each matching member's first match with its registers, by (start, end, member).
std::vector<MemberMatch> first_matches(const PatternSet& set, std::string_view input);

// The members with a match starting at or after byte `offset`, ascending.
std::vector<uint32_t> matching_at(const PatternSet& set, std::string_view input, size_t offset);

// First spans of planned members over a lex of a prefix of about 64 KiB before the whole input;
// `own` holds (member, program, bound), `fused` (member, slot, bound).
struct OwnRun {
    uint32_t member = 0;
    const nfa::Program* program = nullptr;
    size_t bound = 1;
};
struct UnionRun {
    uint32_t member = 0;
    uint32_t slot = 0;
    size_t bound = 1;
};
// Every member runs at the call's `clock`.
// `first_prefix` is the first prefix's length; one as long as the input lexes it whole at once.
std::vector<MemberSpan> over_a_shared_prefix(const PatternSet& set, typed::ClockReading clock, std::string_view input,
                                             const std::vector<OwnRun>& own, const std::vector<UnionRun>& fused,
                                             bool stop_at_first, size_t first_prefix = size_t{64} << 10);

// Each member's first span starting at or after byte `from` over one shared lex (the road of
// sets whose shapes change the lex), by member; at most one with `stop_at_first`. Every member runs
// at the call's `clock`.
std::vector<MemberSpan> first_spans_shaped(const PatternSet& set, typed::ClockReading clock, std::string_view input,
                                           size_t from, bool stop_at_first);

}  // namespace vesk::pattern_set
