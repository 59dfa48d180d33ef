/*
 * Decides whether a pattern can run split between the host and a CUDA device, and sends a scan
 * down that road or the host engine's. device_candidate judges the tree alone; device_form then
 * looks for a device, compiles and checks the program, and form_of turns its instructions into
 * state tables. With a form in hand, scan_placed asks the call site's record for host, split or
 * race, times the run and reports back. The device handle, that record and the RACES counter are
 * shared between calls.
 */
#include "gpu/backend.h"

#include <chrono>
#include <source_location>
#include <type_traits>
#include <variant>

#include <vantrel/call_site.h>

#include "lang/nfa_analysis.h"
#include "scan/scan.h"
#include "token/trace.h"

namespace vesk::gpu {

namespace {

using ast::Pattern;

bool plain_kind(token::TokenKind kind) {
    return !kind.is(token::KindTag::Whitespace) && !kind.is(token::KindTag::Custom);
}

bool absolute_threshold(const ast::MagPred& pred) {
    return !pred.is_relative();
}

// Literal, register, byte, magnitude and spectral atoms can pass here, yet device_candidate still
// refuses them later through reads_token_properties; an atom type not listed is refused at once.
bool eligible_atom(const ast::Atom& atom) {
    return std::visit(
        [](const auto& a) -> bool {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, ast::Atom::Kind>) {
                return plain_kind(a.kind);
            } else if constexpr (std::is_same_v<A, ast::Atom::Any> || std::is_same_v<A, ast::Atom::Literal> ||
                                 std::is_same_v<A, ast::Atom::RegisterEq> ||
                                 std::is_same_v<A, ast::Atom::Spectral>) {
                return true;
            } else if constexpr (std::is_same_v<A, ast::Atom::Byte>) {
                return a.cls != ast::ByteClass::Space;
            } else if constexpr (std::is_same_v<A, ast::Atom::Magnitude>) {
                return absolute_threshold(a.pred);
            } else if constexpr (std::is_same_v<A, ast::Atom::KindMag>) {
                return absolute_threshold(a.pred) && plain_kind(a.kind);
            } else {
                return false;
            }
        },
        atom.node);
}

// The walk compares_classes and reads_token_properties share: an atom decides by `atom_test`, a
// bind always holds, sequences hold when any item does, repetitions when their body does.
template <class AtomTest>
bool any_in(const Pattern& p, const AtomTest& atom_test) {
    return std::visit(
        [&](const auto& n) -> bool {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Atom>) {
                return atom_test(n.atom);
            } else if constexpr (std::is_same_v<N, Pattern::Bind>) {
                // The body is not visited, so both callers get true for a pattern with a bind,
                // whatever the bind holds.
                return true;
            } else if constexpr (std::is_same_v<N, Pattern::Concat> || std::is_same_v<N, Pattern::Alt>) {
                for (const Pattern& item : n.items)
                    if (any_in(item, atom_test)) return true;
                return false;
            } else if constexpr (std::is_same_v<N, Pattern::Star> || std::is_same_v<N, Pattern::Plus> ||
                                 std::is_same_v<N, Pattern::Opt> || std::is_same_v<N, Pattern::Repeat> ||
                                 std::is_same_v<N, Pattern::Atomic>) {
                return any_in(*n.sub, atom_test);
            } else {
                return false;
            }
        },
        p.node);
}

// steady_clock never steps back, so a change of the system time cannot distort the times given to
// the placement record.
uint64_t elapsed_since(std::chrono::steady_clock::time_point start) {
    const auto d = std::chrono::steady_clock::now() - start;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return ns > 0 ? uint64_t(ns) : 0;
}

template <class F>
std::pair<std::vector<engine::Span>, uint64_t> timed(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<engine::Span> spans = run();
    return {std::move(spans), elapsed_since(start)};
}

}  // namespace

