// The explainer's half that decides what a pattern reads and runs those analyses once.
#include <algorithm>
#include <type_traits>

#include "base/narrow.h"
#include "fields/observation.h"
#include "fields/periods.h"
#include "fields/seam.h"
#include "output/explain.h"
#include "scan/shaping.h"
#include "token/lexer.h"

namespace vesk::explain {

namespace {

// Works out which analyses a pattern depends on and runs those over one input, so that explaining
// a match later only reads stored results. Axes::gather walks the pattern tree, passing atoms to
// Axes::atom and anchors to `anchor`; all three only add to the Axes they are given.
// Explainer::build lexes the text, gathers the axes, then fills the members an axis asks for and
// leaves the other optional ones unset. Most analyses read the tokens of that first lex, so it has
// to come before them; the window and relation readings use a separate plain lex.
template <class T>
void add_once(std::vector<T>& list, const T& value) {
    // The first appearance fixes the order: grains Token, Byte, Token leave Token, Byte. Build
    // runs an analysis per entry, so a repeated value here would mean repeated work there.
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// An anchor kind without a branch adds nothing, and the chain has no final else to catch it at
// compile time. A new kind that depends on an analysis needs a branch here, or build will not run
// that analysis for it.
void anchor(const ast::AnchorKind& kind, Axes& axes) {
    using K = ast::AnchorKind;
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, K::Seam>) {
                add_once(axes.seam_grains, a.grain);
            } else if constexpr (std::is_same_v<A, K::Gravity> || std::is_same_v<A, K::Kin>) {
                // Both kinds share one list with the RegisterKin atom, so a grain named by all
                // three is still read once.
                add_once(axes.gravity_grains, a.grain);
            } else if constexpr (std::is_same_v<A, K::Nested>) {
                axes.nesting = true;
            } else if constexpr (std::is_same_v<A, K::Ambiguous>) {
                add_once(axes.ambiguous_grains, a.grain);
            } else if constexpr (std::is_same_v<A, K::Novel> || std::is_same_v<A, K::Echoed>) {
                // These two kinds are read under the identity group, so they share one echo field
                // with an Echo anchor that names that same group.
                add_once(axes.echo_groups, orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity));
            } else if constexpr (std::is_same_v<A, K::Echo>) {
                add_once(axes.echo_groups, a.group);
            } else if constexpr (std::is_same_v<A, K::Order>) {
                axes.order = true;
            } else if constexpr (std::is_same_v<A, K::Rare>) {
                add_once(axes.rarities, a.rarity);
            } else if constexpr (std::is_same_v<A, K::Joined>) {
                // The very same shared input, not an equal one: two files of equal content read
                // under two names stay two joins.
                const bool known = std::any_of(axes.joins.begin(), axes.joins.end(), [&](const auto& j) {
                    return j.first.get() == a.other.get() && j.second == a.group;
                });
                if (!known) axes.joins.emplace_back(a.other, a.group);
            } else if constexpr (std::is_same_v<A, K::SuperStart> || std::is_same_v<A, K::SuperRole>) {
                axes.constructs = true;
            } else if constexpr (std::is_same_v<A, K::Phase>) {
                // This flag alone is enough to make build compute the relation context, even when
                // no magnitude scope asks for it.
                axes.phase = true;
            } else if constexpr (std::is_same_v<A, K::PhaseIn>) {
                add_once(axes.periods, a.period);
            }
        },
        kind.node);
}

// Window scopes are told apart because build serves them from the window profile, and every other
// scope from the relation context.
bool is_window(const ast::Scope& s) { return std::holds_alternative<ast::Scope::Window>(s.scope); }

}  // namespace

void Axes::atom(const ast::Atom& atom, Axes& axes) {
    using A = ast::Atom;
    if (const auto* k = atom.as<A::RegisterKin>()) {
        add_once(axes.gravity_grains, k->grain);
    } else if (atom.is<A::Spectral>()) {
        axes.spectral = true;
    } else if (const ast::MagPred* pred = (atom.is<A::Magnitude>() || atom.is<A::KindMag>()) ? A::magnitude_pred(atom)
                                                                                          : nullptr) {
        // Set for relative and absolute predicates alike. Only a relative one adds a scope, so an
        // absolute predicate causes no window or relation analysis.
        axes.magnitude = true;
        if (const ast::Scope* scope = pred->relative_scope()) add_once(axes.scopes, *scope);
    } else if (const auto* c = atom.as<A::Class>()) {
        // Members under `none` count too, since deciding that a token is not one of them takes the
        // same reading. The recursion also covers a class nested in a class.
        for (const auto* list : {&c->cls->any, &c->cls->all, &c->cls->none})
            for (const ast::Atom& member : *list) Axes::atom(member, axes);
    }
}

