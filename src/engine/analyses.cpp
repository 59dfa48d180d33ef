// Building the per-input analyses in their fixed order, and the analyses computed here rather
// than by a text-structure field: nesting depths, timestamp order, join marks, field starts and
// the significant-index map.
#include "engine/analyses.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "accel/prefilter.h"
#include "base/narrow.h"
#include "base/panic.h"
#include "base/stack.h"
#include "base/utf8.h"
#include "lang/gravity_key.h"
#include "typed/orbit.h"
#include "token/trace.h"
#include "values/civil.h"

namespace vesk::engine {

namespace {

bool is_space(const token::Token& t) { return t.kind.is(token::KindTag::Whitespace); }

// The span is checked before the subtraction, since a start past the end would wrap to a huge
// length.
std::string_view text_of(std::string_view bytes, const token::Token& t) {
    if (t.start > t.end || t.end > bytes.size()) fatal("a token span within the input");
    return bytes.substr(t.start, t.end - t.start);
}

// Keeps names in order of first appearance, without duplicates. A name's position is its register
// id, so the order of the calls decides the numbering.
void add_name(std::vector<std::string>& names, std::string_view name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

// Adds the register an atom names, if it names one. A magnitude predicate counts when its scope is
// relative to a key, and that key is a register name too.
void walk_atom(const ast::Atom& atom, std::vector<std::string>& names) {
    if (const auto* a = atom.as<ast::Atom::RegisterEq>()) return add_name(names, a->name);
    if (const auto* a = atom.as<ast::Atom::RegisterRelated>()) return add_name(names, a->name);
    if (const auto* a = atom.as<ast::Atom::RegisterWithin>()) return add_name(names, a->name);
    if (const auto* a = atom.as<ast::Atom::RegisterKin>()) return add_name(names, a->name);
    if (const ast::MagPred* m = ast::Atom::magnitude_pred(atom)) {
        if (const ast::Scope* scope = m->relative_scope()) {
            if (const auto* key = std::get_if<ast::Scope::Key>(&scope->scope)) add_name(names, key->name);
        }
    }
}

// Each register an atom reads, class members included, and how: its text compared with one
// token's, its text otherwise (an equal text reads the same), or where it stands.
template <class F>
void each_read(const ast::Atom& atom, F&& mark) {
    auto note = [&](const ast::Atom& a) {
        // The codes rise with how much of the register the reader depends on, which lets
        // note_reads merge several reads with a plain maximum.
        constexpr uint8_t TOKEN_TEXT = 1, TEXT = 2, SPAN = 3;
        // Under the default orbit group the comparison is with one token's text. Under another
        // group it counts as a read of the text in general.
        if (const auto* r = a.as<ast::Atom::RegisterEq>()) mark(r->name, r->group == orbit::OrbitGroup{} ? TOKEN_TEXT : TEXT);
        if (const auto* r = a.as<ast::Atom::RegisterRelated>()) mark(r->name, TEXT);
        if (const auto* r = a.as<ast::Atom::RegisterWithin>()) mark(r->name, TEXT);
        if (const auto* r = a.as<ast::Atom::Since>()) mark(r->name, TEXT);
        if (const auto* r = a.as<ast::Atom::RegisterKin>()) mark(r->name, SPAN);
        if (const ast::MagPred* m = ast::Atom::magnitude_pred(a)) {
            if (const ast::Scope* scope = m->relative_scope()) {
                if (const auto* key = std::get_if<ast::Scope::Key>(&scope->scope)) mark(key->name, SPAN);
            }
        }
        return false;
    };
    ast::detail::any_atom_in(atom, note);
}

// Raises the entry of each register the atom reads to the strongest use seen. A register compared
// with a token (1) and elsewhere read for its place (3) ends at 3. Names missing from the list are
// passed over.
void note_reads(const ast::Atom& atom, const std::vector<std::string>& names, std::vector<uint8_t>& how) {
    each_read(atom, [&](std::string_view name, uint8_t by) {
        auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) return;
        uint8_t& m = how[static_cast<size_t>(it - names.begin())];
        m = std::max(m, by);
    });
}

// Per register id: 0 when no atom reads it, 1 when atoms only compare its text with one token's,
// 2 when they read only its text, 3 when one reads where it stands (edit group members included). A register nothing binds is unbound in every
// state, so reading it tells none apart: it counts as unread.
std::vector<uint8_t> register_reads(const ast::Pattern& pattern, const std::vector<std::string>& names) {
    std::vector<uint8_t> how(names.size(), 0);
    std::vector<char> bound(names.size(), 0);
    auto note_bind = [&](std::string_view name) {
        auto it = std::find(names.begin(), names.end(), name);
        if (it != names.end()) bound[static_cast<size_t>(it - names.begin())] = 1;
    };
    // Reads and binds are gathered in one pass over the nodes, with edit group members handled
    // here because they hold their atoms and binds outside an Atom or Bind node.
    pattern.any_node([&](const ast::Pattern& n) {
        if (const auto* a = n.as<ast::Pattern::Atom>()) note_reads(a->atom, names, how);
        if (const auto* b = n.as<ast::Pattern::Bind>()) note_bind(b->name);
        if (const auto* w = n.as<ast::Pattern::Within>()) {
            for (const ast::EditAtom& m : w->members) {
                note_reads(m.atom, names, how);
                if (m.bind) note_bind(m.bind->first);
            }
        }
        return false;
    });
    // Cleared after the whole walk, since a bind may stand later in the pattern than the read it
    // serves.
    for (size_t id = 0; id < how.size(); ++id) {
        if (!bound[id]) how[id] = 0;
    }
    return how;
}

// What a node does with the registers read, one bit each: those an atom in it may read before the
// node binds them, and those bound on every way through it.
struct RegisterFlow {
    uint64_t exposed = 0;
    uint64_t bound = 0;
    bool branches = false;  // a choice or repetition inside: entering states may multiply
};

// Lists, per node, the registers read that the node binds afresh before reading (see
// `EntrySteering`). At most 64 registers read; past that none is listed.
class EntryFlow {
public:
    // Gives each register that is read a bit, in order of id: with reads {0, 2, 3}, register 1
    // gets none and registers 2 and 3 become bits 0 and 1. Both arguments are held by reference
    // and must outlive this object.
    EntryFlow(const std::vector<std::string>& names, const std::vector<uint8_t>& read) : names_(names), read_(read) {
        for (size_t id = 0; id < read.size(); ++id) {
            if (read[id] != 0) ids_.push_back(id);
        }
    }
    // With no register read there is nothing to list, and past 64 the shift in `bit` would leave
    // the mask. Ask this before calling `of`.
    bool fits() const { return !ids_.empty() && ids_.size() <= 64; }

