#include "scan/compiled.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <variant>

#include "accel/line_cuts.h"
#include "accel/parallel_lex.h"
#include "accel/prefilter.h"
#include "base/env_knob.h"
#include "base/interrupt.h"
#include "base/stack.h"
#include "engine/analyses.h"
#include "lang/nfa_analysis.h"
#include "scan/cursor.h"
#include "scan/is_match.h"
#include "scan/set_road.h"
#include "scan/settle_point.h"
#include "nfa/nfa_scan.h"
#include "prefilter/prefix_settle.h"
#include "scan/scan.h"
#include "scan/shaping.h"
#include "scan/streaming.h"
#include "token/blob_runs.h"
#include "token/byte_simd.h"
#include "token/lexer.h"
#include "token/trace.h"
#include "shapes/library.h"
#include "values/civil.h"

namespace vesk::compiled {

using engine::Match;
using engine::Span;
using engine::call_lex::CallInput;

namespace {

// The declared set when a scan lexes under it; null when it declares no token shape or kind.
const custom::ShapeSet* lexing_set(const CompiledPattern& p) {
    return p.lexes_under_declared ? &p.declared : nullptr;
}

// Every match of the spans' captures, with list bindings; `keep_lists` false resolves the
// registers alone, which is all a template without an index reads.
std::vector<Match> captures_of(const CompiledPattern& p, CallInput& input, std::span<const Span> spans,
                               bool keep_lists = true) {
    return strategy::captures(
        strategy::CaptureSubject{p.tree, p.runnable(), p.flat ? &*p.flat : nullptr, p.working ? &*p.working : nullptr},
        p.strategy.captures, input, spans, keep_lists);
}

// Whether an atom may test a typed clause, which reads the call's clock.
bool may_read_clock(const ast::Atom& atom) {
    if (std::holds_alternative<ast::Atom::KindPred>(atom.node)) return true;
    if (const auto* c = std::get_if<ast::Atom::Class>(&atom.node)) {
        for (const auto* list : {&c->cls->any, &c->cls->all, &c->cls->none})
            for (const ast::Atom& a : *list)
                if (may_read_clock(a)) return true;
    }
    return false;
}

// Whether a call of the pattern may read the clock: through a typed clause anywhere in the tree
// (edit groups and relative-time atoms counted too), or through shapes, whose kinds may hold one.
bool pattern_may_read_clock(const CompiledPattern& p, const ast::Pattern& tree) {
    if (lexing_set(p) || p.library || p.working) return true;
    auto atom_may = [](const ast::Atom& a) { return may_read_clock(a) || a.is<ast::Atom::Since>(); };
    if (tree.any_atom(atom_may)) return true;
    return tree.any_node([&](const ast::Pattern& node) {
        const auto* within = node.as<ast::Pattern::Within>();
        return within && std::any_of(within->members.begin(), within->members.end(),
                                     [&](const ast::EditAtom& m) { return atom_may(m.atom); });
    });
}

// Whether an atom reads nothing but its own token (and the registers of its match).
bool reads_its_token_alone(const ast::Atom& atom) {
    using A = ast::Atom;
    return !std::holds_alternative<A::Magnitude>(atom.node) && !std::holds_alternative<A::KindMag>(atom.node) &&
           !std::holds_alternative<A::Spectral>(atom.node) && !std::holds_alternative<A::RegisterKin>(atom.node);
}

// How many significant tokens past the place it is tried the widest look-ahead of a pattern reads,
// for a pattern that reads nothing but its lines besides look-aheads over a bounded count of
// tokens whose sub-patterns read nothing but tokens: a slab that holds that many tokens past an
// attempt's last reads what the whole input shows it. 0 with no look-ahead; none for any other.
std::optional<size_t> bounded_look_ahead(const ast::Pattern& tree) {
    if (tree.contains_guard() || tree.has_spectral() || tree.context_uses().any() || tree.looks_behind_from(0))
        return std::nullopt;
    bool refused = false;
    size_t widest = 0;
    tree.any_node([&](const ast::Pattern& n) {
        if (n.is<ast::Pattern::Field>()) {
            refused = true;
        } else if (const auto* a = n.as<ast::Pattern::Anchor>()) {
            refused |= !a->kind.is<ast::AnchorKind::LineStart>() && !a->kind.is<ast::AnchorKind::LineEnd>();
        } else if (const auto* a = n.as<ast::Pattern::Assert>(); a && !nfa::line_look(*a)) {
            const std::optional<size_t> len = nfa::bounded_max_len(*a->sub);
            const bool plain_sub = !a->sub->any_node([](const ast::Pattern& m) {
                return m.is<ast::Pattern::Assert>() || m.is<ast::Pattern::Anchor>() || m.is<ast::Pattern::Field>();
            });
            if (!std::holds_alternative<ast::Look::Ahead>(a->look.look) || !len || !plain_sub)
                refused = true;
            else
                widest = std::max(widest, *len);
        }
        return refused;
    });
    if (refused) return std::nullopt;
    return widest;
}

// The piece reach of a compiled pattern (all but that field decided); none when a piece of the
// input cannot settle its matches. `one_clock`: every piece reads the clock reading of one call.
std::optional<size_t> piece_reach_of(const CompiledPattern& p, bool one_clock) {
    const ast::Pattern& tree = p.tree;
    // Pieces scanned each with its own reading of the clock could disagree with the whole scan,
    // which reads it once.
    const bool reads_clock = !one_clock && tree.any_atom(may_read_clock);
    if (reads_clock || lexing_set(p) || p.library) return std::nullopt;
    // A piece starts mid-input: the pattern may read neither before its match nor past its lines,
    // where the whole input and a piece of it differ. A slab reads line anchors alike: it starts
    // at a line start and ends after a line feed (the prefix condition counts every anchor as a
    // field). The stream's modes, which read the other reach, choose for line anchors themselves.
    // A look at a line anchor (`!~($)`) reads what that anchor reads, so a slab shows it as the
    // whole input does.
    // A look-ahead over a bounded count of tokens reads past the match but no further than the
    // reach counts: the slab holds those tokens as the whole input does (one more, as for a line
    // anchor after the attempt's last token).
    const std::optional<size_t> ahead = one_clock ? bounded_look_ahead(tree) : std::nullopt;
    const bool looks_at_lines_alone =
        one_clock && ((nfa::reads_only_its_lines(tree) && !tree.looks_behind_from(0)) || ahead);
    const bool settles = one_clock
                             ? !nfa::chained(tree) && !tree.mentions_reset_start() &&
                                   !tree.mentions_stream_end_anchor() && (looks_at_lines_alone || !tree.has_assert())
                             : prefilter::prefix_can_settle(tree);
    if (!settles || (!looks_at_lines_alone && tree.depends_on_more_than_its_lines())) return std::nullopt;
    if (tree.any_atom([](const ast::Atom& a) { return !reads_its_token_alone(a); })) return std::nullopt;
    if (p.program)
        for (const nfa::Inst& inst : p.program->insts)
            if (std::holds_alternative<nfa::Inst::Guard>(inst.v)) return std::nullopt;
    const std::optional<size_t> reach = prefilter::settle_reach(tree);
    const size_t widest = ahead.value_or(0);
    if (!reach || widest == 0) return reach;
    return *reach + widest + 1;
}

// Whether every match of the tree ends with the input-end anchor, before the last token.
bool ends_at_input_end(const ast::Pattern& n) {
    if (const auto* a = n.as<ast::Pattern::Anchor>()) return a->kind.is<ast::AnchorKind::InputEnd>();
    if (const auto* c = n.as<ast::Pattern::Concat>()) return !c->items.empty() && ends_at_input_end(c->items.back());
    if (const auto* alt = n.as<ast::Pattern::Alt>())
        return !alt->items.empty() && std::all_of(alt->items.begin(), alt->items.end(),
                                                  [](const ast::Pattern& i) { return ends_at_input_end(i); });
    if (const auto* b = n.as<ast::Pattern::Bind>()) return ends_at_input_end(*b->sub);
    if (const auto* g = n.as<ast::Pattern::Atomic>()) return ends_at_input_end(*g->sub);
    return false;
}

// The tail reach of a compiled pattern (all but that field decided; see CompiledPattern). The
// input-end anchor holds before the last significant token, so an attempt from before the tail
// would take every significant token from its start to that one, more than a match can, and one
// within it reads nothing before the tail (a tail starts at a safe line start, so line anchors
// read it as the whole input does) and, forward, the input's own end.
std::optional<size_t> tail_reach_of(const CompiledPattern& p) {
    const ast::Pattern& tree = p.tree;
    if (p.slab_reach || lexing_set(p) || p.library || !ends_at_input_end(tree)) return std::nullopt;
    if (nfa::chained(tree) || tree.mentions_reset_start() || tree.contains_guard() || tree.has_spectral() ||
        tree.context_uses().any() || tree.looks_behind_from(0))
        return std::nullopt;
    const bool reads_before = tree.any_node([](const ast::Pattern& n) {
        if (n.is<ast::Pattern::Field>()) return true;
        if (const auto* a = n.as<ast::Pattern::Anchor>())
            return !a->kind.is<ast::AnchorKind::LineStart>() && !a->kind.is<ast::AnchorKind::LineEnd>() &&
                   !a->kind.is<ast::AnchorKind::InputEnd>();
        if (const auto* a = n.as<ast::Pattern::Assert>())
            return !nfa::line_look(*a) && !std::holds_alternative<ast::Look::Ahead>(a->look.look);
        return false;
    });
    if (reads_before || tree.any_atom([](const ast::Atom& a) { return !reads_its_token_alone(a); }))
        return std::nullopt;
    if (p.program)
        for (const nfa::Inst& inst : p.program->insts)
            if (std::holds_alternative<nfa::Inst::Guard>(inst.v)) return std::nullopt;
    const std::optional<size_t> longest = nfa::bounded_max_len(tree);
    if (!longest) return std::nullopt;
    return *longest + 2;
}

// A `match` clause's sub-pattern compiled once: a call's clause test searches it without a compile.
// The same answer as the tree's search (`cursor::sub_pattern_found`): none when a literal it needs
// is absent, else whether any match exists.
struct CompiledSubSearch final : typed::SubSearch {
    std::shared_ptr<const CompiledPattern> pattern;
    explicit CompiledSubSearch(std::shared_ptr<const CompiledPattern> compiled) : pattern(std::move(compiled)) {}
    bool found(std::string_view bytes) const override {
        if (pattern->routes.required.absent_in(bytes, nullptr)) return false;
        return any(*pattern, bytes);
    }
};

void compile_sub_searches(ast::Pattern& tree);

void compile_sub_searches(ast::Atom& atom) {
    if (auto* kind = std::get_if<ast::Atom::KindPred>(&atom.node)) {
        for (typed::Clause& clause : kind->pred.clauses) {
            auto* sub = std::get_if<typed::Value::Sub>(&clause.value.node);
            if (sub && sub->sub.pattern && !sub->sub.search)
                sub->sub.search = std::make_shared<const CompiledSubSearch>(compile(*sub->sub.pattern, {}));
        }
    } else if (auto* c = std::get_if<ast::Atom::Class>(&atom.node)) {
        for (auto* list : {&c->cls->any, &c->cls->all, &c->cls->none})
            for (ast::Atom& member : *list) compile_sub_searches(member);
    }
}

// Every atom of the tree, class and edit-group members included.
void compile_sub_searches(ast::Pattern& tree) {
    stack::deep(
        [&] {
            std::visit(
                [&](auto& n) {
                    using N = std::decay_t<decltype(n)>;
                    if constexpr (std::is_same_v<N, ast::Pattern::Atom>) {
                        compile_sub_searches(n.atom);
                    } else if constexpr (std::is_same_v<N, ast::Pattern::Within>) {
                        for (ast::EditAtom& member : n.members) compile_sub_searches(member.atom);
                    } else if constexpr (std::is_same_v<N, ast::Pattern::Concat> ||
                                         std::is_same_v<N, ast::Pattern::Alt>) {
                        for (ast::Pattern& item : n.items) compile_sub_searches(item);
                    } else if constexpr (requires { n.sub; }) {
                        compile_sub_searches(*n.sub);
                    }
                },
                tree.node);
        },
        ast::walk_reserve(tree));
}

}  // namespace

// The match of a piece starting at `by` at offsets into the whole input. A register the match
// left unset reads (0, 0) over the whole input, and so it stays: moved, it would read as set empty
// at the piece's start.
Match moved_to_whole(Match m, size_t by) {
    if (by == 0) return m;
    std::vector<size_t> unset;
    const std::span<const Span> regs = m.regs.as_slice();
    for (size_t i = 0; i < regs.size(); ++i)
        if (regs[i].start == 0 && regs[i].end == 0) unset.push_back(i);
    m = std::move(m).shifted(by);
    if (!unset.empty()) {
        const std::span<Span> moved = m.regs.as_mut_slice();
        for (const size_t i : unset) moved[i] = Span{0, 0};
    }
    return m;
}

typed::ClockReading clock_for(const CompiledPattern& p) {
    return p.reads_clock ? typed::read_clock() : typed::ClockReading{};
}

strategy::Subject subject_of(const CompiledPattern& p, typed::ClockReading clock) {
    return strategy::Subject{p.tree,
                             lexing_set(p),
                             p.library ? &*p.library : nullptr,
                             p.working ? &*p.working : nullptr,
                             p.program ? &*p.program : nullptr,
                             p.routes,
                             clock,
                             p.set_needs.get(),
                             false,
                             p.relaxed.get()};
}

namespace {

// `loose_check`: whether the pattern keeps a looser copy to ask before the set engine. The copy
// compiled without a shape file keeps none: it answers only the long inputs its shaped original
// hands it, and a check there and not on the shorter ones would change its cost with the length.
std::shared_ptr<const CompiledPattern> compile_pattern(ast::Pattern tree, custom::ShapeSet declared, bool loose_check) {
    cursor::install_clause_readers();
    // First, so that every program and plan made from the tree below holds the searches.
    compile_sub_searches(tree);
    auto p = std::make_shared<CompiledPattern>();
    p->lexes_under_declared = !declared.shapes.empty() || !declared.kinds.empty();
    p->library = library::shapes_for(tree);
    if (p->lexes_under_declared) p->working = engine::shaping::working_set(tree, declared);
    else if (p->library) p->working = engine::shaping::working_set(tree, *p->library);
    if (p->working) engine::shaping::compile_kind_scans(*p->working);
    if (auto program = nfa::compile_unless(tree, false); program && program->runnable())
        p->program = std::move(*program);
    // Where the engine refuses the pattern for its registers alone, the copy without bindings may
    // still run: a split walks on with it where its routes decline.
    if (!p->program && tree.binds_anything() && !tree.reads_a_register()) {
        ast::Pattern unbound = tree.without_bindings();
        if (auto program = nfa::compile_unless(unbound, false); program && program->runnable())
            p->unbound_walker = std::make_shared<const CompiledPattern::UnboundWalker>(
                CompiledPattern::UnboundWalker{std::move(unbound), std::move(*program)});
    }
    // Only over the plain lex: under shapes a kind may take a run of the plain tokens.
    if (loose_check && !p->program && !p->unbound_walker && !p->working && !p->lexes_under_declared && !p->library)
        if (std::optional<nfa::Relaxed> loose = nfa::relaxed(tree))
            p->relaxed = std::make_shared<const nfa::Relaxed>(std::move(*loose));
    p->routes = engine::routes::plan_of(tree);
    p->strategy = strategy::choose(tree, p->lexes_under_declared, p->library.has_value(), p->program.has_value(),
                                   p->routes);
    p->binds_anything = tree.binds_anything();
    std::vector<std::string> lists;
    tree.collect_list_registers(lists);
    p->has_list_registers = !lists.empty();
    if (p->program) p->flat = nfa::flat_shape(*p->program);
    // Under declared shapes, and under the library's where something is bound (nothing bound
    // answers before the library rung, as the tree's own pass does), registers are read under the
    // working set.
    const bool shaped_captures = p->lexes_under_declared || (p->library && p->binds_anything);
    p->strategy.captures =
        strategy::choose_captures(tree, shaped_captures, p->program.has_value(), p->flat.has_value());
    p->strategy.captures_shaped = strategy::choose_captures(tree, true, p->program.has_value(), p->flat.has_value());
    p->strategy.split = strategy::choose_split(p->lexes_under_declared, p->library.has_value());
    auto names = std::make_shared<std::vector<std::string>>();
    tree.collect_capture_names(*names);
    p->capture_names = std::move(names);
    auto kinds = std::make_shared<RegisterKinds>();
    tree.collect_capture_kinds(*kinds);
    p->capture_kinds = std::move(kinds);
    p->tree = std::move(tree);
    p->declared = std::move(declared);
    p->piece_reach = piece_reach_of(*p, false);
    p->slab_reach = piece_reach_of(*p, true);
    p->tail_reach = tail_reach_of(*p);
    p->reads_clock = pattern_may_read_clock(*p, p->tree);
    if (!p->program && !p->working)
        p->set_needs = std::make_shared<const engine::AnalysisNeeds>(engine::set_road::needs_of(p->tree));
    std::vector<uint8_t> named;
    p->tree.custom_kinds(named);
    if (p->lexes_under_declared && p->declared.kinds.empty() && !p->library && named.empty())
        p->unshaped = compile_pattern(p->tree, {}, false);
    return p;
}

}  // namespace

std::shared_ptr<const CompiledPattern> compile(ast::Pattern tree, custom::ShapeSet declared) {
    return compile_pattern(std::move(tree), std::move(declared), true);
}

Road road_for(const CompiledPattern& p, std::string_view bytes) {
    // Below the windows' length the plain roads lex most of the input too: the lex under the
    // shapes costs about what the check would.
    if (!p.unshaped || bytes.size() < strategy::WINDOWS_FROM) return Road{p};
    // A literal every match needs is one under the shapes too: where the bytes lack it, nothing
    // matches on any road, and a search for it costs far less than the pass over the shapes.
    if (p.unshaped->routes.required.absent_in(bytes, nullptr)) {
        trace::rung("shapes", "a literal every match needs is absent: no match", bytes.size());
        return Road{*p.unshaped, true};
    }
    if (!p.declared.matches_nowhere(bytes)) return Road{p};
    trace::rung("shapes", "no declared shape matches the input: the plain roads", bytes.size());
    return Road{*p.unshaped};
}

std::optional<PlainRoad> plain_road(const CompiledPattern& p, typed::ClockReading clock) {
    if (!p.unbound_walker || p.program || lexing_set(p) || p.library) return std::nullopt;
    const engine::routes::RoutePlan& plan = engine::routes::windowed(p.routes);
    const ast::Pattern& tree = p.unbound_walker->tree;
    return PlainRoad{strategy::Subject{tree, nullptr, nullptr, nullptr, &p.unbound_walker->program, plan, clock},
                     strategy::choose(tree, false, false, true, plan)};
}

namespace {

// ---- A whole-input call over a long input, as a stream pushed in pieces ----------------------

// Whether the rungs the pattern climbs lex the whole input under its shapes, whatever the input.
bool lexes_under_shapes(const CompiledPattern& p) { return p.working && engine::shaping::changes_the_lex(*p.working); }

// The stream a whole-input call of `p` over `bytes` is pushed through (streaming::call_stream).
std::optional<streaming::StreamScanner> stream_for(const CompiledPattern& p, std::string_view bytes,
                                                   typed::ClockReading clock) {
    // The stream lives within the call, so it borrows the pattern the caller holds.
    std::shared_ptr<const CompiledPattern> borrowed(std::shared_ptr<const void>(), &p);
    return streaming::call_stream(streaming::Source{borrowed, nullptr}, bytes, clock);
}

bool streams_unsettled(const CompiledPattern& p);

// The piece a whole-input call of `p` is pushed in. A stream over the plain lex settled by its
// earliest live attempt walks and scans on one thread: pushes small enough to run there whole
// spare the pool's wake-ups for its lex (`\N+` over a 100 MB log: 3.4 s in pushes of 4 MiB,
// 2.2 s in these) and its first match is settled sooner (45 MB held, 7 MB in these).
size_t push_piece(const CompiledPattern& p) {
    constexpr size_t UNSETTLED_PIECE = size_t{256} << 10;
    const size_t piece = streaming::whole_input_piece();
    return streams_unsettled(p) ? std::min(piece, UNSETTLED_PIECE) : piece;
}

// Pushes `bytes` through the stream of `p`, handing `take` each match's span in order until it
// answers false; false then.
template <class Take>
bool stream_through(const CompiledPattern& p, streaming::StreamScanner&& s, std::string_view bytes, Take&& take) {
    return streaming::push_whole(
        std::move(s), bytes,
        [&](const streaming::StreamMatch& m) {
            return take(Span{token::offset_u32(m.start), token::offset_u32(m.end)});
        },
        push_piece(p));
}

// Whether a whole-input call over the plain lex goes through a stream for want of a settle reach:
// no slab and no tail settles the pattern's matches and they take no bounded count of tokens
// (`\N+`, `.*? \N`), so the only other road is one walk over the whole input, which holds its
// every token at once (270 to 780 MB past a 100 MB log). A stream releases what lies before its
// earliest attempt still undecided.
bool streams_unsettled(const CompiledPattern& p) {
    return !p.slab_reach && !p.tail_reach && !lexing_set(p) && !p.library && !p.tree.max_tokens();
}

// A question of every match takes that stream from this many pieces of input (32 MiB): its walk
// and scans run on one thread where the whole walk's run across the cores, two to three times the
// whole walk's time over a 100 MB log, so an input the whole walk holds in a few hundred megabytes
// keeps that road's speed. The first match alone takes the stream from two pieces: it stops at
// the piece that settles one.
constexpr size_t STREAM_EVERY_MATCH_PIECES = 8;

bool streams_every_match(const CompiledPattern& p, std::string_view bytes) {
    return streams_unsettled(p) && bytes.size() / STREAM_EVERY_MATCH_PIECES >= streaming::whole_input_piece();
}

// Every match of a long input by a stream; none when no stream takes the call.
std::optional<std::vector<Span>> spans_by_stream(const CompiledPattern& p, CallInput& input) {
    std::optional<streaming::StreamScanner> s = stream_for(p, input.bytes(), input.clock());
    if (!s) return std::nullopt;
    std::vector<Span> out;
    (void)stream_through(p, std::move(*s), input.bytes(), [&](Span span) {
        out.push_back(span);
        return true;
    });
    // After the stream's own scans of what it kept, so that the call's route is this one.
    trace::rung("scan", "a stream pushed in pieces", input.bytes().size());
    return out;
}

// How many spans a stream hands to a caller of matches_by_stream at once.
constexpr size_t STREAM_BATCH = size_t{1} << 16;

// Every match of a long input by a stream, handed to `take` a batch of spans at a time until it
// answers false; false, with nothing handed over, when no stream takes the call.
template <class Take>
bool matches_by_stream(const CompiledPattern& p, typed::ClockReading clock, std::string_view bytes, Take&& take) {
    std::optional<streaming::StreamScanner> s = stream_for(p, bytes, clock);
    if (!s) return false;
    std::vector<Span> batch;
    bool going = true;
    auto hand = [&] {
        if (!batch.empty()) going = take(AllMatches::of_spans(std::exchange(batch, {})));
        return going;
    };
    (void)stream_through(p, std::move(*s), bytes, [&](Span span) {
        batch.push_back(span);
        return batch.size() < STREAM_BATCH || hand();
    });
    if (going) (void)hand();
    trace::rung("scan", "a stream pushed in pieces", bytes.size());
    return true;
}

// Whether a long input holds a match, by a stream that stops at the first it hands over; none when
// no stream takes the call.
std::optional<bool> any_by_stream(const CompiledPattern& p, typed::ClockReading clock, std::string_view bytes) {
    std::optional<streaming::StreamScanner> s = stream_for(p, bytes, clock);
    if (!s) return std::nullopt;
    const bool found = !stream_through(p, std::move(*s), bytes, [](Span) { return false; });
    trace::rung("is_match", "a stream pushed in pieces", bytes.size());
    return found;
}

// ---- A whole-input call over a long input, in slabs over the plain lex ------------------------
// Over the plain lex the parallel lex of significant tokens and the attempts across the cores run
// 2-3x faster than a stream's lex of whole tokens a slice at a time, but over a whole input they
// hold its every significant token at once (four to five bytes of tokens and tables a byte of
// input). Where pieces settle the pattern's matches, that same road runs over one slab of the
// input at a time instead, as find_iter's batches do: a slab ends at a safe line start, its
// matches that start before its settle point are kept, the next slab starts there, and each
// slab's tokens are let go before the next is lexed.

constexpr size_t WHOLE_INPUT_SLAB = size_t{4} << 20;
// The slab of a pattern the set engine answers (see largest_slab).
constexpr size_t SET_ENGINE_SLAB = size_t{512} << 10;
// How far before a slab's end its settle point is first sought.
constexpr size_t SETTLE_NEAR = size_t{256} << 10;

lexer::TokenList lex_in_place(std::string_view bytes, size_t start, size_t end);

// Where the tail that answers a whole-input call of a pattern with a tail reach starts: a safe
// line start past the input's middle from which the input holds as many significant tokens as
// the reach, lexed there as the whole input has them. None for any other pattern, a short input,
// or one with no such line start.
std::optional<size_t> tail_start(const CompiledPattern& p, std::string_view bytes) {
    if (!p.tail_reach || lexes_under_shapes(p) || !long_enough_for_slabs(bytes)) return std::nullopt;
    for (size_t stretch = 4096; stretch < bytes.size() / 2; stretch *= 4) {
        // No string opening before a clean line end crosses it: the strings that may hide a line
        // start are read from one within four stretches of the end, so that a long last line is
        // lexed only by a wider try.
        const size_t floor = prefilter::clean_line_end(
            bytes, std::max(bytes.size() / 2, bytes.size() - std::min(bytes.size(), 4 * stretch)));
        if (floor >= bytes.size() - stretch) continue;
        const std::vector<parallel_lex::QuotedSpan> strings =
            parallel_lex::quote_reach_opening_in(bytes, floor, bytes.size());
        const prefilter::Quoted quoted(strings);
        const std::optional<size_t> start = prefilter::cut_back(bytes, &quoted, bytes.size() - stretch, floor);
        if (!start || !spectral::runs_read_alike_from(bytes, *start)) continue;
        if (prefilter::start_of_kth_from_end(lex_in_place(bytes, *start, bytes.size()), *p.tail_reach)) return start;
    }
    return std::nullopt;
}

// Whether the slabs take a call of `p` over `bytes`: the pattern's matches settle in pieces and
// the input is at least two slabs long (one whole lex costs no more than the slabs would below),
// or a tail of the input answers the call alone.
bool slabs_take(const CompiledPattern& p, std::string_view bytes) {
    if (p.tail_reach) return tail_start(p, bytes).has_value();
    return p.slab_reach && !lexes_under_shapes(p) && long_enough_for_slabs(bytes);
}

// Whether the capture pass reads every match's registers off its own bytes, with no lex: one atom
// (under shapes too, whose token it is whatever they make of the text), or, over the plain lex,
// exact literals around at most one other atom.
bool registers_off_the_bytes(const CompiledPattern& p) {
    if (!p.flat || p.has_list_registers) return false;
    if (lexes_under_shapes(p) || lexing_set(p)) return p.flat->steps.size() == 1;
    return p.flat->reads_every_match();
}

// Where a literal every match needs is absent nothing matches: one search for it answers, as on
// the whole-input road, before the slabs read every byte for their cuts. `label` is what that road
// records for the question.
bool absent_before_slabs(const CompiledPattern& p, std::string_view bytes, const char* question, const char* label) {
    if (!p.routes.required.absent_in(bytes, nullptr)) return false;
    trace::rung(question, label, bytes.size());
    return true;
}

}  // namespace

// The slab a long input is scanned in: VESK_WHOLE_INPUT_SLAB (a byte count) when set, which lets a
// test cross many seams over a small input; WHOLE_INPUT_SLAB otherwise.
size_t whole_input_slab() {
    static const size_t slab = base::byte_count_from_env("VESK_WHOLE_INPUT_SLAB", WHOLE_INPUT_SLAB);
    return slab;
}

size_t largest_slab(const CompiledPattern& p) {
    return p.set_needs ? std::min(SET_ENGINE_SLAB, whole_input_slab()) : whole_input_slab();
}

bool long_enough_for_slabs(std::string_view bytes) { return bytes.size() / 2 >= whole_input_slab(); }

void walk_slabs(std::string_view bytes, size_t reach, size_t first_piece, const ScanSlab& scan, const TakeSlab& take) {
    walk_slabs(bytes, reach, first_piece, whole_input_slab(), scan, take);
}

void walk_slabs(std::string_view bytes, size_t reach, size_t first_piece, size_t largest, const ScanSlab& scan,
                const TakeSlab& take) {
    const size_t slab = std::max<size_t>(largest, 1);
    // The first line feed at or after an offset, the length when none; the last answer is kept,
    // so a long line is searched once however often its slab widens.
    size_t searched_from = SIZE_MAX, line_feed = 0;
    auto line_feed_from = [&](size_t at) {
        if (at < searched_from || at > line_feed) {
            const void* hit = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
            line_feed = hit ? static_cast<size_t>(static_cast<const char*>(hit) - bytes.data()) : bytes.size();
            searched_from = at;
        }
        return line_feed;
    };
    size_t from = 0;
    size_t piece = std::clamp<size_t>(first_piece, 1, slab);
    for (;;) {
        interrupt::poll();
        // As in MatchBatches::next: the slab ends at the first safe line start past its length,
        // sought a little way on, and the strings that may hide one are read from the bytes up to
        // a clean line end. What is left within that way is the last slab.
        const size_t limit = from + piece + std::max<size_t>(piece / 8, 4096);
        // Every cut follows a line feed: with none from the slab's last byte on no cut will come, and
        // widening would read the strings of ever longer prefixes of one line before the same
        // last scan (a one-line input of megabytes, read that way, cost a thousand times its scan).
        const bool no_line_end_ahead = limit < bytes.size() && line_feed_from(from + piece - 1) == bytes.size();
        if (limit >= bytes.size() || no_line_end_ahead) {
            const std::vector<Span> found = scan(from, bytes.size());
            (void)take(from, SIZE_MAX, found);
            return;
        }
        const std::string_view reach_bytes = bytes.substr(0, prefilter::clean_line_end(bytes, limit));
        // A string that opens before a clean line end closes by it: the cut and the settle point,
        // sought near the slab's end, first read only the strings opening from a clean line end a
        // little before it, and the whole slab's only when the settle point lies further back.
        const size_t near = prefilter::clean_line_end(bytes, from + piece - std::min(piece / 2, SETTLE_NEAR));
        const size_t floor = near < from + piece ? near : from;
        std::vector<parallel_lex::QuotedSpan> strings = parallel_lex::quote_reach_opening_in(reach_bytes, floor, limit);
        prefilter::Quoted quoted(strings);
        const std::optional<size_t> cut = prefilter::cut_forward(bytes, &quoted, from + piece, limit);
        if (!cut || *cut >= bytes.size()) {
            piece *= 2;
            continue;
        }
        AllMatches found = AllMatches::of_spans(scan(from, *cut));
        std::optional<size_t> settled;
        if (floor > from) {
            // The matches from the floor on, at offsets from it; none may cross it.
            auto first_after = std::partition_point(found.spans.begin(), found.spans.end(),
                                                    [&](const Span& m) { return m.start < floor - from; });
            const bool crossed = first_after != found.spans.begin() && std::prev(first_after)->end > floor - from;
            if (!crossed) {
                std::vector<Span> near_spans;
                const uint32_t back = token::offset_u32(floor - from);
                for (auto it = first_after; it != found.spans.end(); ++it)
                    near_spans.push_back(Span{it->start - back, it->end - back});
                settled = settle_point(bytes, quoted, floor, *cut, reach, AllMatches::of_spans(std::move(near_spans)));
            }
        }
        if (!settled && floor > from) {
            strings = parallel_lex::quote_reach_opening_in(reach_bytes, from, limit);
            quoted = prefilter::Quoted(strings);
        }
        if (!settled) settled = settle_point(bytes, quoted, from, *cut, reach, found);
        if (!settled) {
            piece *= 2;
            continue;
        }
        if (!take(from, *settled, found.spans)) return;
        from = *settled;
        piece = std::min(piece * 2, std::max(piece, slab));
    }
}

namespace {

// Walks the input a slab at a time with the rungs `rungs` of every match: `take` gets each slab's
// input (its lex kept when `keep_lex`, for a capture pass over it), the slab's start, and the
// slab's settled matches at offsets into the slab; it stops the walk by answering false. The
// first slab is `first_piece` long and each next one twice the last, up to the slab length.
template <class Take>
void over_slabs(const CompiledPattern& p, const strategy::Subject& subject, const std::vector<strategy::Rung>& rungs,
                typed::ClockReading clock, std::string_view bytes, size_t first_piece, bool keep_lex, Take&& take,
                size_t cap = SIZE_MAX) {
    // Each slab is its own call of the rungs, at the one clock reading of the whole call.
    // Held until the next slab is scanned, so that `take` may read its lex; the last one is let go
    // before the next is made.
    std::unique_ptr<CallInput> part;
    if (const std::optional<size_t> tail = tail_start(p, bytes)) {
        // Every match lies in the tail: it is the one slab.
        part = std::make_unique<CallInput>(bytes.substr(*tail), clock);
        if (!keep_lex) part->scan_only();
        const std::vector<Span> found = strategy::all(subject, rungs, *part);
        (void)take(*part, *tail, std::span<const Span>(found));
        return;
    }
    const size_t largest = std::min(cap, largest_slab(p));
    walk_slabs(
        bytes, *p.slab_reach, std::min(first_piece, largest), largest,
        [&](size_t start, size_t end) {
            part.reset();
            part = std::make_unique<CallInput>(bytes.substr(start, end - start), clock);
            if (!keep_lex) part->scan_only();
            return strategy::all(subject, rungs, *part);
        },
        [&](size_t start, size_t settled, std::span<const Span> found) {
            const size_t before = settled == SIZE_MAX ? SIZE_MAX : settled - start;
            const auto end =
                std::partition_point(found.begin(), found.end(), [before](const Span& s) { return s.start < before; });
            return take(*part, start, found.first(static_cast<size_t>(end - found.begin())));
        });
}

// The spans at offsets into the slab moved to offsets into the whole input.
void append_shifted(std::vector<Span>& out, std::span<const Span> spans, size_t base) {
    const uint32_t shift = token::offset_u32(base);
    for (const Span& s : spans) out.push_back(Span{s.start + shift, s.end + shift});
}

// Every match of a long input, a slab at a time; none when the slabs do not take the call.
std::optional<std::vector<Span>> spans_by_slabs(const CompiledPattern& p, const strategy::Subject& subject,
                                                const std::vector<strategy::Rung>& rungs, const CallInput& input) {
    if (!slabs_take(p, input.bytes())) return std::nullopt;
    if (absent_before_slabs(p, input.bytes(), "scan", "a route, not the engine")) return std::vector<Span>{};
    std::vector<Span> out;
    over_slabs(p, subject, rungs, input.clock(), input.bytes(), whole_input_slab(), false,
               [&](CallInput&, size_t base, std::span<const Span> part) {
                   append_shifted(out, part, base);
                   return true;
               });
    // After the slabs' own climbs, so that the call's route is this one.
    trace::rung("scan", SLABS_ROUTE, input.bytes().size());
    return out;
}

// The leftmost match of a long input, from slabs that start small and stop at the first slab
// that settles a match (a match near the start costs a small slab, a match far in or none one
// slab's tokens at a time); none when the slabs do not take the call. `question` is the call's,
// for its route's label.
std::optional<std::optional<Span>> first_by_slabs(const CompiledPattern& p, typed::ClockReading clock,
                                                  std::string_view bytes, const char* question) {
    // Over a line that runs on past the first slab the slabs would cut no sooner than its end: the
    // plain roads stop at the first match instead.
    if (!slabs_take(p, bytes) || engine::call_lex::line_runs_on_past(bytes, FIRST_SLAB)) return std::nullopt;
    const bool any = std::string_view(question) == "is_match";
    if (absent_before_slabs(p, bytes, question, any ? "an absent literal, no lex" : "a route, not the cursor"))
        return std::optional<Span>{};
    const std::optional<PlainRoad> plain = plain_road(p, clock);
    const strategy::Subject subject = plain ? plain->subject : subject_of(p, clock);
    const std::vector<strategy::Rung>& rungs = plain ? plain->rungs.all : p.strategy.all;
    std::vector<Span> first;
    over_slabs(p, subject, rungs, clock, bytes, FIRST_SLAB, false,
               [&](CallInput&, size_t base, std::span<const Span> part) {
                   append_shifted(first, part.first(std::min<size_t>(part.size(), 1)), base);
                   return first.empty();
               });
    trace::rung(question, SLABS_ROUTE, bytes.size());
    if (first.empty()) return std::optional<Span>();
    return std::optional<Span>(first.front());
}

// Every match of a long input a slab at a time, each slab's registers read off that slab's own
// lex before it is let go (a capture pass over the whole input would hold its whole lex): `take`
// gets each slab's settled matches at offsets into the whole input and stops the walk by
// answering false. False, with nothing handed over, when the slabs do not take the call.
template <class Take>
bool matches_by_slabs(const CompiledPattern& p, typed::ClockReading clock, std::string_view bytes, bool keep_lists,
                      Take&& take, size_t cap = SIZE_MAX) {
    if (!slabs_take(p, bytes)) return false;
    if (absent_before_slabs(p, bytes, "scan", "a route, not the engine")) return true;
    const std::optional<PlainRoad> plain = plain_road(p, clock);
    const strategy::Subject subject = plain ? plain->subject : subject_of(p, clock);
    const std::vector<strategy::Rung>& rungs = plain ? plain->rungs.all : p.strategy.all;
    // The plain capture pass hands a pattern that binds nothing its spans back as they are.
    const bool bare = !p.binds_anything;
    over_slabs(
        p, subject, rungs, clock, bytes, whole_input_slab(), !bare,
        [&](CallInput& part, size_t base, std::span<const Span> settled) {
            if (bare) {
                std::vector<Span> spans;
                append_shifted(spans, settled, base);
                return take(AllMatches::of_spans(std::move(spans)));
            }
            AllMatches found;
            found.matches = captures_of(p, part, settled, keep_lists);
            for (Match& m : found.matches) m = moved_to_whole(std::move(m), base);
            return take(std::move(found));
        },
        cap);
    // After the slabs' own climbs, so that the call's route is this one.
    trace::rung("scan", SLABS_ROUTE, bytes.size());
    return true;
}

std::vector<Span> spans_of(const CompiledPattern& p, CallInput& input) {
    const std::optional<PlainRoad> plain = plain_road(p, input.clock());
    const strategy::Subject subject = plain ? plain->subject : subject_of(p, input.clock());
    const std::vector<strategy::Rung>& rungs = plain ? plain->rungs.all : p.strategy.all;
    // Under shapes that change the lex, a long input goes through a stream instead, when the spans
    // are the answer (a capture pass after would read a whole lex anyway). Over the plain lex the
    // faster road of a whole lex runs over slabs of it.
    if (input.spans_alone() && !input.lexed()) {
        if (lexes_under_shapes(p) || streams_every_match(p, input.bytes())) {
            if (auto streamed = spans_by_stream(p, input)) return std::move(*streamed);
        } else if (auto slabbed = spans_by_slabs(p, subject, rungs, input)) {
            return std::move(*slabbed);
        }
    }
    return strategy::all(subject, rungs, input);
}

}  // namespace

std::vector<Match> all(const CompiledPattern& p, std::string_view bytes) {
    return all_held(p, bytes).into_matches();
}

AllMatches AllMatches::of_spans(std::vector<Span> spans) {
    AllMatches out;
    out.bare = true;
    out.spans = std::move(spans);
    return out;
}

std::vector<Match> AllMatches::into_matches() && {
    if (!bare) return std::move(matches);
    std::vector<Match> out(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        out[i].start = spans[i].start;
        out[i].end = spans[i].end;
    }
    return out;
}

AllMatches all_held(const CompiledPattern& shaped, std::string_view bytes) {
    const Road road = road_for(shaped, bytes);
    if (road.none) return AllMatches::of_spans({});
    const CompiledPattern& p = road.pattern;
    CallInput input(bytes);
    // The plain capture pass answers a pattern that binds nothing with the spans themselves;
    // under declared shapes its own ladder decides.
    const bool bare = !p.binds_anything && !lexing_set(p);
    // Registers read off each match's own bytes need nothing of the call's lex: the spans take the
    // road of the pattern without its names (a stream under shapes, slabs of spans alone).
    const bool off_the_bytes = !bare && registers_off_the_bytes(p);
    if (bare || off_the_bytes) input.scan_only();
    if (!bare && !off_the_bytes) {
        // Each slab's matches are kept apart and moved into one array once, at its full size:
        // growing it slab by slab moved every match made so far at each growth.
        std::vector<std::vector<Match>> parts;
        if (matches_by_slabs(p, input.clock(), bytes, true, [&](AllMatches part) {
                parts.push_back(std::move(part.matches));
                return true;
            })) {
            size_t total = 0;
            for (const std::vector<Match>& part : parts) total += part.size();
            AllMatches out;
            out.matches.reserve(total);
            for (std::vector<Match>& part : parts) {
                std::move(part.begin(), part.end(), std::back_inserter(out.matches));
                std::vector<Match>().swap(part);
            }
            return out;
        }
    }
    std::vector<Span> spans = spans_of(p, input);
    if (bare) {
        trace::rung("captures", "nothing bound, the spans back", bytes.size());
        return AllMatches::of_spans(std::move(spans));
    }
    AllMatches out;
    out.matches = captures_of(p, input, spans);
    return out;
}

bool all_in_slabs(const CompiledPattern& shaped, std::string_view bytes, const std::function<bool(AllMatches)>& take,
                  size_t largest) {
    const Road road = road_for(shaped, bytes);
    if (road.none) return slabs_take(road.pattern, bytes);
    const CompiledPattern& p = road.pattern;
    // Spans alone, with nothing bound: a stream's matches are the answer as they come.
    if (!p.binds_anything && streams_every_match(p, bytes))
        return matches_by_stream(p, typed::read_clock(), bytes, take);
    return matches_by_slabs(p, typed::read_clock(), bytes, true, take, largest);
}

std::vector<Span> spans(const CompiledPattern& p, std::string_view bytes) {
    CallInput input(bytes);
    // The call's own input: nothing reads its lex after the spans.
    input.scan_only();
    return spans(p, input);
}

std::vector<Span> spans(const CompiledPattern& p, CallInput& input) {
    const Road road = road_for(p, input.bytes());
    if (road.none) return {};
    return spans_of(road.pattern, input);
}

std::optional<Span> first_span(const CompiledPattern& p, std::string_view bytes) {
    return first_span(p, clock_for(p), bytes);
}

std::optional<Span> first_span(const CompiledPattern& shaped, typed::ClockReading clock, std::string_view bytes) {
    const Road road = road_for(shaped, bytes);
    if (road.none) return std::nullopt;
    const CompiledPattern& p = road.pattern;
    if (std::optional<std::optional<Span>> slabbed = first_by_slabs(p, clock, bytes, "find")) return *slabbed;
    if (const std::optional<PlainRoad> plain = plain_road(p, clock))
        return strategy::first(plain->subject, plain->rungs.first, bytes).span;
    return strategy::first(subject_of(p, clock), p.strategy.first, bytes).span;
}

std::vector<Match> captures(const CompiledPattern& p, std::string_view bytes, std::span<const Span> spans,
                            bool keep_lists) {
    CallInput input(bytes);
    return captures(p, input, spans, keep_lists);
}

std::vector<Match> captures(const CompiledPattern& p, CallInput& input, std::span<const Span> spans,
                            bool keep_lists) {
    return captures_of(p, input, spans, keep_lists);
}

std::vector<Match> captures_under(const CompiledPattern& p, const custom::ShapeSet& working, CallInput& input,
                                  std::span<const Span> spans, bool keep_lists) {
    return strategy::captures(strategy::CaptureSubject{p.tree, p.runnable(), p.flat ? &*p.flat : nullptr, &working},
                              p.strategy.captures_shaped, input, spans, keep_lists);
}

namespace {

// The match of a first span a road found, its registers read off the lex or walk that found it.
std::optional<Match> match_of_found(const CompiledPattern& p, typed::ClockReading clock, std::string_view bytes,
                                    cursor::Found found) {
    if (!found.span) return std::nullopt;
    if (!p.binds_anything) {
        // The capture pass would hand the span back as it is; made here, it costs no array.
        trace::rung("captures", "nothing bound, the spans back", bytes.size());
        Match m;
        m.start = found.span->start;
        m.end = found.span->end;
        return m;
    }
    std::optional<CallInput> lexed;
    CallInput unlexed(bytes, clock);
    std::optional<nfa::OwnedStream> stopped;
    if (found.walk) {
        lexed.emplace(bytes, clock, found.walk->stream.view());
    } else if (found.stopped_lex) {
        // The stopped lex reaches past the match as far as any attempt at its start reads.
        stopped.emplace(nfa::OwnedStream::of_parts(std::move(*found.stopped_lex), 1));
        lexed.emplace(bytes, clock, stopped->view());
    }
    std::vector<Match> one = captures_of(p, lexed ? *lexed : unlexed, std::span<const Span>(&*found.span, 1));
    return std::move(one.front());
}

// The subject of a near-start lex: a pattern read over the plain lex whose single-pass program a
// prefix settles (the one the widening prefix and the held walk run), over an input whose first
// line runs past the budget; none for any other, or when a trace records the rungs (its route
// lines name the ladder's own).
std::optional<strategy::Subject> near_start_subject(const CompiledPattern& p, std::string_view bytes,
                                                    typed::ClockReading clock) {
    if (bytes.size() < strategy::WINDOWS_FROM || p.unshaped || lexing_set(p) || p.library || lexes_under_shapes(p))
        return std::nullopt;
    if (trace::on() || trace::recording()) return std::nullopt;
    // Over short lines the ladder's own roads (routes, windows, a prefix cut at a line start)
    // answer a match near the start as soon, and one far in or none far sooner than this lex would
    // decline: it serves a first line longer than its budget.
    if (std::memchr(bytes.data(), '\n', std::min(bytes.size(), NEAR_START_BYTES)) != nullptr) return std::nullopt;
    const std::optional<PlainRoad> plain = plain_road(p, clock);
    const strategy::Subject subject = plain ? plain->subject : subject_of(p, clock);
    if (!subject.runnable || !subject.routes.prefix_settles) return std::nullopt;
    return subject;
}

}  // namespace

std::optional<std::optional<Match>> first_near_start(const CompiledPattern& p, typed::ClockReading clock,
                                                     std::string_view bytes) {
    const std::optional<strategy::Subject> s = near_start_subject(p, bytes, clock);
    if (!s || !s->routes.settle_reach) return std::nullopt;
    std::optional<engine::call_lex::StoppedFirst> stopped =
        engine::call_lex::first_within(*s->runnable, clock, bytes, *s->routes.settle_reach, NEAR_START_BYTES);
    if (!stopped) return std::nullopt;
    return match_of_found(p, clock, bytes, cursor::Found{stopped->span, nullptr, std::move(stopped->lexed)});
}

std::optional<bool> any_near_start(const CompiledPattern& p, typed::ClockReading clock, std::string_view bytes) {
    const std::optional<strategy::Subject> s = near_start_subject(p, bytes, clock);
    if (!s) return std::nullopt;
    return engine::call_lex::any_within(*s->runnable, clock, bytes, s->routes.settle_reach, s->routes.settle_look,
                                        NEAR_START_BYTES);
}

std::optional<Match> first(const CompiledPattern& p, std::string_view bytes) {
    const typed::ClockReading clock = clock_for(p);
    if (std::optional<std::optional<Match>> near = first_near_start(p, clock, bytes)) return std::move(*near);
    return first_past_start(p, clock, bytes);
}

std::optional<Match> first_past_start(const CompiledPattern& shaped, typed::ClockReading clock,
                                      std::string_view bytes) {
    const Road road = road_for(shaped, bytes);
    if (road.none) return std::nullopt;
    const CompiledPattern& p = road.pattern;
    if (lexing_set(p)) {
        // Under declared shapes the whole input is scanned and the leftmost span kept.
        const std::vector<Span> spans =
            engine::scan_with_working_set(p.tree, bytes, *p.working, p.runnable(), clock, &p.routes);
        if (spans.empty()) return std::nullopt;
        CallInput input(bytes, clock);
        return std::move(captures_of(p, input, std::span<const Span>(&spans.front(), 1)).front());
    }
    // Under the library's shapes the only rung lexes the whole input: a long one goes through a
    // stream that stops at the first match it hands over, which binds nothing to resolve.
    // So does a pattern whose matches no slab settles: the walk that would answer it lexes the
    // whole input, where the stream stops within the piece that settles the first match.
    if (!p.binds_anything && (lexes_under_shapes(p) || streams_unsettled(p))) {
        if (std::optional<streaming::StreamScanner> s = stream_for(p, bytes, clock)) {
            std::optional<Match> found;
            (void)stream_through(p, std::move(*s), bytes, [&](Span span) {
                found.emplace();
                found->start = span.start;
                found->end = span.end;
                return false;
            });
            trace::rung("find", "a stream pushed in pieces", bytes.size());
            return found;
        }
    }
    // Over the plain lex, a long one goes through slabs that stop at the first settled match.
    if (!p.binds_anything) {
        if (std::optional<std::optional<Span>> slabbed = first_by_slabs(p, clock, bytes, "find")) {
            if (!*slabbed) return std::nullopt;
            Match m;
            m.start = (*slabbed)->start;
            m.end = (*slabbed)->end;
            return m;
        }
    }
    // The first match alone: the search can stop early instead of scanning the whole input, and
    // the capture pass reads the lex the search made.
    const std::optional<PlainRoad> plain = plain_road(p, clock);
    return match_of_found(p, clock, bytes,
                          plain ? strategy::first(plain->subject, plain->rungs.first, bytes)
                                : strategy::first(subject_of(p, clock), p.strategy.first, bytes));
}

bool any(const CompiledPattern& p, std::string_view bytes) { return any(p, clock_for(p), bytes); }

bool any(const CompiledPattern& p, typed::ClockReading clock, std::string_view bytes) {
    if (const std::optional<bool> near = any_near_start(p, clock, bytes)) return *near;
    return any_past_start(p, clock, bytes);
}

bool any_past_start(const CompiledPattern& shaped, typed::ClockReading clock, std::string_view bytes) {
    const Road road = road_for(shaped, bytes);
    if (road.none) return false;
    const CompiledPattern& p = road.pattern;
    const std::optional<PlainRoad> plain = plain_road(p, clock);
    const strategy::Subject subject = plain ? plain->subject : subject_of(p, clock);
    const std::vector<strategy::Rung>& rungs = plain ? plain->rungs.any : p.strategy.any;
    // Under shapes that change the lex, a long input goes through a stream that stops at the
    // first match it hands over.
    if (lexes_under_shapes(p)) {
        if (const std::optional<bool> streamed = any_by_stream(p, clock, bytes)) return *streamed;
    } else if (const std::optional<std::optional<Span>> slabbed = first_by_slabs(p, clock, bytes, "is_match")) {
        // Over the plain lex, through slabs that stop at the first settled match.
        return slabbed->has_value();
    }
    return strategy::any(subject, rungs, bytes);
}

namespace {

// Every match of `p`, the pattern of the input's road, read for the pieces between them.
std::vector<Span> separators_on_road(const CompiledPattern& p, typed::ClockReading clock, std::string_view bytes) {
    CallInput input(bytes, clock);
    // The pieces are read off the spans alone.
    input.scan_only();
    return spans_of(p, input);
}

}  // namespace

std::vector<Span> separators(const CompiledPattern& shaped, std::string_view bytes) {
    return separators_on_road(road_for(shaped, bytes).pattern, typed::read_clock(), bytes);
}

std::vector<cursor::Piece> split(const CompiledPattern& shaped, std::string_view bytes, std::optional<uint64_t> limit) {
    if (limit && *limit == 0) return {};
    const CompiledPattern& p = road_for(shaped, bytes).pattern;
    const uint64_t allowed = limit.value_or(UINT64_MAX);
    const typed::ClockReading clock = typed::read_clock();
    auto every = [&p, bytes, clock] { return separators_on_road(p, clock, bytes); };
    auto over_every_match = [&] {
        return cursor::pieces(cursor::Split::over_cursor(cursor::Cursor::of_spans(every(), bytes), bytes, allowed));
    };
    // Without a limit every separator is wanted, so every match is.
    if (!limit) return over_every_match();
    // One piece is the whole input whatever the separators: the mode is chosen and named, and
    // nothing past that is searched.
    const bool one_piece = *limit == 1;
    const std::vector<cursor::Piece> whole{cursor::Piece{0, bytes.size()}};
    // The probes and the modes that keep a pattern read the copy without bindings when there is
    // one: its matches lie where the pattern's do.
    const engine::routes::RoutePlan& plan = engine::routes::windowed(p.routes);
    const bool own = p.program || !p.unbound_walker;
    const ast::Pattern& kept = own ? p.tree : p.unbound_walker->tree;
    const nfa::Program* walker = own ? p.runnable() : &p.unbound_walker->program;
    for (const strategy::SplitRung rung : p.strategy.split) {
        switch (rung) {
            case strategy::SplitRung::EveryMatch: return over_every_match();
            case strategy::SplitRung::LibraryLex:
                trace::rung("splitn", "a cursor over a lex under the library's shapes", bytes.size());
                return one_piece ? whole : over_every_match();
            case strategy::SplitRung::AbsentLiteral:
                if (!p.routes.required.absent_in(bytes, nullptr)) break;
                trace::rung("splitn", "a cursor over every match", bytes.size());
                return whole;
            case strategy::SplitRung::OneAtATime: {
                // A byte route or the opening-literal windows that answer from offset 0 seek each
                // later separator the same way, from the end of the last, through one reader.
                std::optional<prefilter::ByteReader> reader;
                const engine::routes::FirstAnswer probe =
                    engine::routes::routed_first_at_reading_or_windows(plan, bytes, 0, reader);
                if (probe.declined) break;
                trace::rung("splitn", "one separator at a time", bytes.size());
                if (one_piece) return whole;
                return cursor::pieces(cursor::Split::one_at_a_time(kept, walker, clock, plan, bytes, allowed,
                                                                   std::move(reader), probe.span, every));
            }
            case strategy::SplitRung::WideningPrefix: {
                constexpr size_t FIRST_PREFIX = 65536;
                auto settled = prefilter::settled_prefix_matches(kept, walker, clock, bytes, FIRST_PREFIX);
                if (!settled) break;
                trace::rung("splitn", "a prefix widened only when it runs out", bytes.size());
                if (one_piece) return whole;
                const size_t prefix = settled->whole ? bytes.size() : FIRST_PREFIX;
                return cursor::pieces(cursor::Split::widening(kept, walker, clock, bytes, allowed,
                                                              std::move(settled->spans), prefix, every));
            }
            case strategy::SplitRung::Walk:
                // The walk stops at the last separator the limit needs.
                trace::rung("splitn", "a cursor over every match", bytes.size());
                if (one_piece) return whole;
                // A pattern that can match only at the input's first token has at most that one
                // separator, which every match's stopped lex finds without a walk over the whole;
                // one that opens at long lines finds its separators a line start at a time.
                if (engine::routes::one_attempt_reach(plan, bytes)) return over_every_match();
                if (plan.line_walk && walker) {
                    if (auto spans =
                            engine::call_lex::line_start_spans(*walker, clock, bytes, *plan.line_start_reach, false))
                        return cursor::pieces(cursor::Split::over_cursor(
                            cursor::Cursor::of_spans(std::move(*spans), bytes), bytes, allowed));
                }
                return cursor::pieces(cursor::Split::over_cursor(
                    cursor::Cursor::over(p.tree, p.routes, p.runnable(), clock, bytes), bytes, allowed));
        }
    }
    fatal("a question's last rung always answers");
}

namespace {

// The matches of a piece starting at `by`, at offsets into the whole input.
AllMatches shifted_by(AllMatches found, size_t by) {
    if (by == 0) return found;
    const uint32_t base = token::offset_u32(by);
    for (Span& s : found.spans) {
        s.start += base;
        s.end += base;
    }
    for (Match& m : found.matches) m = moved_to_whole(std::move(m), by);
    return found;
}

// The matches that start before `at`, the rest dropped.
AllMatches starting_before(AllMatches found, size_t at) {
    auto before = [at](const auto& m) { return m.start < at; };
    if (found.bare) {
        found.spans.erase(std::partition_point(found.spans.begin(), found.spans.end(), before), found.spans.end());
    } else {
        found.matches.erase(std::partition_point(found.matches.begin(), found.matches.end(), before),
                            found.matches.end());
    }
    return found;
}

// The start of the match that starts before `at` and ends after it, if one does (piece offsets).
std::optional<size_t> start_of_match_across(const AllMatches& found, size_t at) {
    auto across = [at](const auto& list) -> std::optional<size_t> {
        auto it = std::partition_point(list.begin(), list.end(), [at](const auto& m) { return m.start < at; });
        if (it == list.begin() || std::prev(it)->end <= at) return std::nullopt;
        return std::prev(it)->start;
    };
    return found.bare ? across(found.spans) : across(found.matches);
}

// The tokens of [start, end) (a safe line start to a safe line start) as the whole lex has them,
// at offsets into the whole input: its blob runs are found with the bytes before it in view.
lexer::TokenList lex_in_place(std::string_view bytes, size_t start, size_t end) {
    const std::string_view piece = bytes.substr(start, end - start);
    std::vector<spectral::Span> runs =
        spectral::runs_over_spans(bytes, spectral::long_spans(bytes, start, end, spectral::BLOB_MIN_SPAN),
                                  spectral::BLOB_THRESHOLD, spectral::BLOB_MIN_RUN);
    for (spectral::Span& r : runs) r = {r.first - start, r.second - start};
    lexer::TokenList tokens = lexer::lex_with_shapes(piece, runs, lexer::ShapeView{}, piece.size() / 2);
    const uint32_t base = token::offset_u32(start);
    for (token::Token& t : tokens) {
        t.start += base;
        t.end += base;
    }
    return tokens;
}

static_assert(SETTLE_READS_PAST == spectral::BLOB_WINDOW + spectral::BLOB_MIN_SPAN);

}  // namespace

// At or before the start of the reach-th significant token from the piece's end (an attempt from
// before it reads no token past the piece), after `from`, inside no match, and where a piece
// starting there lexes as the whole input does.
std::optional<size_t> settle_point(std::string_view bytes, const prefilter::Quoted& quoted, size_t from, size_t cut,
                                   size_t reach, const AllMatches& found, size_t first_stretch) {
    // The piece's last stretch lexed again from a safe line start, as the whole lex has it.
    std::optional<size_t> before;
    for (size_t stretch = std::max<size_t>(first_stretch, 1);; stretch *= 4) {
        const size_t back = cut - from > stretch ? cut - stretch : from;
        const size_t start = prefilter::cut_back(bytes, &quoted, back, from).value_or(from);
        before = prefilter::start_of_kth_from_end(lex_in_place(bytes, start, cut), reach);
        if (before || start == from) break;
    }
    if (!before) return std::nullopt;
    size_t at = *before;
    for (;;) {
        const std::optional<size_t> line = prefilter::cut_back(bytes, &quoted, at, from);
        if (!line) return std::nullopt;
        if (const std::optional<size_t> across = start_of_match_across(found, *line - from)) {
            at = from + *across;
        } else if (!spectral::runs_read_alike_from(bytes, *line)) {
            at = *line - 1;
        } else {
            return line;
        }
    }
}

MatchBatches::MatchBatches(const CompiledPattern& p, std::string_view bytes, ScanPiece scan, size_t first_piece)
    : pattern_(&p), bytes_(bytes), scan_(std::move(scan)), piece_(std::max<size_t>(first_piece, 1)) {
    lazy_ = settles(p);
    trace::rung("batches", lazy_ ? "settled pieces, each twice the last" : "every match at once", bytes.size());
}

AllMatches MatchBatches::scan_to_the_end() {
    const size_t from = std::exchange(from_, bytes_.size());
    finished_ = true;
    return shifted_by(scan_(*pattern_, bytes_.substr(from)), from);
}

AllMatches MatchBatches::next() {
    while (!finished_) {
        const size_t left = bytes_.size() - from_;
        // A piece of half what is left or more saves too little over the whole rest.
        if (!lazy_ || piece_ >= left / 2) return scan_to_the_end();
        // The piece ends at the first safe line start past its length, sought a little way on.
        const size_t limit = std::min(bytes_.size(), from_ + piece_ + std::max<size_t>(piece_ / 8, 4096));
        // The strings that can hide a line start open at or after the last settle point, which
        // no string crosses, and end before the first line end past the limit that none crosses:
        // they are read from the bytes up to there, not searched for over the rest of the input.
        const std::string_view reach = bytes_.substr(0, prefilter::clean_line_end(bytes_, limit));
        const std::vector<parallel_lex::QuotedSpan> strings = parallel_lex::quote_reach_opening_in(reach, from_, limit);
        const prefilter::Quoted quoted(strings);
        const std::optional<size_t> cut = prefilter::cut_forward(bytes_, &quoted, from_ + piece_, limit);
        if (!cut || *cut >= bytes_.size()) {
            piece_ *= 2;
            continue;
        }
        AllMatches found = scan_(*pattern_, bytes_.substr(from_, *cut - from_));
        const std::optional<size_t> settled = settle_point(bytes_, quoted, from_, *cut, *pattern_->piece_reach, found);
        if (!settled) {
            piece_ *= 2;
            continue;
        }
        AllMatches kept = shifted_by(starting_before(std::move(found), *settled - from_), from_);
        from_ = *settled;
        piece_ = std::min(piece_ * 2, std::max(piece_, LARGEST_PIECE));
        if (kept.size() > 0) return kept;
    }
    return AllMatches::of_spans({});
}

AllMatches MatchBatches::rest() {
    if (finished_) return AllMatches::of_spans({});
    return scan_to_the_end();
}

}  // namespace vesk::compiled