// Nothing is cleared first, so calls on several patterns accumulate into one Axes. Node types
// without a branch, and their children if they have any, are passed over.
void Axes::gather(const ast::Pattern& pattern, Axes& axes) {
    using P = ast::Pattern;
    std::visit(
        [&](const auto& n) {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, P::Atom>) {
                Axes::atom(n.atom, axes);
            } else if constexpr (std::is_same_v<N, P::Field>) {
                axes.fields = true;
                gather(*n.sub, axes);
            } else if constexpr (std::is_same_v<N, P::Bind> || std::is_same_v<N, P::Assert> ||
                                 std::is_same_v<N, P::Balanced> || std::is_same_v<N, P::Star> ||
                                 std::is_same_v<N, P::Plus> || std::is_same_v<N, P::Opt> ||
                                 std::is_same_v<N, P::Repeat> || std::is_same_v<N, P::Atomic>) {
                gather(*n.sub, axes);
            } else if constexpr (std::is_same_v<N, P::Concat> || std::is_same_v<N, P::Alt>) {
                for (const P& item : n.items) gather(item, axes);
            } else if constexpr (std::is_same_v<N, P::Within>) {
                // The members are atoms rather than patterns, so they go straight to Axes::atom.
                for (const ast::EditAtom& member : n.members) Axes::atom(member.atom, axes);
            } else if constexpr (std::is_same_v<N, P::Anchor>) {
                anchor(n.kind, axes);
            }
        },
        pattern.node);
}

// The last branch takes whatever alternative is left and needs it to have a `name`: a key scope
// named user gives "key user".
std::string scope_name(const ast::Scope& scope) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ast::Scope::Window>) return "window";
            else if constexpr (std::is_same_v<S, ast::Scope::Phase>) return "phase";
            else if constexpr (std::is_same_v<S, ast::Scope::Regime>) return "regime";
            else if constexpr (std::is_same_v<S, ast::Scope::Echo>) return "echo";
            else if constexpr (std::is_same_v<S, ast::Scope::Enclosing>) return "enclosing";
            else return "key " + s.name;
        },
        scope.scope);
}