    // Works out the flow of one node and, on the way back up, lists it if it qualifies. Recursion
    // from `kind` comes back through here, so inner nodes are judged on their own as well.
    RegisterFlow of(const ast::Pattern& p) {
        RegisterFlow f = stack::deep([&] { return kind(p); }, ast::walk_reserve(p));
        // Bound on every way through and not read first. With bound 11 and exposed 01, fresh is
        // 10: the second register's old value cannot matter on entry. Without a choice or
        // repetition inside, the node is not listed.
        const uint64_t fresh = f.bound & ~f.exposed;
        if (fresh != 0 && f.branches) list(p, fresh);
        return f;
    }

    // Moves the table out, so it is called once, after `of` has run on the root. Null means no
    // node was listed.
    std::shared_ptr<const EntrySteering> take() {
        if (out_.node.empty()) return nullptr;
        return std::make_shared<const EntrySteering>(std::move(out_));
    }

private:
    // A register that is not read has no bit and yields 0, so binding it leaves the masks as they
    // are.
    uint64_t bit(std::string_view name) const {
        for (size_t k = 0; k < ids_.size(); ++k) {
            if (names_[ids_[k]] == name) return uint64_t{1} << k;
        }
        return 0;
    }
    uint64_t reads(const ast::Atom& a) const {
        uint64_t bits = 0;
        each_read(a, [&](std::string_view name, uint8_t) { bits |= bit(name); });
        return bits;
    }
    void list(const ast::Pattern& p, uint64_t fresh) {
        // Nodes with the same fresh mask share one row of reads. The size taken here is the index
        // the new row gets when it is pushed below.
        auto [it, added] = by_mask_.try_emplace(fresh, static_cast<uint32_t>(out_.read.size()));
        if (added) {
            std::vector<uint8_t> how = read_;
            for (size_t k = 0; k < ids_.size(); ++k) {
                // The row is the pattern-wide reads with the fresh registers marked unread, as
                // their values on entry to the node are replaced before use.
                if (fresh >> k & 1) how[ids_[k]] = 0;
            }
            out_.read.push_back(std::move(how));
        }
        // Nodes are keyed by address, so the table is good only while the pattern stays alive and
        // in place.
        out_.node.emplace(&p, it->second);
    }

