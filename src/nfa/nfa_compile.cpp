#include "nfa/nfa_program.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "base/narrow.h"
#include "base/panic.h"
#include "base/stack.h"
#include "typed/orbit_fold.h"
#include "values/civil.h"

namespace vesk::nfa {

using ast::Pattern;

namespace {

bool lazy(ast::Greediness g) { return g == ast::Greediness::Lazy; }

// Whether every pass of a repetition's body leaves a thread as its first pass did: it takes no
// token and only tests the place (anchors, line looks, absence guards), or moves the match start
// to it (`\K`, not under a choice, where one pass may move it and the next not). Such a count is
// its body once: `^{100000}` emitted a hundred thousand copies, and every attempt where the test
// held walked them all.
bool repeats_as_once(const Pattern& body, bool under_choice = false) {
    if (body.is<Pattern::Empty>() || body.is<Pattern::Guard>() || body.is<Pattern::Assert>()) return true;
    if (const auto* a = body.as<Pattern::Anchor>()) {
        return !under_choice || !a->kind.is<ast::AnchorKind::ResetStart>();
    }
    if (const auto* c = body.as<Pattern::Concat>()) {
        return std::all_of(c->items.begin(), c->items.end(),
                           [&](const Pattern& item) { return repeats_as_once(item, under_choice); });
    }
    if (const auto* alt = body.as<Pattern::Alt>()) {
        return std::all_of(alt->items.begin(), alt->items.end(),
                           [](const Pattern& item) { return repeats_as_once(item, true); });
    }
    return false;
}

}  // namespace

size_t program_length(const Pattern& pattern) {
    // Mirrors `Compiler::emit`, instruction for instruction (an upper bound for a bind nested in
    // a bind of the same name, which emits no Saves of its own).
    return std::visit(
        [&](const auto& n) -> size_t {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Empty>) {
                return 0;
            } else if constexpr (std::is_same_v<N, Pattern::Atom> || std::is_same_v<N, Pattern::Guard> ||
                                 std::is_same_v<N, Pattern::Anchor> || std::is_same_v<N, Pattern::Assert>) {
                return 1;
            } else if constexpr (std::is_same_v<N, Pattern::Bind>) {
                return sat_add(program_length(*n.sub), 2);
            } else if constexpr (std::is_same_v<N, Pattern::Concat> || std::is_same_v<N, Pattern::Alt>) {
                size_t sum = 0;
                for (const Pattern& item : n.items) sum = sat_add(sum, program_length(item));
                // An alternation adds a Split and a Jmp for every alternative but the last.
                if constexpr (std::is_same_v<N, Pattern::Alt>) {
                    if (!n.items.empty()) sum = sat_add(sum, sat_mul(2, n.items.size() - 1));
                }
                return sum;
            } else if constexpr (std::is_same_v<N, Pattern::Star>) {
                return sat_add(program_length(*n.sub), 2);
            } else if constexpr (std::is_same_v<N, Pattern::Plus> || std::is_same_v<N, Pattern::Opt>) {
                return sat_add(program_length(*n.sub), 1);
            } else if constexpr (std::is_same_v<N, Pattern::Repeat>) {
                const size_t child = program_length(*n.sub);
                const std::optional<uint64_t> top = n.effective_max();
                if (repeats_as_once(*n.sub)) {
                    if (n.min > 0) return child;
                    return top == 0 ? 0 : sat_add(child, 1);  // an option
                }
                if (!top) {
                    if (n.min == 0) return sat_add(child, 2);
                    return sat_add(sat_mul(child, n.min), 1);  // min - 1 copies, then a Plus
                }
                return sat_add(sat_mul(child, n.min), sat_mul(sat_add(child, 1), *top - n.min));
            } else {
                return 0;  // refused before emission
            }
        },
        pattern.node);
}

// Every node kind recurses through here, so a deep pattern moves on to a fresh stack here when the
// caller's runs low.
void Compiler::emit(const Pattern& p) {
    stack::deep([&] { emit_here(p); }, ast::walk_reserve(p));
}

