// A pattern compiled once, for every call made with it: the tree, the shape sets the scans lex
// under, the single-pass program when the tree admits one, and the register names and kinds in
// pattern order. Immutable once built, so one value is shared by every thread and every match
// without a copy; a call decides only what depends on its input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nfa/nfa_program.h"
#include "nfa/nfa_relaxed.h"
#include "engine/result.h"
#include "lang/ast.h"
#include "scan/call_lex.h"
#include "scan/cursor.h"
#include "scan/routes.h"
#include "scan/strategy.h"
#include "shapes/custom.h"
#include "token/token.h"

namespace vesk::compiled {

using RegisterKinds = std::vector<std::pair<std::string, std::optional<token::TokenKind>>>;

struct CompiledPattern {
    ast::Pattern tree;
    // The shapes the caller declared (lib files); empty when none were.
    custom::ShapeSet declared;
    // Whether the declared set changes a lex: token shapes or pattern kinds, not lets alone.
    bool lexes_under_declared = false;
    // The library shapes and kinds the tree names; none when it names none.
    std::optional<custom::ShapeSet> library;
    // The set a shaped scan lexes under (the declared set when it changes a lex, else the
    // library's, each with the library shapes the tree names); none when neither applies.
    std::optional<custom::ShapeSet> working;
    // The single-pass program, present only when it is runnable. It fixes no time: every call
    // hands its typed clauses the clock reading it started at, so a change of the clock applies
    // to every call started after it.
    std::optional<nfa::Program> program;
    // The program when there is one; null when the single-pass engine refuses the pattern.
    const nfa::Program* runnable() const { return program ? &*program : nullptr; }
    // The program's straight-line form, whose registers read off a match's bytes; none without one.
    std::optional<nfa::FlatShape> flat;
    // The copy without bindings and its program, when the engine refuses the pattern's own for
    // its registers alone and takes the copy's: its spans are the pattern's.
    struct UnboundWalker {
        ast::Pattern tree;
        nfa::Program program;
    };
    std::shared_ptr<const UnboundWalker> unbound_walker;
    // A looser copy that matches wherever the pattern does, with its program, for a pattern the set
    // engine answers: where it finds no match, the set engine's walk is spared.
    std::shared_ptr<const nfa::Relaxed> relaxed;
    // The whole-input routes the tree admits.
    engine::routes::RoutePlan routes;
    // The rungs each question climbs, chosen from all of the above.
    strategy::Strategy strategy;
    // What the set engine asks of each input's analyses, read off the tree once for a pattern the
    // single-pass engine refuses (whose every call the set engine answers); null otherwise.
    std::shared_ptr<const engine::AnalysisNeeds> set_needs;
    // The significant tokens at the end of a piece of the input within which the piece's matches
    // are not settled, when pieces can settle them at all (see MatchBatches); none otherwise.
    std::optional<size_t> piece_reach;
    // The same reach for pieces that all read the one clock reading of a call (the slabs of a
    // whole-input call over the plain lex): a typed clause then reads alike in every piece.
    std::optional<size_t> slab_reach;
    // For a pattern no slab settles whose every match ends with the input-end anchor (before the
    // input's last significant token) and takes a bounded count of tokens, reading nothing before
    // its start: how many significant tokens from the input's end a match and that last token may
    // take, one more counted. A tail of the input holding that many answers a whole-input call
    // alone. None otherwise.
    std::optional<size_t> tail_reach;
    // Whether a call may read the clock: a typed clause of the tree, or shapes that may hold one.
    // A one-match call of a pattern that reads none skips reading it.
    bool reads_clock = true;
    bool binds_anything = false;
    bool has_list_registers = false;
    std::shared_ptr<const std::vector<std::string>> capture_names;
    std::shared_ptr<const RegisterKinds> capture_kinds;
    // The same tree compiled without the declared set, when that set holds token shapes alone
    // and the tree names none of its shapes nor the library's: over an input in which no shape
    // matches anywhere, the lex under the set is the plain one, and so are the roads (see
    // `road_for`). Null otherwise.
    std::shared_ptr<const CompiledPattern> unshaped;
};

// Everything about the pattern that no input changes, decided here once.
std::shared_ptr<const CompiledPattern> compile(ast::Pattern tree, custom::ShapeSet declared);

// The pattern whose roads a call over `bytes` climbs: `p` itself, or its unshaped copy where the
// input is long enough for the plain roads to read less than all of it and the declared shapes
// match nowhere in it, so that a shape file the text never meets costs nothing but the check.
// The capture pass keeps `p`'s rungs: over spans, its lex under the shapes is the plain one.
// `none`: a literal every match needs is absent from `bytes`, so the call has no match whichever
// road it takes (the pattern is then the unshaped copy, for a caller that climbs it anyway).
struct Road {
    const CompiledPattern& pattern;
    bool none = false;
};
Road road_for(const CompiledPattern& p, std::string_view bytes);

// What the rungs of a call read: the pattern, and the clock reading the call started at.
strategy::Subject subject_of(const CompiledPattern& p, typed::ClockReading clock);

// The subject and rungs of the span questions (every match, the first, any) of a pattern the
// single-pass engine refuses for its registers alone: those of its copy without bindings, whose
// spans are its own, so that its names never take it off the road its plain form rides; the
// capture pass reads the registers of the spans after. None for any other pattern. Every entry
// that answers with spans (one pattern, a set's members, a stream's) asks this one function.
struct PlainRoad {
    strategy::Subject subject;
    strategy::Strategy rungs;
};
std::optional<PlainRoad> plain_road(const CompiledPattern& p, typed::ClockReading clock);

// ---- Calls over a compiled pattern ----------------------------------------------------------
// The same answers as the tree's own entry points (they climb the same rungs with the same trace
// labels), without deciding again what the compiled pattern holds.

// Every match in order, with registers and the bindings of registers bound under a repetition.
std::vector<engine::Match> all(const CompiledPattern& p, std::string_view bytes);

// The matches of `all`, held as small as the pattern allows: bare spans when it binds nothing
// (a scan of millions of matches then holds 8 bytes for each rather than a whole match), else
// the matches themselves.
struct AllMatches {
    bool bare = false;
    std::vector<engine::Span> spans;     // when bare
    std::vector<engine::Match> matches;  // otherwise

