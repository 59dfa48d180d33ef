/*
 * Finds a pattern's first match, hands out its matches one at a time and cuts an input into the
 * pieces between them. The first-match road compiles the pattern, picks a strategy and runs it,
 * while `Cursor` reads either a ready list of spans or a live walk. `Split` pulls one separator
 * per piece from a cursor, from settled prefixes of growing length, or from the byte routes. The
 * last two modes switch to a cursor when they can tell no more, and from then on that cursor alone
 * supplies the separators.
 */
#include "fields/byte_frames.h"
#include "scan/cursor.h"

#include <vector>

#include "accel/prefilter.h"
#include "base/narrow.h"
#include "nfa/nfa_scan.h"
#include "nfa/nfa_walk.h"
#include "scan/call_lex.h"
#include "scan/is_match.h"
#include "prefilter/literal_windows.h"
#include "prefilter/prefix_settle.h"
#include "scan/scan.h"
#include "scan/set_road.h"
#include "scan/shaping.h"
#include "scan/strategy.h"
#include "shapes/library.h"
#include "token/lexer.h"
#include "token/trace.h"
#include "typed/eval.h"

namespace vesk::cursor {

namespace {

// The texture a clause names: the spectral field of the bytes alone, read over all of them.
typed::TextureReadings texture_of(std::string_view bytes) {
    // The braces fill the readings by position, so the order of these six values must follow the
    // order of the members in `TextureReadings`.
    const spectral::SpectralField field = spectral::analyze(bytes, spectral::SpectralNeeds::all());
    const spectral::SpectralFrame sig = field.signature(0, bytes.size());
    return {sig.texture[10], sig.texture[11], sig.texture[12], sig.texture[13], sig.texture[14], sig.entropy};
}

}  // namespace

void install_clause_readers() {
    typed::install_sub_pattern_search(&sub_pattern_found);
    typed::install_texture_reader(&texture_of);
}

// The literal check comes first because it can refuse without running an engine. `is_match` may
// evaluate clauses itself and so come back here for a sub-pattern nested in this one.
bool sub_pattern_found(const ast::Pattern& pattern, std::string_view bytes) {
    if (prefilter::requires_absent_with(pattern, bytes, nullptr)) return false;
    return engine::is_match(pattern, bytes);
}

// `runnable` points into `program`, which has to stay alive until the search returns. Library
// shapes are looked up before the retry without bindings, so a pattern that names them keeps its
// bindings and may go on with a null program.
std::optional<engine::Span> find(const ast::Pattern& pattern, std::string_view input) {
    install_clause_readers();
    const std::optional<nfa::Program> program = nfa::compile_runnable(pattern);
    const nfa::Program* runnable = program ? &*program : nullptr;
    if (auto library = library::shapes_for(pattern)) return find_with(pattern, &*library, runnable, input);
    // Refused for its registers alone, the pattern's first match is that of its copy without
    // bindings: its names never take it off the road its plain form rides.
    if (!runnable && pattern.binds_anything() && !pattern.reads_a_register()) {
        const ast::Pattern unbound = pattern.without_bindings();
        if (const std::optional<nfa::Program> plain = nfa::compile_runnable(unbound))
            return find_with(unbound, nullptr, &*plain, input);
    }
    return find_with(pattern, nullptr, runnable, input);
}

std::optional<engine::Span> find_with(const ast::Pattern& pattern, const custom::ShapeSet* library,
                                      const nfa::Program* runnable, std::string_view input,
                                      const engine::routes::RoutePlan* plan) {
    return find_keeping_lex(pattern, library, runnable, input, plan).span;
}

Found find_keeping_lex(const ast::Pattern& pattern, const custom::ShapeSet* library, const nfa::Program* runnable,
                       std::string_view input, const engine::routes::RoutePlan* plan) {
    std::optional<engine::routes::RoutePlan> own;
    // `own` is storage for a plan made here, so that `plan` stays valid until the strategy has
    // run. With library shapes that plan is left empty; a plan from the caller is taken as it is.
    if (!plan) plan = &own.emplace(library ? engine::routes::RoutePlan{} : engine::routes::plan_of(pattern));
    const strategy::Strategy chosen = strategy::choose(pattern, false, library != nullptr, runnable != nullptr, *plan);
    return strategy::first(strategy::Subject{pattern, nullptr, library, nullptr, runnable, *plan, typed::read_clock()},
                           chosen.first, input);
}

Cursor Cursor::over(const ast::Pattern& pattern, const engine::routes::RoutePlan& routes, const nfa::Program* walker,
                    typed::ClockReading clock, std::string_view input) {
    // An engaged result settles the choice even when its list is empty: that means no matches,
    // while nullopt means the routes cannot tell.
    if (auto routed = engine::routes::routed_spans(routes, input)) return of_spans(std::move(*routed), input);
    if (walker) {
        Cursor c = of_spans({}, input);
        c.walk_ = nfa::SerialWalk<nfa::OwnedStream>::over_program(pattern, *walker, clock, input);
        return c;
    }
    return of_spans(engine::set_road::scan_whole(pattern, input), input);
}

Cursor Cursor::walking_from(const ast::Pattern& pattern, const nfa::Program& walker, typed::ClockReading clock,
                            std::string_view input, size_t from) {
    auto walk = nfa::SerialWalk<nfa::OwnedStream>::over_program(pattern, walker, clock, input);
    // Clamping before the narrowing to 32 bits makes a `from` past the end stand for the end of
    // the input. The fields set next return the walk to a fresh state, so no match queued for
    // another position is handed out.
    walk->position = nfa::first_at_or_after_over_parts(walk->stream.view(), to_u32(std::min(from, input.size())));
    walk->batch = nfa::WALK_FIRST_BATCH;
    walk->returned = 0;
    walk->queue.clear();
    walk->queue_read = 0;
    Cursor c = of_spans({}, input);
    c.walk_ = std::move(walk);
    return c;
}

Cursor Cursor::of_spans(std::vector<engine::Span> spans, std::string_view input) {
    Cursor c;
    c.input_ = input;
    c.spans_ = std::move(spans);
    return c;
}

std::optional<engine::Span> Cursor::next() {
    if (walk_) return walk_->next_span(input_);
    if (next_ >= spans_.size()) return std::nullopt;
    return spans_[next_++];
}

Split Split::over_cursor(Cursor cursor, std::string_view input, uint64_t limit) {
    Split s;
    s.input_ = input;
    s.allowed_ = limit;
    s.cursor_.emplace(std::move(cursor));
    return s;
}

// `first` must hold the settled matches of the leading `prefix` bytes, because `next_separator`
// does not ask for that prefix again but starts by doubling it. The prefix has to be above zero
// for doubling to grow it. One that reaches the end of the input makes `first` the complete
// answer.
Split Split::widening(const ast::Pattern& pattern, const nfa::Program* walker, typed::ClockReading clock,
                      std::string_view input, uint64_t limit, std::vector<engine::Span> first, size_t prefix,
                      Whole whole) {
    Split s;
    s.input_ = input;
    s.allowed_ = limit;
    s.pattern_ = &pattern;
    s.walker_ = walker;
    s.clock_ = clock;
    s.whole_ = std::move(whole);
    s.pending_ = std::move(first);
    s.prefix_ = std::min(prefix, input.size());
    return s;
}

std::optional<engine::Span> Split::next_separator() {
    if (cursor_) return cursor_->next();
    if (routes_) return next_one_at_a_time();
    while (pending_next_ >= pending_.size()) {
        if (prefix_ >= input_.size()) return std::nullopt;
        // Comparing with half the size caps the growth without a doubling that could overflow: for
        // 1000 bytes a prefix of 300 grows to 600, and 600, being over 500, goes straight to 1000.
        prefix_ = prefix_ > input_.size() / 2 ? input_.size() : prefix_ * 2;
        std::optional<prefilter::SettledPrefix> settled =
            prefilter::settled_prefix_matches(*pattern_, walker_, clock_, input_, prefix_);
        if (!settled) {
            // The prefixes' separators lead the whole scan's: go on from the first not handed out.
            std::vector<engine::Span> all = whole_();
            // With 3 separators handed out and 5 in the whole list, the first 3 are dropped and
            // the cursor starts at the fourth.
            all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(handed_, all.size())));
            cursor_.emplace(Cursor::of_spans(std::move(all), input_));
            return cursor_->next();
        }
        // A longer prefix settles at least the separators a shorter one did, in the same order.
        pending_ = std::move(settled->spans);
        // The new list starts again from the input's first separator, so reading resumes at the
        // count already handed out: after 2, a list of 5 goes on at index 2. If it still holds
        // only 2, the loop widens once more.
        pending_next_ = handed_;
        if (settled->whole) prefix_ = input_.size();
    }
    ++handed_;
    return pending_[pending_next_++];
}

