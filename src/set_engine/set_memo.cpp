// The probe memo's caches over one input (set_memo.h).
#include "set_engine/set_memo.h"

#include "base/stack.h"
#include "set_engine/set_engine.h"
#include "set_engine/set_reach.h"
#include "token/fxhash.h"

namespace vesk::set_engine {

// Remembers answers about syntax tree nodes so that repeated questions over one input become
// lookups. Position tables take the place as a separate argument, and a hash merely narrows the
// search: the full key is compared before an entry counts as found. Keys hold node addresses, so
// the tree must stay in place while the caches live. Outcomes are stored without the path and
// history of the state that entered, and resumed joins them onto whichever state asks next.
uint64_t EndsMemo::hash(const ast::Pattern* sub, size_t limit) {
    fxhash::FxHasher h = fxhash::FxBuild{}.build_hasher();
    h.write(reinterpret_cast<uintptr_t>(sub));
    h.write(static_cast<uint64_t>(limit));
    return h.finish();
}

// Null means these ends were never stored, which differs from a stored empty set.
EndsMemo::Ends* EndsMemo::find(const ast::Pattern* sub, size_t at, size_t limit) {
    Entry* e = ends_.find(at, hash(sub, limit), [&](const Entry& e) { return e.sub == sub && e.limit == limit; });
    return e == nullptr ? nullptr : e->ends.get();
}

EndsMemo::Ends& EndsMemo::insert(const ast::Pattern* sub, size_t at, size_t limit, EndBits ends) {
    // Replaces the value inside its existing allocation, so pointers handed out earlier now see
    // the new ends. The second member is reset with them, as it belonged to the old set.
    if (Ends* known = find(sub, at, limit)) {
        *known = Ends{std::move(ends), std::nullopt};
        return *known;
    }
    // Held through a pointer so that the address of Ends doesn't depend on where the table keeps
    // its Entry.
    auto made = std::make_unique<Ends>(Ends{std::move(ends), std::nullopt});
    return *ends_.add(at, Entry{hash(sub, limit), sub, limit, std::move(made)}).ends;
}

// Three answers: nullopt when nothing is recorded, otherwise the recorded true or false.
std::optional<bool> EndsMemo::has_end(const ast::Pattern* sub, size_t at, size_t limit) const {
    const HasEntry* e =
        has_.find(at, hash(sub, limit), [&](const HasEntry& e) { return e.sub == sub && e.limit == limit; });
    if (e == nullptr) return std::nullopt;
    return e->has;
}

void EndsMemo::set_has_end(const ast::Pattern* sub, size_t at, size_t limit, bool has) {
    has_.add(at, HasEntry{hash(sub, limit), sub, limit, has});
}

size_t StillScans::KeyHash::operator()(const Key& k) const {
    fxhash::FxHasher h = fxhash::FxBuild{}.build_hasher();
    h.write(reinterpret_cast<uintptr_t>(k.body));
    h.write(reinterpret_cast<uintptr_t>(k.fields));
    h.write(static_cast<uint64_t>(k.limit));
    return h.finish();
}

// try_emplace leaves an existing scan untouched, so a later call with the same key resumes where
// the last one stopped. With limit 10 a new scan starts at 11.
StillScans::Scan& StillScans::at(const ast::Pattern* body, const AnalysisFields* fields, size_t limit) {
    // Nothing asked yet: the scan starts just past the limit.
    return scans_.try_emplace(Key{body, fields, limit}, Scan{limit + 1, std::nullopt}).first->second;
}

bool AlwaysMemo::of(const ast::Pattern& node) {
    if (!looks_into(node, true)) return always_at_once(node);
    if (const auto it = known_.find(&node); it != known_.end()) return it->second;
    // The parts through the table too: a nest costs a step per node once a sweep.
    const bool got =
        stack::deep([&] { return always_by_parts(node, [&](const ast::Pattern& part) { return of(part); }); });
    // Stored after the recursion, which adds the parts' answers to the same table; the iterator
    // from the lookup above isn't used again past that point.
    known_.emplace(&node, got);
    return got;
}

// The path is blanked and the history dropped, so states that differ only in how they arrived
// share an entry. A node that isn't pure hands back whole register sets, hence registers must then
// agree by span; for a pure one it is enough that they agree as far as steering tells states
// apart.
OutcomeMemo::Key OutcomeMemo::key(const ast::Pattern* node, Remembered what, bool pure, const Ctx& ctx,
                                  const State& from) {
    // Every register by its span, unless the node writes none.
    const Steering steering = pure ? ctx.steering() : Steering{true, {}, {}};
    return Key{node, what, ctx.fields, ctx.limit, State{from.registers, from.pos, Rank(), nullptr}, steering};
}

size_t OutcomeMemo::KeyHash::operator()(const Key& k) const {
    fxhash::FxHasher h = fxhash::FxBuild{}.build_hasher();
    h.write(reinterpret_cast<uintptr_t>(k.node));
    h.write(static_cast<uint8_t>(k.what));
    h.write(reinterpret_cast<uintptr_t>(k.fields));
    h.write(static_cast<uint64_t>(k.limit));
    h.write(static_cast<uint64_t>(StateHash{{}, k.steering}(k.state)));
    return h.finish();
}

// A pointer to an empty vector says the node is known to have no outcome; null says it hasn't been
// recorded. The pointer must not be kept across an insert, which may clear the table.
const std::vector<OutcomeMemo::Outcome>* OutcomeMemo::find(const ast::Pattern* node, Remembered what, bool pure,
                                                           const Ctx& ctx, const State& from) const {
    const Key k = key(node, what, pure, ctx, from);
    const Entry* e = outcomes_.find(from.pos, KeyHash{}(k), [&](const Entry& e) { return e.key == k; });
    return e == nullptr ? nullptr : &e->outcomes;
}

const std::vector<OutcomeMemo::Outcome>& OutcomeMemo::insert(const ast::Pattern* node, Remembered what, bool pure,
                                                             const Ctx& ctx, const State& from,
                                                             std::vector<Outcome> outcomes,
                                                             std::optional<size_t> added_bytes) {
    // Enough for the repetitions of a long input to meet their outcomes again many times over,
    // small beside what the states themselves take while they run.
    constexpr size_t BUDGET = size_t{64} << 20;
    size_t bytes = sizeof(Key) + sizeof(std::vector<Outcome>) + outcomes.size() * sizeof(Outcome);
    if (added_bytes) {
        bytes += *added_bytes;
    } else {
        for (const Outcome& o : outcomes) bytes += o.added.size();
    }
    // The whole table is dropped rather than single entries. With 67,000,000 bytes counted,
    // 200,000 more pass the budget of 67,108,864, so the count restarts at 200,000. An entry
    // larger than the budget is still stored.
    if (bytes_ + bytes > BUDGET) {
        outcomes_.clear();
        bytes_ = 0;
    }
    bytes_ += bytes;
    Key k = key(node, what, pure, ctx, from);
    // Hashed before the key is moved into the new entry below.
    const uint64_t h = KeyHash{}(k);
    if (Entry* e = outcomes_.find(from.pos, h, [&](const Entry& e) { return e.key == k; })) {
        e->outcomes = std::move(outcomes);
        return e->outcomes;
    }
    return outcomes_.add(from.pos, Entry{h, std::move(k), std::move(outcomes)}).outcomes;
}

State resumed(const OutcomeMemo::Outcome& o, const State& from, bool pure) {
    // A pure outcome was recorded from a state whose registers may differ in ways steering
    // ignores, so the asking state's own are kept. The path gets only the bytes the node added.
    State s{pure ? from.registers : o.registers, o.pos, from.path.followed_by(o.added), from.history};
    if (o.history == nullptr) return s;
    if (from.history == nullptr) {
        s.history = o.history;
        return s;
    }
    // A single binding is put back as it is; more go on as one join, whatever their number.
    const HistNode& made = *o.history;
    // Exactly one binding: its node is copied with the asking state's history as its predecessor,
    // since the shared original is const and has none.
    if (made.prev == nullptr && made.seg == nullptr) {
        s.history = std::make_shared<const HistNode>(HistNode{made.id, made.start, made.end, s.history, nullptr});
        return s;
    }
    OUTCOME_MEMO.joined += 1;
    // Costs one node whether the outcome made two bindings or a thousand, as its chain is shared
    // through seg. A non-null seg marks the join; id 0 can't, being also the first register's id.
    s.history = std::make_shared<const HistNode>(HistNode{0, 0, 0, s.history, o.history});
    return s;
}

}  // namespace vesk::set_engine