bool eligible_shape(const Pattern& pattern) {
    return std::visit(
        [](const auto& n) -> bool {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Empty>) {
                return true;
            } else if constexpr (std::is_same_v<N, Pattern::Atom>) {
                return eligible_atom(n.atom);
            } else if constexpr (std::is_same_v<N, Pattern::Bind>) {
                return eligible_shape(*n.sub);
            } else if constexpr (std::is_same_v<N, Pattern::Concat>) {
                for (const Pattern& item : n.items)
                    if (!eligible_shape(item)) return false;
                return true;
            } else if constexpr (std::is_same_v<N, Pattern::Star> || std::is_same_v<N, Pattern::Plus> ||
                                 std::is_same_v<N, Pattern::Opt> || std::is_same_v<N, Pattern::Repeat>) {
                // A lazy repetition prefers the fewest rounds, while the device reports the
                // longest run from an anchor, so the two could disagree on a match.
                return n.greed != ast::Greediness::Lazy && eligible_shape(*n.sub);
            } else {
                // Alt and Atomic end up here, so a single alternation anywhere in the tree refuses
                // the whole pattern.
                return false;
            }
        },
        pattern.node);
}

bool compares_classes(const Pattern& pattern) {
    return any_in(pattern, [](const ast::Atom& a) {
        return a.is<ast::Atom::Literal>() || a.is<ast::Atom::RegisterEq>();
    });
}

bool reads_token_properties(const Pattern& pattern) {
    return any_in(pattern, [](const ast::Atom& a) {
        return !(a.is<ast::Atom::Kind>() || a.is<ast::Atom::Any>() || a.is<ast::Atom::BytePattern>() ||
                 a.is<ast::Atom::Class>());
    });
}

bool device_candidate(const Pattern& pattern) {
    if (!eligible_shape(pattern)) return false;
    // A pattern that compares text always reads more of a token than its kind as well, so the
    // test below refuses it; its program need not be compiled to learn that.
    if (compares_classes(pattern)) return false;
    if (pattern.has_spectral() && pattern.binds_anything()) return false;
    // Past this test the atoms left are Kind and Any, the two form_of can encode: BytePattern and
    // Class get through here, but eligible_shape has already refused them.
    if (reads_token_properties(pattern)) return false;
    // The device's run from an anchor ends only where no state is alive: an unbounded pattern
    // would read to the end of the input from every anchor.
    const std::optional<size_t> longest = nfa::bounded_max_len(pattern);
    // A pattern without a bound gives an empty optional and is refused; a bound of 64 tokens
    // passes, 65 does not.
    return longest && *longest <= MAX_DEVICE_RUN;
}

// Instruction i becomes state i. For a program of Kind, Kind, Match, the consumes flags are 1, 1,
// 0, next[0] is the closure from 1, next[1] the closure from 2, accept is 4 (bit 2) and states is
// 3.
std::optional<nfa::GpuNfa> form_of(const nfa::Program& program) {
    const std::span<const nfa::Inst> insts(program.insts);
    const size_t n = insts.size();
    // accept keeps one bit per state in 64 bits, so DEVICE_STATES must not exceed 64, and this
    // check has to come before the shift below.
    if (n > nfa::DEVICE_STATES) return std::nullopt;
    nfa::GpuNfa form;
    form.kind.assign(n, 0);
    form.next.assign(n, 0);
    form.consumes.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        switch (insts[i].op()) {
            case nfa::Inst::Op::Atom: {
                const ast::Atom& atom = std::get<nfa::Inst::Atom>(insts[i].v).atom;
                if (const auto* k = atom.as<ast::Atom::Kind>())
                    form.kind[i] = k->kind.code();
                else if (atom.is<ast::Atom::Any>())
                    form.kind[i] = nfa::ANY_KIND;
                else
                    return std::nullopt;
                form.consumes[i] = 1;
                form.next[i] = nfa::epsilon_closure(insts, i + 1);
                break;
            }
            // These consume no token: the epsilon closures taken for start and next already step
            // through them, so their own rows stay 0.
            case nfa::Inst::Op::Split:
            case nfa::Inst::Op::Jmp:
            case nfa::Inst::Op::Save:
                break;
            case nfa::Inst::Op::Match:
                form.accept |= uint64_t{1} << i;
                break;
            default:
                return std::nullopt;
        }
    }
    form.start = nfa::epsilon_closure(insts, 0);
    form.states = n;
    return form;
}

// The checks run from cheap to costly, so a process without a device never compiles a program
// here. An empty answer sends the callers to the host engine.
std::optional<nfa::GpuNfa> device_form(const Pattern& pattern) {
    if (!device_candidate(pattern)) return std::nullopt;
    if (!cuda::gpu()) return std::nullopt;
    const std::optional<nfa::Program> program = nfa::compile_unless(pattern, true);
    if (!program || program->insts.size() > nfa::DEVICE_STATES || program->slots > nfa::MAX_SLOTS) return std::nullopt;
    if (!nfa::fixed_bind_offsets(*program)) return std::nullopt;
    // The split reports the longest run from each anchor and the host the preferred match: only a
    // program where the two always agree may be placed, so the answer never depends on timing.
    if (!nfa::longest_run_is_preferred(*program)) return std::nullopt;
    return form_of(*program);
}