    // Computes the flow for each node type from its children. Where a case is unsure it may report
    // too much exposed or too little bound, which lists fewer nodes. The opposite error would
    // treat a register as unread while its value still counts.
    RegisterFlow kind(const ast::Pattern& p) {
        using P = ast::Pattern;
        return std::visit(
            [&](const auto& n) -> RegisterFlow {
                using N = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<N, P::Atom>) {
                    // A read with no bind before it inside the node is exposed. An enclosing
                    // Concat may still cover it.
                    return RegisterFlow{reads(n.atom), 0, false};
                } else if constexpr (std::is_same_v<N, P::Bind>) {
                    RegisterFlow f = of(*n.sub);
                    // The name is added after the sub-pattern is judged, and exposed is left
                    // alone: a read of the same register inside its own bind sees the older value,
                    // so the register is not fresh.
                    f.bound |= bit(n.name);
                    return f;
                } else if constexpr (std::is_same_v<N, P::Concat>) {
                    RegisterFlow all;
                    stack::each_child(n.items.size(), [&](size_t i) {
                        const RegisterFlow f = of(n.items[i]);
                        // A read is covered by binds in earlier items, so this must come before
                        // the item's own binds are added. If item one binds bit 0 and item two
                        // reads bits 0 and 1, exposed is 11 & ~01 = 10.
                        all.exposed |= f.exposed & ~all.bound;
                        all.bound |= f.bound;
                        all.branches |= f.branches;
                        return false;
                    });
                    return all;
                } else if constexpr (std::is_same_v<N, P::Alt>) {
                    // Starts with all bits bound because the branches are combined with AND: 011
                    // and 110 leave 010, the one register both bind. An empty choice has no branch
                    // to narrow the mask, so it starts at 0 and claims nothing.
                    RegisterFlow all{0, n.items.empty() ? 0 : ~uint64_t{0}, true};
                    stack::each_child(n.items.size(), [&](size_t i) {
                        const RegisterFlow f = of(n.items[i]);
                        all.exposed |= f.exposed;
                        all.bound &= f.bound;
                        return false;
                    });
                    return all;
                } else if constexpr (std::is_same_v<N, P::Plus> || std::is_same_v<N, P::Atomic>) {
                    // Both run their sub-pattern at least once, so its binds hold. Plus is a
                    // repetition and sets the branch flag, while Atomic passes on what its
                    // sub-pattern reports.
                    RegisterFlow f = of(*n.sub);
                    f.branches |= std::is_same_v<N, P::Plus>;
                    return f;
                } else if constexpr (std::is_same_v<N, P::Repeat>) {
                    const RegisterFlow f = of(*n.sub);
                    // With a minimum of 0 the body may be skipped, so its binds are not certain.
                    // Its reads count in either case.
                    return RegisterFlow{f.exposed, n.min >= 1 ? f.bound : 0, true};
                } else if constexpr (std::is_same_v<N, P::Star> || std::is_same_v<N, P::Opt>) {
                    // Both may match without entering the body, so nothing is bound for certain.
                    return RegisterFlow{of(*n.sub).exposed, 0, true};
                } else if constexpr (std::is_same_v<N, P::Balanced> || std::is_same_v<N, P::Field> ||
                                     std::is_same_v<N, P::Assert>) {
                    // Taken as binding nothing for certain: only what they read counts.
                    const RegisterFlow f = of(*n.sub);
                    return RegisterFlow{f.exposed, 0, f.branches};
                } else if constexpr (std::is_same_v<N, P::Within>) {
                    // Members' reads count as exposed whatever their order, and their binds are
                    // not credited. That can shrink the fresh set but not wrongly grow it.
                    RegisterFlow f{0, 0, true};
                    for (const ast::EditAtom& m : n.members) f.exposed |= reads(m.atom);
                    return f;
                } else {
                    return RegisterFlow{};
                }
            },
            p.node);
    }

    const std::vector<std::string>& names_;
    const std::vector<uint8_t>& read_;
    std::vector<size_t> ids_;  // the registers read, by bit
    // From a fresh mask to the index of its row in `out_.read`.
    std::unordered_map<uint64_t, uint32_t> by_mask_;
    EntrySteering out_;
};

// Content tokens are the ones a join compares: not whitespace, punctuation, brackets or Other.
bool is_content(const token::Token& t) {
    using token::KindTag;
    return !(t.kind.is(KindTag::Whitespace) || t.kind.is(KindTag::Punct) || t.kind.is(KindTag::Open) ||
             t.kind.is(KindTag::Close) || t.kind.is(KindTag::Other));
}


// Used to index arrays with three slots, so the order of the grains must match the order of the
// labels and fields stored by grain.
size_t grain_index(ast::Grain g) { return static_cast<size_t>(g); }

}  // namespace