void Compiler::emit_here(const Pattern& p) {
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Empty>) {
            } else if constexpr (std::is_same_v<N, Pattern::Atom>) {
                push(Inst{Inst::Atom{n.atom}});
            } else if constexpr (std::is_same_v<N, Pattern::Bind>) {
                auto it = name_slots.find(n.name);
                if (it == name_slots.end()) { it = name_slots.emplace(n.name, 2 * name_slots.size() + 2).first; }
                const size_t s = it->second;
                // Inside a bind of the same name the enclosing binding is the one the register
                // keeps; saving here would overwrite its start and leave the register holding
                // this binding's start with the enclosing binding's end.
                if (std::find(open_binds.begin(), open_binds.end(), n.name) != open_binds.end()) {
                    emit(*n.sub);
                    return;
                }
                open_binds.push_back(n.name);
                push(Inst{Inst::Save{s}});
                emit(*n.sub);
                push(Inst{Inst::Save{s + 1}});
                open_binds.pop_back();
            } else if constexpr (std::is_same_v<N, Pattern::Guard>) {
                push(Inst{Inst::Guard{n.literal, n.negated}});
            } else if constexpr (std::is_same_v<N, Pattern::Anchor>) {
                // \K moves the match start to where it stands.
                if (n.kind.template is<ast::AnchorKind::ResetStart>()) {
                    push(Inst{Inst::Save{0}});
                } else {
                    push(Inst{Inst::Assert{n.kind}});
                }
            } else if constexpr (std::is_same_v<N, Pattern::Assert>) {
                // Only line looks reach here: the compile refuses every other assertion.
                const ast::AnchorKind* kind = line_look(n);
                if (!kind) fatal("a compiled assertion is a line look");
                push(Inst{Inst::Assert{*kind, n.negated}});
            } else if constexpr (std::is_same_v<N, Pattern::Concat>) {
                stack::each_child(n.items.size(), [&](size_t i) {
                    emit(n.items[i]);
                    return false;
                });
            } else if constexpr (std::is_same_v<N, Pattern::Alt>) {
                if (n.items.empty()) fatal("an alternation holds at least one alternative");
                const size_t head = here();
                const std::vector<size_t> atoms = emit_alt(n.items);
                const bool chained = std::all_of(atoms.begin(), atoms.end(), [&](size_t at) {
                    return std::holds_alternative<Inst::Atom>(insts[at].v);
                });
                if (const auto& words = n.words.shared(n.items); words && chained && head + 1 < here())
                    word_jumps.push_back(WordJump{head, words, atoms});
            } else if constexpr (std::is_same_v<N, Pattern::Star>) {
                emit_star(*n.sub, lazy(n.greed));
            } else if constexpr (std::is_same_v<N, Pattern::Plus>) {
                emit_plus(*n.sub, lazy(n.greed));
            } else if constexpr (std::is_same_v<N, Pattern::Opt>) {
                const size_t l = push(Inst{Inst::Split{}});
                emit(*n.sub);
                const size_t end = here();
                if (lazy(n.greed)) {
                    set_split(l, end, l + 1);
                } else {
                    set_split(l, l + 1, end);
                }
            } else if constexpr (std::is_same_v<N, Pattern::Repeat>) {
                emit_repeat(n);
            } else if constexpr (std::is_same_v<N, Pattern::Within>) {
                fatal(EDIT_GROUP_UNREACHABLE);
            } else {
                fatal(UNREACHABLE);
            }
        },
        p.node);
}

std::vector<size_t> Compiler::emit_alt(const std::vector<Pattern>& items) {
    // A loop, not a recursion per alternative: a word list of a hundred thousand branches must
    // not need a stack frame for each. Every alternative but the last is Split, body, Jmp; the
    // Split's second arm is the next alternative and every Jmp goes to the common end.
    std::vector<size_t> jumps;
    std::vector<size_t> starts;
    jumps.reserve(items.size() - 1);
    starts.reserve(items.size());
    stack::each_child(items.size() - 1, [&](size_t i) {
        const size_t l = push(Inst{Inst::Split{}});
        starts.push_back(here());
        emit(items[i]);
        const size_t j = push(Inst{Inst::Jmp{}});
        set_split(l, l + 1, j + 1);
        jumps.push_back(j);
        return false;
    });
    starts.push_back(here());
    emit(items.back());
    const size_t end = here();
    for (size_t j : jumps) insts[j].v = Inst::Jmp{end};
    return starts;
}