Scanned scan_with_backend(const compiled::CompiledPattern& p, std::string_view input) {
    // device_form gives a value only when gpu() is not null, and that handle does not change once
    // made, so the dereference holds.
    if (std::optional<nfa::GpuNfa> form = device_form(p.tree)) return cuda::scan_placed(*cuda::gpu(), *form, p, input);
    return {compiled::spans(p, input), Backend::Host};
}

Scanned scan_with_backend(const Pattern& pattern, std::string_view input) {
    return scan_with_backend(*compiled::compile(pattern, {}), input);
}

std::vector<engine::Match> all(const compiled::CompiledPattern& p, std::string_view bytes) {
    return gpu::all_held(p, bytes).into_matches();
}

compiled::AllMatches all_held(const compiled::CompiledPattern& p, std::string_view bytes) {
    // A scan under declared or library shapes lexes under them; the split lexes plain tokens.
    if (!p.lexes_under_declared && !p.library) {
        if (std::optional<nfa::GpuNfa> form = device_form(p.tree)) {
            // A device form binds no register: each match is its span alone.
            Scanned scanned = cuda::scan_placed(*cuda::gpu(), *form, p, bytes);
            return compiled::AllMatches::of_spans(std::move(scanned.spans));
        }
    }
    return compiled::all_held(p, bytes);
}

// The answer of `take` is ignored where everything goes over in one part, since nothing is left to
// stop. When all_in_slabs answers false, the full result is handed over, so false must mean that
// `take` has not yet received a slab.
void all_in_parts(const compiled::CompiledPattern& p, std::string_view bytes,
                  const std::function<bool(compiled::AllMatches)>& take) {
    // The device's road answers in one part, as does a call the slabs do not take.
    if (!p.lexes_under_declared && !p.library && device_form(p.tree)) {
        (void)take(gpu::all_held(p, bytes));
    } else if (!compiled::all_in_slabs(p, bytes, take)) {
        (void)take(compiled::all_held(p, bytes));
    }
}

namespace cuda {

Scanned scan_placed(const Gpu& device, const nfa::GpuNfa& program, const compiled::CompiledPattern& p,
                    std::string_view input) {
    using vantrel::sched::call_site::CallSiteState;
    // The location is this line and not the caller's, so all placed scans in the process share one
    // record, looked up once. The pattern is not part of what the record is asked: only the size
    // tells calls apart.
    static CallSiteState* const site = vantrel::sched::call_site::site_for_location(std::source_location::current());
    // The size saturates instead of wrapping: an input of 4294967296 bytes counts as 4294967295,
    // where a bare cast would give 0.
    const uint32_t size = uint32_t(std::min<size_t>(input.size(), UINT32_MAX));
    auto host = [&] { return timed([&] { return compiled::spans(p, input); }); };
    auto split = [&] { return timed([&] { return scan_split(device, program, input); }); };
    switch (CallSiteState::choose_placement(site, size)) {
        case 0: {
            auto [spans, ns] = host();
            CallSiteState::record_placement(site, size, true, ns, false, 0);
            return {std::move(spans), Backend::Host};
        }
        case 1: {
            auto [spans, ns] = split();
            CallSiteState::record_placement(site, size, false, 0, true, ns);
            trace::rung("scan", "split across the cores and the device", input.size());
            return {std::move(spans), Backend::Split};
        }
        default: {
            // A race runs both sides one after the other, alternating which goes first.
            const bool split_first = RACES.fetch_add(1) % 2 == 1;
            std::pair<std::vector<engine::Span>, uint64_t> h, s;
            // RACES starts at 0, so the first race in the process runs the host first and the
            // second the split. Taking turns keeps caches warmed by the first run from favouring
            // the same side every time.
            if (split_first) {
                s = split();
                h = host();
            } else {
                h = host();
                s = split();
            }
            CallSiteState::record_placement(site, size, true, h.second, true, s.second);
            // Both sides have scanned the whole input by now; of the split only its time is used,
            // and its spans are dropped.
            return {std::move(h.first), Backend::Host};
        }
    }
}

}  // namespace cuda

}  // namespace vesk::gpu