// The result keeps a view of `text`, so the caller's bytes must outlive the Explainer.
Explainer Explainer::build(const ast::Pattern& pattern, std::string_view text, const custom::ShapeSet& shapes) {
    Explainer x;
    x.text = text;
    // 1-2. The lex the scan itself makes: under the caller's shapes and the library shapes the
    // pattern names, blob runs lexed whole.
    x.shapes = engine::shaping::working_set(pattern, shapes);
    if (engine::shaping::changes_the_lex(x.shapes))
        x.tokens = engine::shaping::lex_under(text, x.shapes);
    else
        x.tokens = lexer::lex(text);
    // 3.
    Axes::gather(pattern, x.axes);
    const Axes& axes = x.axes;

    const bool some_window = std::any_of(axes.scopes.begin(), axes.scopes.end(), is_window);
    const bool some_relation =
        axes.phase || std::any_of(axes.scopes.begin(), axes.scopes.end(), [](const auto& s) { return !is_window(s); });
    std::optional<lexer::TokenList> plain;
    // The tokens in `x.tokens` may have been cut under custom shapes, so the window and relation
    // analyses get their own unshaped lex. Their results are indexed by this lex, not by
    // `x.tokens`. It is skipped when neither is needed.
    if (some_window || some_relation) plain = lexer::lex(text);
    // 4. Only the magnitude sums of a window profile are read here, and those depend on the
    // tokens alone, so the fold runs without the other fields a full profile would carry.
    if (some_window) x.windows = engine::structure::context_windows(*plain, text);
    // 5.
    if (some_relation) {
        const auto spectral = engine::structure::spectral(text, {true, true, true, true});
        const auto echo =
            engine::structure::echo(*plain, text, orbit::OrbitGroup::of(orbit::OrbitGroup::Tag::Identity));
        ast::ContextUses uses;
        uses.phase_anchor = true;  // the record period is always taken
        // Either helper analysis may yield nothing; the relation context then receives a null
        // pointer in its place.
        x.relations = engine::structure::relation(*plain, text, uses, spectral ? &*spectral : nullptr,
                                                  echo ? &*echo : nullptr);
    }
    // 6.
    if (axes.spectral)
        x.spectrum = spectral::analyze_needing(text, spectral::SpectralParams::standard(), spectral::SpectralNeeds::all());
    // 7.
    for (const orbit::OrbitGroup& g : axes.echo_groups)
        x.echoes.push_back({g, echo::analyze_with(x.tokens, text, echo::EchoParams::standard(g))});
    // 8.
    if (axes.order) {
        // The clock is read once, so all timestamps of the input are ordered against the same
        // moment and zone.
        const auto [now, zone] = engine::read_clock();
        x.order = engine::timestamp_order(x.tokens, text, now, zone);
    }
    // 9.
    if (!axes.rarities.empty()) x.mining = templates::Mining::mine_tokens(x.tokens, text);
    // 10.
    if (axes.nesting) x.nesting = stress::analyze_with(x.tokens);
    // 11-12. Supertokens are made once for every grain that reads them.
    std::optional<std::vector<supertoken::Supertoken>> supers;
    const auto supertokens = [&]() -> const std::vector<supertoken::Supertoken>& {
        // Filled on the first call, so a pattern without the Super grain never pays for it, and
        // one using it for both seams and ambiguities pays once.
        if (!supers) supers = supertoken::supertokens_from(x.tokens, text);
        return *supers;
    };
    for (ast::Grain g : axes.seam_grains) {
        std::vector<uint64_t> cuts;
        switch (g) {
            case ast::Grain::Byte: cuts = seam::analyze_with(text, seam::SeamParams::standard()).strong_cuts(); break;
            case ast::Grain::Token: cuts = seam::analyze_tokens(x.tokens, 3, 2); break;
            case ast::Grain::Super: cuts = seam::analyze_supertokens(supertokens(), 3, 2); break;
        }
        // An entry is added even when no cut was found, which keeps "asked for but empty" distinct
        // from "not asked for".
        x.seams.push_back({g, std::move(cuts)});
    }
    for (ast::Grain g : axes.ambiguous_grains) {
        std::vector<uint64_t> points;
        switch (g) {
            case ast::Grain::Byte:
                points = observation::analyze_with(text, observation::ObservationParams::standard()).contested;
                break;
            case ast::Grain::Token: points = observation::contested_tokens(x.tokens); break;
            case ast::Grain::Super: points = observation::contested_supertokens(supertokens()); break;
        }
        x.ambiguities.push_back({g, std::move(points)});
    }
    // 13.
    for (ast::Grain g : axes.gravity_grains) x.gravities.push_back(gravity::Readings::read(g, text, x.tokens));
    // 14.
    if (!axes.periods.empty()) {
        // Maps each token to its rank among the significant ones: word, space, word gives 0, -1,
        // 1. The element type is signed to make room for -1.
        std::vector<int64_t> index(x.tokens.size(), -1);
        int64_t n = 0;
        for (size_t i = 0; i < x.tokens.size(); ++i)
            if (!x.tokens[i].kind.is(token::KindTag::Whitespace)) index[i] = n++;
        x.significant_index = std::move(index);
        // This runs once however many periods the pattern names; the list only decides whether it
        // runs.
        const std::vector<uint16_t> lags = context::live_periods(x.tokens, text);
        x.live_periods = std::vector<uint32_t>(lags.begin(), lags.end());
    }
    // 15.
    if (axes.constructs) x.constructs = supertoken::SuperContext::build(x.tokens, text);
    // 16. Every token takes the number of the field it lies in, not only the one opening it.
    if (axes.fields) {
        std::vector<uint32_t> numbers = engine::field_start_index(text, x.tokens);
        // Zero marks a token that opens no field, and it inherits the last number seen: 0, 1, 0,
        // 0, 2, 0 becomes 0, 1, 1, 1, 2, 2. Tokens ahead of the first opening keep 0.
        uint32_t last = 0;
        for (uint32_t& n : numbers) {
            if (n == 0) n = last;
            else last = n;
        }
        x.field_numbers = std::move(numbers);
    }
    // 17.
    for (const auto& [other, group] : axes.joins) {
        std::vector<std::string> keys;
        // A join without an input still gets its entry below, with no keys.
        if (other)
            for (const token::Token& t : other->tokens) {
                // The two range checks together ensure that start <= end <= size, so the `substr`
                // below cannot throw and its length cannot wrap around.
                if (unkeyed_kind(t.kind.tag) || t.end > other->bytes.size() || t.start > t.end) continue;
                keys.push_back(orbit::canonical(std::string_view(other->bytes).substr(t.start, t.end - t.start), group));
            }
        std::sort(keys.begin(), keys.end());
        // `unique` drops only neighbouring duplicates, so the sort has to come first: b, a, b
        // sorts to a, b, b and ends as a, b.
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        x.joins.push_back({other, group, std::move(keys)});
    }
    return x;
}

}  // namespace vesk::explain