namespace collect_registers {

// Visits the pattern from the outside in and left to right, taking a bind's name before the names
// inside it. This order fixes the register ids, so a change here renumbers them.
void walk(const ast::Pattern& p, std::vector<std::string>& names) {
    using P = ast::Pattern;
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, P::Bind>) {
                add_name(names, n.name);
                walk(*n.sub, names);
            } else if constexpr (std::is_same_v<N, P::Atom>) {
                walk_atom(n.atom, names);
            } else if constexpr (std::is_same_v<N, P::Balanced> || std::is_same_v<N, P::Assert> ||
                                 std::is_same_v<N, P::Field> || std::is_same_v<N, P::Star> ||
                                 std::is_same_v<N, P::Plus> || std::is_same_v<N, P::Opt> ||
                                 std::is_same_v<N, P::Repeat> || std::is_same_v<N, P::Atomic>) {
                walk(*n.sub, names);
            } else if constexpr (std::is_same_v<N, P::Concat> || std::is_same_v<N, P::Alt>) {
                for (const P& item : n.items) walk(item, names);
            } else if constexpr (std::is_same_v<N, P::Within>) {
                for (const ast::EditAtom& m : n.members) {
                    if (m.bind) add_name(names, m.bind->first);
                    walk_atom(m.atom, names);
                }
            }
        },
        p.node);
}

}  // namespace collect_registers

// Finds the unit for a byte offset, with a rule for each grain. For bytes the offset is the unit
// itself, for tokens it must be an exact start, and otherwise it may fall anywhere inside a unit.
// The searches need `starts` in ascending order.
std::optional<size_t> Readings::unit_at(uint32_t offset) const {
    if (grain == ast::Grain::Byte) {
        if (offset < units()) return offset;
        return std::nullopt;
    }
    if (grain == ast::Grain::Token) {
        // With starts {0, 5, 9}, offset 5 gives unit 1 and offset 6 gives none.
        auto it = std::lower_bound(starts.begin(), starts.end(), offset);
        if (it != starts.end() && *it == offset) return static_cast<size_t>(it - starts.begin());
        return std::nullopt;
    }
    // Finds the last unit starting at or before the offset, then checks its end, which is
    // exclusive. With starts {0, 5, 9} and ends {4, 8, 12}, offset 6 gives unit 1, while offset 4
    // lies in a gap and gives none.
    auto it = std::upper_bound(starts.begin(), starts.end(), offset);
    if (it == starts.begin()) return std::nullopt;
    const size_t u = static_cast<size_t>(it - starts.begin()) - 1;
    if (offset < ends[u]) return u;
    return std::nullopt;
}

// Counts the paired brackets around each token. Brackets without a mate leave the depth alone, so
// a stray one does not shift the rest of the input.
std::vector<uint16_t> nesting_depths(std::span<const token::Token> tokens) {
    std::vector<uint16_t> depths(tokens.size(), 0);
    uint16_t depth = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const token::Token& t = tokens[i];
        const bool paired = t.mate_plus_one != 0;
        // A closer steps down before its depth is written and an opener steps up after, so both
        // carry the depth outside the pair: ( a ) gives 0, 1, 0. The bounds on both steps keep the
        // 16-bit counter from wrapping.
        if (paired && t.kind.is(token::KindTag::Close) && depth > 0) --depth;
        depths[i] = depth;
        if (paired && t.kind.is(token::KindTag::Open) && depth < UINT16_MAX) ++depth;
    }
    return depths;
}

// Marks a timestamp 0 when it is earlier than the one before it and 1 when it is equal or later.
// The mark 2 stands for no comparison: other tokens, the first readable timestamp, and those that
// do not parse or give no instant.
std::vector<uint8_t> timestamp_order(std::span<const token::Token> tokens, std::string_view bytes, int64_t now,
                                     int32_t tz_offset) {
    std::vector<uint8_t> marks(tokens.size(), 2);
    std::optional<std::pair<int64_t, uint32_t>> previous;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].kind.is(token::KindTag::Timestamp)) continue;
        const std::string text = utf8::decode_lossy(text_of(bytes, tokens[i]));
        auto civil = typed::parse_civil(text);
        if (!civil) continue;
        auto instant = civil->epoch(now, tz_offset);
        if (!instant) continue;
        // Pairs compare by their first member, then by the second on a tie.
        if (previous) marks[i] = *instant < *previous ? 0 : 1;
        // Moves on even after a step back, so each timestamp is judged against its nearest
        // readable predecessor and not the latest so far. Instants 10, 5, 7 get 2, 0, 1.
        previous = instant;
    }
    return marks;
}