    static AllMatches of_spans(std::vector<engine::Span> spans);
    size_t size() const { return bare ? spans.size() : matches.size(); }
    // f(match) for each match in order until f answers false (then false): a bare span is handed
    // over as a match of its span alone, made on the stack, so no array of whole matches is made.
    template <class F>
    bool each(F&& f) && {
        if (!bare) {
            for (engine::Match& m : matches)
                if (!f(std::move(m))) return false;
            return true;
        }
        for (const engine::Span s : spans) {
            engine::Match m;
            m.start = s.start;
            m.end = s.end;
            if (!f(std::move(m))) return false;
        }
        return true;
    }
    // The matches as `all` gives them.
    std::vector<engine::Match> into_matches() &&;
};
AllMatches all_held(const CompiledPattern& p, std::string_view bytes);

// The matches of `all_held` a slab at a time, over an input long enough for slabs and a pattern
// whose matches settle in them: each slab is scanned, its registers read off its own lex and its
// tokens let go before the next is lexed, so the call holds one slab's lex rather than the whole
// input's. `take` gets each slab's matches in order, at offsets into `bytes`, and stops the walk by
// answering false. False, with nothing handed over, where the slabs do not take the call. A caller
// whose own work over a slab's matches costs several times the slab caps it at `largest` bytes.
bool all_in_slabs(const CompiledPattern& p, std::string_view bytes, const std::function<bool(AllMatches)>& take,
                  size_t largest = SIZE_MAX);

// The matches of `all_held` a batch at a time, for a caller that may stop early: a piece of the
// input from where the last batch ended is scanned (the first `first_piece` bytes long, each next
// one twice the last, up to LARGEST_PIECE) and only the matches more input cannot change are
// handed out; the next piece starts at the safe line start they end before. A piece that settles
// nothing is widened, and a pattern no piece can settle is scanned whole at once.
class MatchBatches {
public:
    // Scans one piece as `all_held` scans an input (the device backend's road may stand in).
    using ScanPiece = std::function<AllMatches(const CompiledPattern&, std::string_view)>;
    // Small enough that the first match of a large input costs well under a millisecond.
    static constexpr size_t FIRST_PIECE = size_t{16} << 10;
    static constexpr size_t LARGEST_PIECE = size_t{16} << 20;