void Compiler::emit_star(const Pattern& child, bool is_lazy) {
    const size_t l = push(Inst{Inst::Split{}});
    emit(child);
    if (nullable(child)) {
        // A nullable body loops through a second Split, so that an empty pass cannot spin.
        const size_t n = push(Inst{Inst::Split{}});
        for (size_t at : {l, n}) {
            if (is_lazy) {
                set_split(at, n + 1, l + 1);
            } else {
                set_split(at, l + 1, n + 1);
            }
        }
    } else {
        const size_t n = push(Inst{Inst::Jmp{l}});
        if (is_lazy) {
            set_split(l, n + 1, l + 1);
        } else {
            set_split(l, l + 1, n + 1);
        }
    }
}

void Compiler::emit_plus(const Pattern& child, bool is_lazy) {
    const size_t l = here();
    emit(child);
    const size_t n = push(Inst{Inst::Split{}});
    if (is_lazy) {
        set_split(n, n + 1, l);
    } else {
        set_split(n, l, n + 1);
    }
}

void Compiler::emit_repeat(const Pattern::Repeat& r) {
    const bool is_lazy = lazy(r.greed);
    // A top below the bottom reads as the bottom (`a{5,3}` is exactly five).
    const std::optional<uint64_t> top = r.effective_max();
    if (repeats_as_once(*r.sub)) {
        if (r.min > 0) {
            emit(*r.sub);
        } else if (top != 0) {
            const size_t l = push(Inst{Inst::Split{}});
            emit(*r.sub);
            if (is_lazy) {
                set_split(l, here(), l + 1);
            } else {
                set_split(l, l + 1, here());
            }
        }
        return;
    }
    // A body that emits nothing (`\w{0}`) needs no copies: a count of billions must not loop.
    const uint64_t copies = program_length(*r.sub) == 0 ? 0 : r.min;
    if (!top) {
        if (r.min == 0) {
            emit_star(*r.sub, is_lazy);
        } else if (r.min == 1) {
            emit_plus(*r.sub, is_lazy);
        } else {
            for (uint64_t i = 0; i + 1 < copies; ++i) emit(*r.sub);
            emit_plus(*r.sub, is_lazy);
        }
        return;
    }
    for (uint64_t i = 0; i < copies; ++i) emit(*r.sub);
    const uint64_t optional_copies = *top - r.min;  // top >= min here
    std::vector<size_t> pending;
    pending.reserve(static_cast<size_t>(optional_copies));
    for (uint64_t i = 0; i < optional_copies; ++i) {
        pending.push_back(push(Inst{Inst::Split{}}));
        emit(*r.sub);
    }
    const size_t end = here();
    for (size_t at : pending) {
        if (is_lazy) {
            set_split(at, end, at + 1);
        } else {
            set_split(at, at + 1, end);
        }
    }
}

namespace {

std::string_view read_name(const ast::Atom& a) {
    if (const auto* r = a.as<ast::Atom::RegisterEq>()) return r->name;
    if (const auto* r = a.as<ast::Atom::RegisterRelated>()) return r->name;
    if (const auto* r = a.as<ast::Atom::RegisterWithin>()) return r->name;
    return {};
}

// A bind whose body reads the register it binds: the body must see the register's earlier
// value, but a thread holds one pair of slots per name and the bind's opening save would
// overwrite it before the body reads it. The set engine keeps the earlier value until the bind
// ends.
bool bind_reads_itself(const Pattern& pattern) {
    return pattern.any_node([](const Pattern& n) {
        const auto* b = n.as<Pattern::Bind>();
        return b && b->sub->any_atom([&](const ast::Atom& a) {
            const std::string_view name = read_name(a);
            return !name.empty() && name == b->name;
        });
    });
}

}  // namespace