// Numbers comma-separated fields from 1 and leaves 0 on tokens that start none. Leading whitespace
// and the first token after it both carry the number: for "a, b" the tokens a, comma, space, b get
// 1, 0, 2, 2.
std::vector<uint32_t> field_start_index(std::string_view bytes, std::span<const token::Token> tokens) {
    std::vector<uint32_t> fields(tokens.size(), 0);
    uint32_t counter = 0;
    bool at_start = true;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const token::Token& t = tokens[i];
        if (at_start) {
            fields[i] = counter + 1;
            if (!is_space(t)) at_start = false;
        }
        // Tested after the start mark is written, so a comma that closes an empty field is also
        // that field's start: "a,,b" gives 1, 0, 2, 3.
        if (t.kind.is(token::KindTag::Punct) && text_of(bytes, t) == ",") {
            at_start = true;
            ++counter;
        }
    }
    return fields;
}

// Maps each token to its position among the non-whitespace tokens. Whitespace gets UINT32_MAX, so
// a, space, b become 0, UINT32_MAX, 1.
std::vector<uint32_t> significant_index_map(std::span<const token::Token> tokens) {
    std::vector<uint32_t> map(tokens.size(), UINT32_MAX);
    uint32_t seen = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (is_space(tokens[i])) continue;
        map[i] = seen++;
    }
    return map;
}

// Marks a content token 1 when the other input holds an equal one and 0 when it does not. Other
// tokens get 2. Both sides are made canonical under the same group, as the comparison is between
// canonical texts. The set is built once, so each token here costs one lookup.
std::vector<uint8_t> join_marks(std::string_view bytes, std::span<const token::Token> tokens,
                                const ast::OtherInput& other, const orbit::OrbitGroup& group) {
    std::unordered_set<std::string> present;
    for (const token::Token& t : other.tokens) {
        if (is_content(t)) present.insert(orbit::canonical(text_of(other.bytes, t), group));
    }
    std::vector<uint8_t> marks(tokens.size(), 2);
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!is_content(tokens[i])) continue;
        marks[i] = present.contains(orbit::canonical(text_of(bytes, tokens[i]), group)) ? 1 : 0;
    }
    return marks;
}

// Collects what an input's analyses will need, from the pattern alone, so one result can serve
// many inputs. The names come first: the reads, the entry flow and the list register ids are all
// expressed as positions in them.
AnalysisNeeds AnalysisNeeds::of(const ast::Pattern& pattern) {
    AnalysisNeeds n;
    {
        prefilter::LiteralList guards;
        prefilter::collect_guard_literals(pattern, guards);
        n.guards.assign(guards.begin(), guards.end());
    }
    collect_registers::walk(pattern, n.names);
    n.read_registers = register_reads(pattern, n.names);
    n.registers_steer = std::any_of(n.read_registers.begin(), n.read_registers.end(), [](uint8_t r) { return r != 0; });
    // The flow refers to `names` and `read_registers` in place, so neither may change until `take`
    // has run.
    if (EntryFlow flow(n.names, n.read_registers); flow.fits()) {
        // Called for the nodes it lists on the way. The flow of the root itself is not used.
        flow.of(pattern);
        n.entry_steering = flow.take();
    }
    {
        std::vector<std::string> lists;
        pattern.collect_list_registers(lists);
        for (const std::string& name : lists) {
            auto it = std::find(n.names.begin(), n.names.end(), name);
            // Turns each name into its id, dropping names that are not in the list. Ids are stored
            // in 16 bits.
            if (it != n.names.end()) n.list_register_ids.push_back(static_cast<uint16_t>(it - n.names.begin()));
        }
    }
    if (pattern.has_spectral()) {
        ast::SpectralNeeds needs;
        pattern.spectral_needs(needs);
        n.spectral = needs;
    }
    for (ast::Grain g : {ast::Grain::Byte, ast::Grain::Token, ast::Grain::Super}) {
        n.seam[grain_index(g)] = pattern.has_seam_at(g);
        n.observation[grain_index(g)] = pattern.has_observation_at(g);
        n.gravity[grain_index(g)] = pattern.has_gravity_at(g);
    }
    n.stress = pattern.has_stress();
    pattern.echo_orbits(n.echo_orbits);
    n.super = pattern.has_super();
    n.order = pattern.has_order();
    n.rare = pattern.has_rare();
    pattern.joins(n.joins);
    pattern.kin_examples(n.kin);
    n.phase_in = pattern.has_phase_in();
    n.field_anchor = pattern.has_field_anchor();
    n.reset_start = pattern.mentions_reset_start();
    n.context = pattern.context_uses();
    return n;
}