    // `p` and `bytes` outlive the batches.
    MatchBatches(const CompiledPattern& p, std::string_view bytes, ScanPiece scan, size_t first_piece = FIRST_PIECE);
    // Whether pieces can settle the pattern's matches: its matches are bounded, read nothing past
    // their lines nor before them, and are found over the plain lex without the clock.
    static bool settles(const CompiledPattern& p) { return p.piece_reach.has_value(); }
    // The next matches in order, at offsets into the whole bytes; empty once every match was
    // handed out.
    AllMatches next();
    // Every match not yet handed out.
    AllMatches rest();
    bool finished() const { return finished_; }

private:
    AllMatches scan_to_the_end();

    const CompiledPattern* pattern_;
    std::string_view bytes_;
    ScanPiece scan_;
    bool lazy_ = false;
    size_t from_ = 0;
    size_t piece_ = 0;
    bool finished_ = false;
};

// One call's input, lexed at most once by whichever road of the call needs a lex first, and the
// clock reading the call started at: a caller that scans and then resolves registers hands the
// same value to both and pays one lex and one reading.
using CallInput = engine::call_lex::CallInput;

// Every match in order as bare spans, without resolving registers.
std::vector<engine::Span> spans(const CompiledPattern& p, std::string_view bytes);
std::vector<engine::Span> spans(const CompiledPattern& p, CallInput& input);

// The leftmost match's span, or none; under declared shapes the whole input is scanned. The second
// runs at a clock reading the caller took (a set's call, one reading for every member).
std::optional<engine::Span> first_span(const CompiledPattern& p, std::string_view bytes);
std::optional<engine::Span> first_span(const CompiledPattern& p, typed::ClockReading clock, std::string_view bytes);

// The registers of spans `spans` returned over the same bytes, one match per span; `keep_lists`
// also lists every binding of each register bound under a repetition.
std::vector<engine::Match> captures(const CompiledPattern& p, std::string_view bytes,
                                    std::span<const engine::Span> spans, bool keep_lists);
std::vector<engine::Match> captures(const CompiledPattern& p, CallInput& input, std::span<const engine::Span> spans,
                                    bool keep_lists);
// The same read under a working set other than the pattern's own (a set's shapes serve each of its
// members): the shaped rung first, then the pattern's own capture rungs.
std::vector<engine::Match> captures_under(const CompiledPattern& p, const custom::ShapeSet& working, CallInput& input,
                                          std::span<const engine::Span> spans, bool keep_lists);

// The leftmost match with its registers, or none.
std::optional<engine::Match> first(const CompiledPattern& p, std::string_view bytes);

// How far into an input a first match counts as near its start: a call first lexes about this
// much and stops at a match it settles there (a few tokens in, most often), before any road that
// reads further (routes, windows, the parallel lex, how far the first line runs). Its cost is
// bounded by this length whatever the input's, so a caller may keep the interpreter lock through it.
inline constexpr size_t NEAR_START_BYTES = 4096;

// `first` and `any` in two steps: the answer when a lex of the first NEAR_START_BYTES or so
// settles it (none: declined), and the answer of the roads after it. Inputs shorter than the
// windows' length (strategy::WINDOWS_FROM) or with a line feed within the budget, patterns under
// shapes and patterns no prefix settles are always declined: their roads answer as they did.
// `clock` is the call's one reading (clock_for).
typed::ClockReading clock_for(const CompiledPattern& p);
std::optional<std::optional<engine::Match>> first_near_start(const CompiledPattern& p, typed::ClockReading clock,
                                                             std::string_view bytes);
std::optional<engine::Match> first_past_start(const CompiledPattern& p, typed::ClockReading clock,
                                              std::string_view bytes);
std::optional<bool> any_near_start(const CompiledPattern& p, typed::ClockReading clock, std::string_view bytes);
bool any_past_start(const CompiledPattern& p, typed::ClockReading clock, std::string_view bytes);

// The pieces of the input between its matches, at most `limit` of them (none: every piece), the
// last being the unsplit rest. A limited split seeks separators only as far as the limit needs.
std::vector<cursor::Piece> split(const CompiledPattern& p, std::string_view bytes, std::optional<uint64_t> limit);
// The separators of a split with no limit, every match in order: its pieces lie between them, so a
// caller that makes the pieces itself holds these 8 bytes a match and not the pieces' 16 besides
// (a split of millions of pieces held both while its answer was made).
std::vector<engine::Span> separators(const CompiledPattern& p, std::string_view bytes);

// Whether the pattern matches anywhere.
bool any(const CompiledPattern& p, std::string_view bytes);
bool any(const CompiledPattern& p, typed::ClockReading clock, std::string_view bytes);

}  // namespace vesk::compiled