namespace {

void split_opening(Program& prog) {
    if (!prog.opening || prog.word_jumps.empty()) return;
    std::vector<size_t> rest = *prog.opening;
    std::sort(rest.begin(), rest.end());
    for (size_t w = 0; w < prog.word_jumps.size(); ++w) {
        const std::vector<size_t>& atoms = prog.word_jumps[w].atoms;
        const bool all_open = std::all_of(atoms.begin(), atoms.end(),
                                          [&](size_t at) { return std::binary_search(rest.begin(), rest.end(), at); });
        if (!all_open) continue;
        prog.opening_words.push_back(w);
        std::vector<size_t> left;
        std::set_difference(rest.begin(), rest.end(), atoms.begin(), atoms.end(), std::back_inserter(left));
        rest = std::move(left);
    }
    if (!prog.opening_words.empty()) prog.opening_rest = std::move(rest);
}

// The kind codes the opening atoms take, when each takes only tokens of some kinds. A typed
// comparison (alone or as a member of a class, as a quantity word's twenty kinds) takes only
// tokens of its kind: the skip tests the kind code alone, and the attempt that starts at a token
// of that kind tests the comparison, so the comparison is read only on the tokens of its kind.
std::optional<std::bitset<token::KIND_CODE_COUNT>> opening_codes_of(const Program& prog) {
    if (!prog.opening || prog.opening->empty() || !prog.opening_words.empty()) return std::nullopt;
    std::bitset<token::KIND_CODE_COUNT> codes;
    for (size_t pc : *prog.opening) {
        const ast::Atom& atom = std::get<Inst::Atom>(prog.insts[pc].v).atom;
        if (const auto* k = atom.as<ast::Atom::Kind>()) {
            codes.set(k->kind.code());
            continue;
        }
        if (const auto* typed = atom.as<ast::Atom::KindPred>()) {
            codes.set(typed->kind.code());
            continue;
        }
        const auto* c = atom.as<ast::Atom::Class>();
        if (c == nullptr || c->cls->negated || !c->cls->all.empty() || !c->cls->none.empty()) return std::nullopt;
        for (const ast::Atom& member : c->cls->any) {
            if (const auto* k = member.as<ast::Atom::Kind>())
                codes.set(k->kind.code());
            else if (const auto* typed = member.as<ast::Atom::KindPred>())
                codes.set(typed->kind.code());
            else
                return std::nullopt;
        }
    }
    return codes;
}

// Every compile this process ran, refused ones included (their test walks the tree too).
constinit std::atomic<uint64_t> compiles{0};

}  // namespace

std::optional<Program> compile_runnable(const Pattern& pattern) {
    auto program = compile_unless(pattern, false);
    if (!program || !program->runnable()) return std::nullopt;
    return program;
}

uint64_t compiles_so_far() { return compiles.load(std::memory_order_relaxed); }

std::optional<Program> compile_unless(const Pattern& pattern, bool admit_spectral) {
    compiles.fetch_add(1, std::memory_order_relaxed);
    if (needs_set_engine_unless(pattern, admit_spectral, true)) return std::nullopt;
    if (pattern.reads_registers() && bind_reads_itself(pattern)) return std::nullopt;
    if (program_length(pattern) > MAX_PROGRAM_BYTES / sizeof(Inst) - 3) return std::nullopt;
    Compiler c;
    c.push(Inst{Inst::Save{0}});
    c.emit(pattern);
    c.push(Inst{Inst::Save{1}});
    c.push(Inst{Inst::Match{}});

    Program prog;
    prog.insts = std::move(c.insts);
    prog.reads_registers = pattern.reads_registers();
    prog.loops_on_empty = repeats_a_nullable_body(pattern) || counts_a_nullable_body(pattern);
    prog.resets_start = pattern.mentions_reset_start();
    auto names = std::make_shared<std::vector<std::string>>();
    for (const auto& [name, slot] : c.name_slots) names->push_back(name);  // the map is sorted by bytes
    prog.slots = 2 * names->size() + 2;
    prog.names = std::move(names);
    prog.name_slots = std::move(c.name_slots);
    pattern.any_atom([&](const ast::Atom& a) {
        const std::string_view name = read_name(a);
        if (const auto it = prog.name_slots.find(name); !name.empty() && it != prog.name_slots.end()) {
            prog.read_slots |= uint32_t{1} << it->second;
        }
        return false;
    });
    prog.bounded_slots = prog.read_slots;
    pattern.any_atom([&](const ast::Atom& a) {
        const std::string_view name = read_name(a);
        const auto it = prog.name_slots.find(name);
        if (name.empty() || it == prog.name_slots.end()) return false;
        const auto* eq = a.as<ast::Atom::RegisterEq>();
        const auto* within = a.as<ast::Atom::RegisterWithin>();
        if (eq && eq->group.tag == orbit::OrbitGroup::Tag::Identity) return false;
        if (within && within->group.tag == orbit::OrbitGroup::Tag::Identity) {
            prog.bounded_slack = std::max<size_t>(prog.bounded_slack, within->edits);
            return false;
        }
        prog.bounded_slots &= ~(uint32_t{1} << it->second);
        return false;
    });
    if (prog.bounded_slots != 0) {
        prog.must_read = registers_read_ahead(prog.insts, prog.bounded_slots, [&](size_t pc) -> uint32_t {
            const ast::Atom& a = std::get<Inst::Atom>(prog.insts[pc].v).atom;
            if (!a.is<ast::Atom::RegisterEq>() && !a.is<ast::Atom::RegisterWithin>()) return 0;
            const auto it = prog.name_slots.find(read_name(a));
            return it == prog.name_slots.end() ? 0 : uint32_t{1} << it->second;
        });
    }
    prog.opening = opening_counters(prog);
    prog.word_jumps = std::move(c.word_jumps);  // emitted in ascending order of their heads
    split_opening(prog);
    prog.to_match = tokens_to_match(prog.insts);
    prog.run_len = atom_runs(prog.insts, prog.word_jumps);
    if (auto codes = opening_codes_of(prog)) {
        prog.opening_by_codes = true;
        prog.opening_codes = *codes;
    }
    return prog;
}