// Goes over the pattern again on each call. For several inputs, keep one AnalysisNeeds and use the
// overload below. The entry steering refers to pattern nodes by address, so the pattern must
// outlive the result.
Analyses Analyses::build(const ast::Pattern& pattern, std::string_view bytes, std::span<const token::Token> tokens) {
    return build(AnalysisNeeds::of(pattern), bytes, tokens);
}

// Runs the analyses asked for and leaves the others empty. The order carries dependencies: the
// timestamp order needs the clock, the kin examples need the pair fields, and the relation context
// reuses the recurrence and spectral fields when they are there.
Analyses Analyses::build(const AnalysisNeeds& needs, std::string_view bytes, std::span<const token::Token> tokens) {
    Analyses a;
    // 1. Guard literals the input lacks.
    {
        auto absent = prefilter::absent_of(needs.guards, bytes);
        a.absent.assign(absent.begin(), absent.end());
        std::sort(a.absent.begin(), a.absent.end());
    }
    // 2. Register names, then the ids of those bound inside a repetition.
    a.names = needs.names;
    a.registers_steer = needs.registers_steer;
    a.read_registers = needs.read_registers;
    a.entry_steering = needs.entry_steering;
    // Measured when some register is merely compared with one token's text (code 1). No token is
    // longer than this, so a longer register text cannot equal one.
    if (std::find(a.read_registers.begin(), a.read_registers.end(), uint8_t{1}) != a.read_registers.end()) {
        size_t longest = 0;
        for (const token::Token& t : tokens) longest = std::max<size_t>(longest, t.end - t.start);
        a.longest_token = longest;
    }
    a.list_register_ids = needs.list_register_ids;
    a.walk_never = needs.walk_never;
    // 3.
    if (needs.spectral) {
        auto phase = trace::Phase::begin("the spectral field");
        a.spectral = structure::spectral(bytes, *needs.spectral);
    }
    // 4.
    if (needs.seam[grain_index(ast::Grain::Byte)]) {
        auto phase = trace::Phase::begin("the seam cuts");
        a.seam_bytes = structure::seam_cuts_over_bytes(bytes);
    }
    // 5.
    if (needs.stress) {
        auto phase = trace::Phase::begin("the nesting depths");
        a.depths = nesting_depths(tokens);
    }
    // 6.
    if (needs.observation[grain_index(ast::Grain::Byte)]) {
        auto phase = trace::Phase::begin("the contested points");
        a.contested_points = structure::contested_points(bytes);
    }
    // 7. One recurrence field per orbit group the recurrence anchors compare under.
    if (!needs.echo_orbits.empty()) {
        auto phase = trace::Phase::begin("the recurrence fields");
        for (const orbit::OrbitGroup& g : needs.echo_orbits) {
            // A group with no field is left out, so this list may be shorter than the list of
            // groups asked for.
            if (auto field = structure::echo(tokens, bytes, g)) a.recurrence.push_back({g, std::move(*field)});
        }
    }
    // 8.
    if (needs.super) {
        auto phase = trace::Phase::begin("the supertoken tower");
        const std::vector<token::Token> owned(tokens.begin(), tokens.end());
        a.supers = supertoken::SuperContext::build(owned, bytes);
    }
    // 9. The clock, read once per build.
    std::tie(a.now, a.tz_offset) = read_clock();
    // 10.
    if (needs.order) {
        auto phase = trace::Phase::begin("the timestamp order");
        // Uses the stored clock reading, the same one `fields` hands out, so both work from one
        // moment.
        a.order = timestamp_order(tokens, bytes, a.now, a.tz_offset);
    }
    // 11.
    if (needs.rare) {
        auto phase = trace::Phase::begin("the mined templates");
        a.mined = structure::mined_templates(tokens, bytes);
    }
    // 12.
    if (!needs.joins.empty()) {
        auto phase = trace::Phase::begin("the joins, one a named input");
        for (const auto& [input, group] : needs.joins) {
            // A join without an input gets no entry. Positions in `a.joins` may thus differ from
            // those in `needs.joins`, and each entry carries its input and group to identify it.
            if (!input) continue;
            a.joins.push_back({join_marks(bytes, tokens, *input, group), input, group});
        }
    }
    // 13.
    if (needs.seam[grain_index(ast::Grain::Token)]) {
        auto phase = trace::Phase::begin("the seam cuts, over the tokens");
        a.seam_tokens = structure::seam_cuts_over_tokens(tokens, bytes);
    }
    // 14.
    if (needs.seam[grain_index(ast::Grain::Super)]) {
        auto phase = trace::Phase::begin("the seam cuts, over the supertokens");
        a.seam_supers = structure::seam_cuts_over_supertokens(tokens, bytes);
    }
    // 15.
    if (needs.observation[grain_index(ast::Grain::Token)]) {
        auto phase = trace::Phase::begin("the contested tokens");
        a.contested_tokens = structure::contested_tokens(tokens, bytes);
    }
    // 16.
    if (needs.observation[grain_index(ast::Grain::Super)]) {
        auto phase = trace::Phase::begin("the contested supertokens");
        a.contested_supers = structure::contested_supertokens(tokens, bytes);
    }
    // 17-19.
    static constexpr const char* PAIR_LABELS[3] = {"the pair field, over the bytes", "the pair field, over the tokens",
                                                   "the pair field, over the supertokens"};
    for (ast::Grain g : {ast::Grain::Byte, ast::Grain::Token, ast::Grain::Super}) {
        if (!needs.gravity[grain_index(g)]) continue;
        auto phase = trace::Phase::begin(PAIR_LABELS[grain_index(g)]);
        a.pairs[grain_index(g)] = structure::pair_field(g, bytes, tokens);
    }
    // 20. Kin examples, typed when the pair field of their grain knows the example's key.
    {
        for (const auto& [grain, text] : needs.kin) {
            // The type stays empty when the grain has no pair field, when the text yields no key,
            // or when the input's keys do not include it. The example is stored in each case.
            KinExample e{text, grain, std::nullopt};
            if (const auto& readings = a.pairs[grain_index(grain)]) {
                if (auto key = gravity::example_key(grain, text)) {
                    for (const auto& [k, cls] : readings->keys) {
                        if (k == *key) {
                            e.type = cls;
                            break;
                        }
                    }
                }
            }
            a.kin.push_back(std::move(e));
        }
    }
    // 21.
    if (needs.phase_in) {
        auto phase = trace::Phase::begin("the live periods");
        // The live periods are stored together with this map, which gives a token's position with
        // whitespace left out. Nothing is stored when no periods are found.
        auto map = significant_index_map(tokens);
        if (auto periods = structure::live_periods(tokens, bytes)) a.live = LivePeriods{std::move(*periods), std::move(map)};
    }
    // 22.
    if (needs.field_anchor) {
        auto phase = trace::Phase::begin("the field starts");
        a.field_starts = field_start_index(bytes, tokens);
    }
    // 23. The context field and the relation context, as far as the pattern reads them.
    {
        const ast::ContextUses& uses = needs.context;
        if (uses.any()) {
            auto phase = trace::Phase::begin("the context field");
            if (uses.window) a.context = structure::context_windows(tokens, bytes);
            // The window part above is separate from the relation, which is built once if at least
            // one of these uses is present.
            if (uses.phase || uses.regime || uses.echo || uses.enclosing || uses.key || uses.phase_anchor) {
                const EchoField* echo = nullptr;
                std::optional<EchoField> own_echo;
                if (uses.echo || uses.key) {
                    // A recurrence field already built in step 7 under the Identity group is
                    // reused. The pointer into `a.recurrence` holds because nothing is added to
                    // that list after step 7.
                    for (const Recurrence& r : a.recurrence) {
                        if (r.group.tag == orbit::OrbitGroup::Tag::Identity) {
                            echo = &r.field;
                            break;
                        }
                    }
                    if (!echo) {
                        // Held outside the inner block because `echo` points into it until the
                        // relation has been built. It is not stored in the result, so step 7's
                        // list stays as the pattern asked for it.
                        own_echo = structure::echo(tokens, bytes, orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity));
                        if (own_echo) echo = &*own_echo;
                    }
                }
                const SpectralHold* frames = nullptr;
                std::optional<SpectralHold> own_frames;
                if (uses.regime) {
                    // The spectral field from step 3 is taken when there is one. Otherwise a local
                    // one is computed for the regime alone and dropped after the relation is
                    // built.
                    if (a.spectral) {
                        frames = &*a.spectral;
                    } else {
                        own_frames = structure::spectral(bytes, ast::SpectralNeeds{true, false, true, true});
                        if (own_frames) frames = &*own_frames;
                    }
                }
                // Either pointer may be null here, because the use did not call for the field or
                // because none came out of the input.
                a.relation = structure::relation(tokens, bytes, uses, frames, echo);
            }
        }
    }
    return a;
}