Split Split::one_at_a_time(const ast::Pattern& pattern, const nfa::Program* walker, typed::ClockReading clock,
                           const engine::routes::RoutePlan& plan, std::string_view input, uint64_t limit,
                           std::optional<prefilter::ByteReader> reader, std::optional<engine::Span> first,
                           Whole whole) {
    Split s;
    s.input_ = input;
    s.allowed_ = limit;
    s.pattern_ = &pattern;
    s.walker_ = walker;
    s.clock_ = clock;
    s.whole_ = std::move(whole);
    s.routes_ = &plan;
    s.reader_ = std::move(reader);
    // The outer optional is engaged even when `first` is none, so a known "no match" is told apart
    // from an answer still to be sought.
    s.first_.emplace(first);
    return s;
}

std::optional<engine::Span> Split::next_one_at_a_time() {
    engine::routes::FirstAnswer a;
    if (first_) {
        a = engine::routes::FirstAnswer{false, *first_};
        first_.reset();
    } else {
        a = engine::routes::routed_first_at_reading_or_windows(*routes_, input_, seek_from_, reader_);
    }
    if (!a.declined) {
        if (!a.span) {
            seek_from_ = input_.size();
            return std::nullopt;
        }
        // The next search starts at the end of this match, but at least one byte past its start,
        // or an empty match would be found forever: 4..7 resumes at 7, and 7..7 at 8.
        seek_from_ = std::max<size_t>(a.span->end, size_t{a.span->start} + 1);
        return a.span;
    }
    // The routes cannot tell from here on: a walk over the whole lex goes on from the offset, else
    // every match of the whole input from the offset on.
    routes_ = nullptr;
    if (walker_) {
        cursor_.emplace(Cursor::walking_from(*pattern_, *walker_, clock_, input_, seek_from_));
    } else {
        std::vector<engine::Span> rest = whole_();
        std::erase_if(rest, [&](const engine::Span& s) { return s.start < seek_from_; });
        cursor_.emplace(Cursor::of_spans(std::move(rest), input_));
    }
    return cursor_->next();
}

// The limit counts pieces, so the last one allowed takes the rest without seeking a separator.
// With separators 1..2 and 3..4 in 5 bytes, a limit of 2 gives 0..1 and then 2..5. A limit of 0
// gives nothing, and an input without matches gives one piece covering all of it, even when it is
// empty.
std::optional<Piece> Split::next() {
    if (allowed_ == 0 || finished_) return std::nullopt;
    if (allowed_ > 1) {
        if (const std::optional<engine::Span> sep = next_separator()) {
            const Piece piece{piece_start_, sep->start};
            piece_start_ = sep->end;
            --allowed_;
            return piece;
        }
    }
    finished_ = true;
    return Piece{piece_start_, input_.size()};
}

std::vector<Piece> pieces(Split split) {
    std::vector<Piece> out;
    while (std::optional<Piece> piece = split.next()) out.push_back(*piece);
    return out;
}

}  // namespace vesk::cursor