// Out of line: inlined into each of the compiler's many variant visits, g++ 12 loses track of
// which alternative a moved instruction holds and warns of the others as uninitialized.
[[gnu::noinline]] size_t Compiler::push(Inst inst) {
    insts.push_back(std::move(inst));
    return insts.size() - 1;
}

std::vector<uint32_t> atom_runs(std::span<const Inst> insts, std::span<const WordJump> word_jumps) {
    // An instruction some other one jumps to, or a word list enters, can be reached otherwise than
    // from the one before it: no run goes on past it.
    std::vector<char> entered(insts.size(), 0);
    auto enter = [&](size_t pc) {
        if (pc < entered.size()) entered[pc] = 1;
    };
    for (const Inst& inst : insts) {
        if (const auto* s = std::get_if<Inst::Split>(&inst.v)) {
            enter(s->x);
            enter(s->y);
        } else if (const auto* j = std::get_if<Inst::Jmp>(&inst.v)) {
            enter(j->to);
        }
    }
    for (const WordJump& w : word_jumps)
        for (size_t at : w.atoms) enter(at);
    std::vector<uint32_t> runs;
    for (size_t pc = 0; pc < insts.size();) {
        const auto* head = std::get_if<Inst::Atom>(&insts[pc].v);
        if (head == nullptr) {
            ++pc;
            continue;
        }
        size_t len = 1;
        while (pc + len < insts.size() && !entered[pc + len] && len < UINT32_MAX) {
            const auto* next = std::get_if<Inst::Atom>(&insts[pc + len].v);
            if (next == nullptr || !(next->atom == head->atom)) break;
            ++len;
        }
        if (len >= MIN_ATOM_RUN) {
            if (runs.empty()) runs.assign(insts.size(), 0);
            runs[pc] = static_cast<uint32_t>(len);
        }
        pc += len;
    }
    return runs;
}

bool nullable(const Pattern& pattern) {
    return std::visit(
        [&](const auto& n) -> bool {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Pattern::Atom> || std::is_same_v<N, Pattern::Balanced> ||
                          std::is_same_v<N, Pattern::Within>) {
                return false;
            } else if constexpr (std::is_same_v<N, Pattern::Bind> || std::is_same_v<N, Pattern::Field> ||
                                 std::is_same_v<N, Pattern::Plus> || std::is_same_v<N, Pattern::Atomic>) {
                return nullable(*n.sub);
            } else if constexpr (std::is_same_v<N, Pattern::Concat>) {
                return std::all_of(n.items.begin(), n.items.end(), [](const Pattern& i) { return nullable(i); });
            } else if constexpr (std::is_same_v<N, Pattern::Alt>) {
                return std::any_of(n.items.begin(), n.items.end(), [](const Pattern& i) { return nullable(i); });
            } else if constexpr (std::is_same_v<N, Pattern::Repeat>) {
                return n.min == 0 || nullable(*n.sub);
            } else {
                // Empty, Guard, Assert, Anchor, Star and Opt.
                return true;
            }
        },
        pattern.node);
}