namespace {

// Called through a view that holds its field as an untyped pointer. The cast is right only for a
// Readings, which is what `fields` puts next to this function.
std::optional<size_t> pair_unit_at(const void* field, uint32_t offset) {
    return static_cast<const Readings*>(field)->unit_at(offset);
}

// The same arrangement for the spectral field: the untyped pointer must be the SpectralField that
// `fields` stores beside it.
SpectralSignature spectral_signature(const void* field, uint32_t start, uint32_t end) {
    const spectral::SpectralFrame frame = static_cast<const spectral::SpectralField*>(field)->signature(start, end);
    SpectralSignature sig;
    std::copy(frame.texture.begin(), frame.texture.end(), sig.values.begin());
    // The texture fills the slots from 0 upward and the entropy takes slot 25, so the texture must
    // fit in the 25 slots before it.
    sig.values[25] = frame.entropy;
    sig.period = frame.period;
    return sig;
}

}  // namespace

// Hands out the analyses as pointers and views, with null or the default for those not built. Much
// of what it returns points into this object, including the view members filled here, so the
// object must outlive the result and stay in place. After a move, call it again.
AnalysisFields Analyses::fields() {
    AnalysisFields f;
    f.list_register_ids = list_register_ids;
    f.registers_steer = registers_steer;
    f.read_registers = read_registers;
    f.entry_steering = entry_steering.get();
    f.longest_token = longest_token;
    f.walk_never = walk_never;
    if (spectral) {
        spectral_view.field = &spectral->field;
        spectral_view.signature = &spectral_signature;
        spectral_view.onsets = spectral->onsets;
        f.spectral = &spectral_view;
    }
    for (size_t g = 0; g < 3; ++g) {
        // Written for absent fields too, since `anchor_fields` is a member and would otherwise
        // keep the pointer from an earlier call.
        anchor_fields.pairs[g] = pairs[g] ? &*pairs[g] : nullptr;
        if (!pairs[g]) continue;
        // Joins the field with the function that knows its real type. The two must be changed
        // together.
        pair_views[g] = PairView{&*pairs[g], &pair_unit_at, pairs[g]->cls, pairs[g]->family};
        f.pairs[g] = &pair_views[g];
    }
    if (field_starts) f.field_starts = &*field_starts;
    if (context) f.context = &*context;
    if (relation) {
        relation_view.per_token = relation->per_token;
        relation_view.keyed = relation->keyed;
        relation_view.phase_column = relation->phase_column;
        f.relation = &relation_view;
    }
    AnchorFields& af = anchor_fields;
    af.recurrence = recurrence;
    af.joins = joins;
    af.kin = kin;
    af.seam_bytes = seam_bytes ? &*seam_bytes : nullptr;
    af.depths = depths ? &*depths : nullptr;
    af.contested_points = contested_points ? &*contested_points : nullptr;
    af.supers = supers ? &*supers : nullptr;
    af.order = order ? &*order : nullptr;
    af.mined = mined ? &*mined : nullptr;
    af.seam_tokens = seam_tokens ? &*seam_tokens : nullptr;
    af.seam_supers = seam_supers ? &*seam_supers : nullptr;
    af.contested_tokens = contested_tokens ? &*contested_tokens : nullptr;
    af.contested_supers = contested_supers ? &*contested_supers : nullptr;
    af.live = live ? &*live : nullptr;
    af.relation = relation ? &*relation : nullptr;
    f.anchors = &af;
    f.now = now;
    f.tz_offset = tz_offset;
    return f;
}

// The same fields without the list registers. It refills the shared views through `fields`, so the
// result has the same lifetime limits.
AnalysisFields Analyses::span_fields() {
    AnalysisFields f = fields();
    f.list_register_ids = {};
    return f;
}

// Gives the time in whole seconds and the zone offset. An override replaces the system clock
// unless it holds the NOW_UNSET value, so that value cannot itself serve as a fixed time.
std::pair<int64_t, int32_t> read_clock() {
    const int64_t over = typed::NOW_OVERRIDE.load(std::memory_order_relaxed);
    int64_t now = over;
    if (over == typed::NOW_UNSET) {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        // Floor rounds down on both sides of the epoch: half a second before it gives -1, where a
        // plain duration cast would give 0.
        now = std::chrono::floor<std::chrono::seconds>(since).count();
    }
    return {now, typed::TZ_OFFSET.load(std::memory_order_relaxed)};
}

}  // namespace vesk::engine