std::optional<std::pair<token::TokenKind, size_t>> open_repeat_kind(const Pattern& pattern) {
    using Out = std::optional<std::pair<token::TokenKind, size_t>>;
    auto single_kind = [](const Pattern& child) -> Out {
        if (const auto* a = child.as<Pattern::Atom>()) {
            if (const auto* k = a->atom.as<ast::Atom::Kind>()) return std::pair{k->kind, size_t{0}};
        }
        return std::nullopt;
    };
    if (const auto* b = pattern.as<Pattern::Bind>()) return open_repeat_kind(*b->sub);
    if (const auto* a = pattern.as<Pattern::Atomic>()) return open_repeat_kind(*a->sub);
    if (const auto* s = pattern.as<Pattern::Star>()) return single_kind(*s->sub);
    if (const auto* s = pattern.as<Pattern::Plus>()) return single_kind(*s->sub);
    if (const auto* r = pattern.as<Pattern::Repeat>()) {
        if (!r->max) return single_kind(*r->sub);
        return std::nullopt;
    }
    if (const auto* c = pattern.as<Pattern::Concat>()) {
        size_t sum = 0;
        Out open;
        for (const Pattern& item : c->items) {
            if (auto len = bounded_max_len(item)) {
                if (__builtin_add_overflow(sum, *len, &sum)) return std::nullopt;
                continue;
            }
            if (open) return std::nullopt;
            open = open_repeat_kind(item);
            if (!open) return std::nullopt;
        }
        if (!open) return std::nullopt;
        size_t total;
        if (__builtin_add_overflow(open->second, sum, &total)) return std::nullopt;
        return std::pair{open->first, total};
    }
    return std::nullopt;
}

std::optional<std::vector<size_t>> opening_counters(const Program& program) {
    if (program.reads_registers) return std::nullopt;
    std::vector<size_t> found;
    std::vector<bool> visited(program.insts.size(), false);
    std::vector<size_t> stack{0};
    while (!stack.empty()) {
        const size_t pc = stack.back();
        stack.pop_back();
        if (pc >= program.insts.size() || visited[pc]) continue;
        visited[pc] = true;
        const Inst& inst = program.insts[pc];
        if (std::holds_alternative<Inst::Atom>(inst.v)) {
            found.push_back(pc);
        } else if (const auto* s = std::get_if<Inst::Split>(&inst.v)) {
            // y is taken first, x after it.
            stack.push_back(s->x);
            stack.push_back(s->y);
        } else if (const auto* j = std::get_if<Inst::Jmp>(&inst.v)) {
            stack.push_back(j->to);
        } else if (std::holds_alternative<Inst::Match>(inst.v)) {
            return std::nullopt;
        } else {
            stack.push_back(pc + 1);
        }
    }
    if (found.empty()) return std::nullopt;
    return found;
}

std::optional<std::vector<const ast::Atom*>> opening_atoms(const Program& program) {
    auto counters = opening_counters(program);
    if (!counters) return std::nullopt;
    std::vector<const ast::Atom*> atoms;
    atoms.reserve(counters->size());
    for (size_t pc : *counters) atoms.push_back(&std::get<Inst::Atom>(program.insts[pc].v).atom);
    return atoms;
}

std::optional<std::vector<OpeningLiteral>> opening_needles(const std::vector<const ast::Atom*>& atoms) {
    if (atoms.empty()) return std::nullopt;
    std::vector<OpeningLiteral> out;
    for (const ast::Atom* a : atoms) {
        const auto* lit = a->as<ast::Atom::Literal>();
        if (lit == nullptr || lit->text.empty()) return std::nullopt;
        if (lit->group.tag == orbit::OrbitGroup::Tag::Identity) {
            out.push_back({lit->text, false});
            continue;
        }
        if (lit->group.tag != orbit::OrbitGroup::Tag::Case) return std::nullopt;
        std::optional<std::string> needle = orbit::case_search_needle(lit->text);
        if (!needle) return std::nullopt;
        out.push_back({std::move(*needle), true});
    }
    return out;
}

std::optional<std::vector<std::string>> opening_literals(const std::vector<const ast::Atom*>& atoms) {
    std::optional<std::vector<OpeningLiteral>> needles = opening_needles(atoms);
    if (!needles) return std::nullopt;
    std::vector<std::string> texts;
    for (OpeningLiteral& n : *needles) {
        if (n.folded) return std::nullopt;
        texts.push_back(std::move(n.needle));
    }
    return texts;
}

}  // namespace vesk::nfa
