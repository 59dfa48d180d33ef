// The explainer's reading half: the tokens of one match, their guards, and one sentence per axis
// at each token. Pure: it reads the explainer and the match and builds a new explanation.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/utf8.h"
#include "output/explain.h"
#include "shapes/library.h"
#include "token/magnitude.h"
#include "typed/relation.h"

namespace vesk::explain {

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// Two fixed decimals, the same precision the sentences print with, so a reading's value pairs and
// its sentence show the same figure.
std::string two(double v) { return fmt::format("{:.2f}", v); }
std::string none_decimals(double v) { return fmt::format("{:.0f}", v); }

// Gives the word the seam, ambiguity and gravity sentences use for a grain; Super is called a
// construct there.
std::string_view grain_name(ast::Grain g) {
    switch (g) {
        case ast::Grain::Byte: return "byte";
        case ast::Grain::Token: return "token";
        case ast::Grain::Super: return "construct";
    }
    // Reached when the value is none of the three cases above, so the function still returns a
    // valid word.
    return "token";
}

// The name of the shape or kind of this id in a set: token shapes first, then pattern kinds.
const std::string* name_in(const custom::ShapeSet& set, uint8_t id) {
    // The first entry with the id wins. The returned pointer aims into the set itself, so it must
    // not be used after the set is changed or destroyed.
    for (const custom::TokenShape& s : set.shapes)
        if (s.id == id) return &s.name;
    for (const custom::PatternKind& k : set.kinds)
        if (k.id == id) return &k.name;
    return nullptr;
}

// 100 × (values below v) / (values), over an ascending list; 0 for an empty one.
double percentile(const std::vector<float>& sorted, float v) {
    // Without this the division below would be 0 by 0 and the sentence would print a NaN.
    if (sorted.empty()) return 0;
    // lower_bound stops at the first element not below v, so values equal to v are not counted:
    // for v = 2 in {1, 2, 2, 5} one value lies below, giving 25. The largest value in the list
    // therefore never reads as 100.
    const auto below = std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin();
    return 100.0 * static_cast<double>(below) / static_cast<double>(sorted.size());
}

// A baseline's mean and spread from a count, a sum and a sum of squares.
struct Baseline {
    double mean = 0, spread = 0;
    uint32_t count = 0;
};

// Mean is sum / count and spread is the population standard deviation, the root of the mean square
// less the squared mean. Count 4, sum 8 and sum of squares 20 give mean 2, variance 20 / 4 - 4 = 1
// and spread 1. A count of 0 returns zeros before any division.
Baseline baseline_of(const engine::ContextReading& r) {
    Baseline b;
    b.count = r.count;
    if (r.count == 0) return b;
    const double c = r.count;
    b.mean = r.sum / c;
    // Rounding can push the variance of nearly equal values slightly below zero; the clamp keeps
    // sqrt from returning NaN.
    b.spread = std::sqrt(std::max(r.sum_sq / c - b.mean * b.mean, 0.0));
    return b;
}

// Picks one word from five neighbouring texture entries and the entropy. The tests run in order
// and the first that holds wins, so a frame that meets both the code and the math test is called
// code.
std::string_view texture_word(const spectral::SpectralFrame& f) {
    // The texture array is read as one row of BYTE_CLASSES entries per time scale, and this is the
    // start of the middle row. The five reads below assume that a row holds at least five entries.
    constexpr size_t middle = spectral::BYTE_CLASSES * (spectral::TIME_SCALES / 2);
    const double c0 = f.texture[middle], c1 = f.texture[middle + 1], c2 = f.texture[middle + 2],
                 c3 = f.texture[middle + 3], c4 = f.texture[middle + 4];
    const double e = f.entropy;
    if (c4 > 0.3 || e > 0.85) return "data";
    // The small term keeps the shares finite when the five entries are all zero; each share is
    // then 0, no test below holds and the answer is "mixed".
    const double t = c0 + c1 + c2 + c3 + c4 + 0.000001;
    // Shares are of the five-entry total, not raw values: entries 0.1, 0.6, 0.1, 0.05, 0.05 sum to
    // 0.9, so c1 has about 0.67 and c3 about 0.06, which is prose.
    if (c1 / t > 0.55 && c3 / t < 0.12) return "prose";
    if (c3 / t > 0.2 && c1 / t > 0.12) return "code";
    if (c3 / t > 0.12 && c0 / t > 0.1) return "math";
    return "mixed";
}

// Reads one explainer at the tokens of one match.
struct Reader {
    // The explainer, the match and the output list are held by reference, so they must outlive the
    // reader.
    const Explainer& x;
    const engine::Match& match;
    std::vector<Reading>& out;
    size_t i = 0;  // the token's index in x.tokens
    // The token's text as shown to the user, decoded lossily. It must be set together with i
    // before all() runs, since add() stamps it on each reading while bytes() goes by i.
    std::string text;

    // Does not check i; the caller keeps it below the token count.
    const token::Token& token() const { return x.tokens[i]; }
    // The raw bytes of the token, which can differ from text where they are not valid UTF-8.
    // Measurements and join keys are taken from these.
    std::string_view bytes() const { return x.text.substr(token().start, token().end - token().start); }

    // Appends one reading for the current token. The text is copied rather than moved because
    // further axes report on the same token; values stays empty for sentences with no figures
    // worth listing separately.
    void add(const char* axis, std::string sentence, Values values = {}) {
        out.push_back({text, std::move(sentence), std::move(values), axis});
    }

    void magnitude() {
        if (!x.axes.magnitude) return;
        add("magnitude", two(magnitude::token_magnitude(!token().kind.is(token::KindTag::Number), bytes())));
    }

    // Finds the statistics a scope offers at the current token, or none when the data for that
    // scope was not built or does not reach this token. baselines() skips a scope without a
    // reading instead of reporting it.
    std::optional<engine::ContextReading> profile(const ast::Scope& scope) const {
        using S = ast::Scope;
        if (std::holds_alternative<S::Window>(scope.scope)) {
            if (!x.windows) return std::nullopt;
            // Window readings come from the nearest earlier token that is not whitespace, not from
            // the token itself. The test runs before the decrement, so at i = 0 the loop is not
            // entered and the unsigned index is not used after wrapping.
            for (size_t j = i; j-- > 0;) {
                if (x.tokens[j].kind.is(token::KindTag::Whitespace)) continue;
                if (j >= x.windows->size()) return std::nullopt;
                return (*x.windows)[j];
            }
            return std::nullopt;
        }
        if (!x.relations) return std::nullopt;
        // A key scope names a capture of the match. Its reading is looked up at the token where
        // that capture starts, so it is the same for each token of the match.
        if (const auto* key = std::get_if<S::Key>(&scope.scope)) {
            if (!match.names) return std::nullopt;
            const auto& names = *match.names;
            // A name's position in the names list is also its position among the match's
            // registers, which is how the name leads to a span.
            const auto at = std::find(names.begin(), names.end(), key->name);
            const auto spans = match.regs.as_slice();
            const size_t k = static_cast<size_t>(at - names.begin());
            // A name that was not found gives k equal to the list's size; this check must come
            // before spans[k] is read.
            if (at == names.end() || k >= spans.size()) return std::nullopt;
            const size_t from = spans[k].start;
            // Relies on tokens being in ascending order of start. A capture that starts inside a
            // token resolves to the next token, because the search wants a start at or after the
            // capture's.
            const auto first = std::lower_bound(x.tokens.begin(), x.tokens.end(), from,
                                                [](const token::Token& t, size_t s) { return t.start < s; });
            const size_t j = static_cast<size_t>(first - x.tokens.begin());
            // Also covers a search that ran off the end of the tokens, where j equals the token
            // count.
            if (j >= x.relations->keyed.size()) return std::nullopt;
            return x.relations->keyed[j];
        }
        if (i >= x.relations->per_token.size()) return std::nullopt;
        const engine::RelationReadings& r = x.relations->per_token[i];
        if (std::holds_alternative<S::Phase>(scope.scope)) return r.phase;
        if (std::holds_alternative<S::Regime>(scope.scope)) return r.regime;
        if (std::holds_alternative<S::Echo>(scope.scope)) return r.echo;
        // The fallback for a scope that matched none of the tests above.
        return r.enclosing;
    }

    // Adds one reading per scope that has statistics here. A scope that was found but has counted
    // nothing is still reported, with mean and spread 0 over 0.
    void baselines() {
        for (const ast::Scope& scope : x.axes.scopes) {
            const auto p = profile(scope);
            if (!p) continue;
            const Baseline b = baseline_of(*p);
            const std::string name = scope_name(scope);
            add("baseline", fmt::format("{}: mean {:.2f}, spread {:.2f}, over {}", name, b.mean, b.spread, b.count),
                {{"scope", name}, {"mean", two(b.mean)}, {"spread", two(b.spread)}, {"count", std::to_string(b.count)}});
        }
    }

    void spectrum() {
        if (!x.spectrum) return;
        const spectral::SpectralField& f = *x.spectrum;
        // Stays at its default values when the field has no frames, and the sentence is then
        // written from those.
        spectral::SpectralFrame frame;
        if (!f.frames.empty()) {
            // A stride of 0 is taken as 1 to keep the division below defined.
            const uint64_t stride = f.stride == 0 ? 1 : f.stride;
            // Frames lie one stride apart, and the index is held to the last one: with stride 64 a
            // token at byte 200 wants frame 3, but gets frame 2 if there are three frames.
            frame = f.frames[std::min<uint64_t>(token().start / stride, f.frames.size() - 1)];
        }
        const std::string_view texture = texture_word(frame);
        add("spectral",
            fmt::format("entropy {:.2f}, period {} (strength {:.2f}), novelty {:.2f}, texture {}", frame.entropy,
                        frame.period, frame.periodicity, frame.rarity, texture),
            {{"entropy", two(frame.entropy)},
             {"period", std::to_string(frame.period)},
             {"strength", two(frame.periodicity)},
             {"novelty", two(frame.rarity)},
             {"texture", std::string(texture)}});
    }

    // Adds one reading per echo group, so a token without a key is still reported as unkeyed for
    // each of them.
    void echoes() {
        for (const Echoes& e : x.echoes) {
            const std::string rung = group_name(e.group);
            if (i >= e.field.frames.size() || !e.field.frames[i].keyed) {
                add("echo", "unkeyed");
                continue;
            }
            const echo::EchoFrame& f = e.field.frames[i];
            // A period of 0 or less means no regular spacing: the sentence drops its period clause
            // and the period value is left empty, though its entry stays in the list.
            const bool regular = f.period > 0;
            const std::string period = regular ? none_decimals(f.period) : "";
            add("echo",
                fmt::format("count {}, occurrence {} of {}{} at the {} rung", f.count, f.nth, f.count,
                            regular ? ", period " + period + " bytes" : "", rung),
                {{"count", std::to_string(f.count)},
                 {"occurrence", std::to_string(f.nth)},
                 {"period", period},
                 {"rung", rung}});
        }
    }

    void order() {
        if (!x.order || !token().kind.is(token::KindTag::Timestamp)) return;
        // Mark 0 is earlier than the previous timestamp and 1 is at or after it. A token past the
        // end of the list gets 2, which reads as the first timestamp.
        const uint8_t mark = i < x.order->size() ? (*x.order)[i] : 2;
        add("order", mark == 0   ? "before the timestamp before it"
                     : mark == 1 ? "at or after the timestamp before it"
                                 : "the first timestamp, with nothing to stand against");
    }

    void templates() {
        if (!x.mining) return;
        const templates::Mining& m = *x.mining;
        // Template numbers count from 1 and 0 means none, so number 3 refers to templates[2].
        const uint32_t number = i < m.token_templates.size() ? m.token_templates[i] : 0;
        // The same template is judged once against each rarity cut, so one token can be rare under
        // one cut and common under another.
        for (const templates::Rarity& rarity : x.axes.rarities) {
            if (number == 0) {
                add("template", "no template");
                continue;
            }
            // The numbers and the templates come from the same mining result, so a number past the
            // list is a broken invariant; stopping here prevents an out-of-range read.
            if (number - 1 >= m.templates.size()) fatal("a token's template lies past the mined templates");
            const templates::Template& t = m.templates[number - 1];
            const uint64_t count = t.count();
            const bool rare = rarity.holds(count, m.templates.size(), m.covered);
            const std::string cut = rarity.label();
            const std::string readable = t.readable();
            add("template",
                fmt::format("{} under @shape:rare{}: `{}` on {} of {} lines", rare ? "rare" : "common", cut, readable,
                            count, m.covered),
                {{"rarity", rare ? "rare" : "common"},
                 {"cut", cut},
                 {"template", readable},
                 {"count", std::to_string(count)},
                 {"covered", std::to_string(m.covered)}});
        }
    }

    void nesting() {
        if (!x.nesting) return;
        const stress::StressField& s = *x.nesting;
        // Finds the last span that starts at or before the token by stepping back from the first
        // that starts after it. With starts 0, 10 and 25, a token at 12 gives span 1. The spans
        // must be sorted by start; their ends are not looked at.
        const auto after = std::upper_bound(s.spans.begin(), s.spans.end(), token().start,
                                            [](size_t v, const auto& span) { return v < span.first; });
        // A token before the first span uses index 0, since subtracting 1 there would wrap around.
        const size_t at = after == s.spans.begin() ? 0 : static_cast<size_t>(after - s.spans.begin()) - 1;
        const uint16_t depth = at < s.frames.size() ? s.frames[at].depth : 0;
        add("nesting", fmt::format("depth {}", depth), {{"depth", std::to_string(depth)}});
    }

    void seams() {
        for (const Cuts& c : x.seams) {
            // Tests the token's first byte alone; a cut inside the token does not count as on. The
            // offsets must be ascending, as the search halves them.
            const bool on = std::binary_search(c.offsets.begin(), c.offsets.end(), uint64_t{token().start});
            const std::string_view grain = grain_name(c.grain);
            add("seam", fmt::format("{} at a {} cut", on ? "on" : "not on", grain),
                {{"on", on ? "on" : "not on"}, {"grain", std::string(grain)}});
        }
    }

    void ambiguities() {
        for (const Cuts& c : x.ambiguities) {
            // Looks for the first offset at or after the token's start and calls the token
            // contested if that offset lies before its end. For a token over 10 to 14, offsets 10
            // and 12 contest it, while 14 belongs to what follows.
            const auto p = std::lower_bound(c.offsets.begin(), c.offsets.end(), uint64_t{token().start});
            const bool contested = p != c.offsets.end() && *p < token().end;
            const std::string_view grain = grain_name(c.grain);
            const char* word = contested ? "contested" : "settled";
            add("ambiguous", fmt::format("{} at the {} grain", word, grain),
                {{"contested", word}, {"grain", std::string(grain)}});
        }
    }

    void gravities() {
        for (const gravity::Readings& g : x.gravities) {
            const std::string_view grain = grain_name(g.grain);
            const std::optional<size_t> unit = g.unit_at(token().start);
            if (!unit) {
                add("gravity", fmt::format("no unit at the {} grain", grain));
                continue;
            }
            const size_t u = *unit;
            // One unit index reads three parallel arrays, so each length is checked before any of
            // them is used.
            if (u >= g.strain.size() || u >= g.bound.size() || u >= g.types.size())
                fatal("a token's unit lies past the gravity readings");
            // The bound describes the cut in front of the unit, so it is reported at a token
            // standing at the unit's start. For a unit over 20 to 40, a token at 28 says "no cut
            // before it". Byte grain, and units without a recorded span, count as beginning here.
            const bool begins = g.grain == ast::Grain::Byte || g.spans.empty() || u >= g.spans.size() ||
                                g.spans[u].first == token().start;
            const float strain = g.strain[u];
            const std::string bound = begins ? two(g.bound[u]) : "";
            const std::string bound_part =
                begins ? fmt::format("bound {:.2f} bits (percentile {:.0f})", g.bound[u], percentile(g.bound_sorted, g.bound[u]))
                       : "no cut before it";
            const uint32_t type = g.types[u];
            // A type beyond the class table and one marked NO_CLASS are both reported as unplaced.
            const std::string cls = type < g.classes.size() && g.classes[type] != gravity::NO_CLASS
                                        ? std::to_string(g.classes[type])
                                        : "unplaced";
            // The percentiles rank the figures against the sorted lists of this same grain, so
            // they are not comparable between grains.
            add("gravity",
                fmt::format("strain {:.2f} bits (percentile {:.0f}), {}, class {} at the {} grain", strain,
                            percentile(g.strain_sorted, strain), bound_part, cls, grain),
                {{"strain", two(strain)}, {"bound", bound}, {"class", cls}, {"grain", std::string(grain)}});
        }
    }

    void construct() {
        if (!x.constructs) return;
        const supertoken::SuperContext& c = *x.constructs;
        const std::optional<uint32_t> holder = i < c.holder.size() ? c.holder[i] : std::nullopt;
        if (!holder || *holder >= c.supertokens.size()) {
            add("construct", "in no construct");
            return;
        }
        const supertoken::Supertoken& s = c.supertokens[*holder];
        // Compares with the token directly before: holders none, 2, 2 make the second token begin
        // the construct and the third continue it. Reading i - 1 is in range because a holder was
        // found at i and i is not 0.
        const bool begins = i == 0 || c.holder[i - 1] != holder;
        const std::string_view role = supertoken::keyword(s.role);
        add("construct",
            fmt::format("{} construct at depth {}{}", role, s.depth, begins ? ", which this token begins" : ""),
            {{"role", std::string(role)}, {"depth", std::to_string(s.depth)}, {"begins", begins ? "true" : "false"}});
    }

    // Reports two separate things: the phase from the relation column, then one reading for each
    // period the axes ask for.
    void phases() {
        if (x.relations && x.axes.phase) {
            const auto& column = x.relations->phase_column;
            // 65535 marks a token without a phase, and is also used when the column is too short
            // to hold this token.
            const uint16_t phase = i < column.size() ? column[i] : 65535;
            if (phase == 65535) add("phase", "no period");
            else add("phase", fmt::format("phase {}", phase), {{"phase", std::to_string(phase)}});
        }
        if (!x.live_periods) return;
        const std::vector<uint32_t>& live = *x.live_periods;
        // significant_index is dereferenced without a check of its own, so it must be set whenever
        // live_periods is. A negative index means the token has no place in the count.
        const int64_t sig = i < x.significant_index->size() ? (*x.significant_index)[i] : -1;
        for (const ast::PeriodRef& ref : x.axes.periods) {
            std::optional<uint32_t> period;
            std::string missing;
            if (const auto* rank = std::get_if<ast::PeriodRef::Rank>(&ref.ref)) {
                // Ranks count from 1 in the order of the live list: with live periods 7 and 24,
                // rank 2 picks 24. Rank 0 and ranks past the list leave the period unset.
                if (rank->rank >= 1 && rank->rank <= live.size()) period = live[rank->rank - 1];
                missing = fmt::format("no live period #{}", rank->rank);
            } else {
                const uint16_t n = std::get<ast::PeriodRef::Length>(ref.ref).tokens;
                // A period asked for by length is used only if it is among the live ones.
                if (std::find(live.begin(), live.end(), n) != live.end()) period = n;
                missing = fmt::format("no live {}-token period", n);
            }
            // Also rejects a period of 0, which would make the remainder below undefined, and a
            // negative index, which would turn into a huge number when cast to unsigned.
            if (!period || *period == 0 || sig < 0) {
                add("phase", missing);
                continue;
            }
            // The token's position within its cycle, from 0: index 50 in a 24-token period is
            // phase 2.
            const uint64_t phase = static_cast<uint64_t>(sig) % *period;
            add("phase", fmt::format("phase {} of the {}-token period", phase, *period),
                {{"phase", std::to_string(phase)}, {"period", std::to_string(*period)}});
        }
    }

    void field() {
        if (!x.field_numbers) return;
        // Fields count from 1; 0, also used past the end of the list, means the first field has
        // not started.
        const uint32_t n = i < x.field_numbers->size() ? (*x.field_numbers)[i] : 0;
        if (n > 0) add("field", fmt::format("field {}", n), {{"index", std::to_string(n)}});
        else add("field", "before the first field");
    }

    void joins() {
        for (const Join& j : x.joins) {
            // Tokens of these kinds have no key to look up, so they are reported as such rather
            // than as absent.
            if (unkeyed_kind(token().kind.tag)) {
                add("join", "unkeyed");
                continue;
            }
            // The token is reduced to its canonical form under the join's own group before the
            // lookup, so different spellings can meet on one key. The key list must be sorted and
            // hold keys made under the same group.
            const std::string key = orbit::canonical(bytes(), j.group);
            const char* word = std::binary_search(j.keys.begin(), j.keys.end(), key) ? "occurs in" : "absent from";
            const std::string rung = group_name(j.group);
            const std::string name = j.other ? j.other->name : "";
            // The key is spelled out in the sentence only when it differs from the text shown; the
            // value list carries it either way.
            std::string sentence = text != key ? fmt::format("{} {} at the {} rung, keyed {}", word, name, rung, key)
                                               : fmt::format("{} {} at the {} rung", word, name, rung);
            add("join", std::move(sentence), {{"occurs", word}, {"other", name}, {"rung", rung}, {"key", key}});
        }
    }

    // The call order fixes the order of a token's readings in the explanation. Each method returns
    // early or loops over nothing when its axis was not asked for.
    void all() {
        magnitude();
        baselines();
        spectrum();
        echoes();
        order();
        templates();
        nesting();
        seams();
        ambiguities();
        gravities();
        construct();
        phases();
        field();
        joins();
    }
};

}  // namespace

// A typed group is named after its relation, since the tag alone would not tell two typed groups
// apart.
std::string group_name(const orbit::OrbitGroup& group) {
    if (group.tag == orbit::OrbitGroup::Tag::Typed) return std::string(typed::keyword(group.relation.tag));
    return std::string(orbit::keyword(group.tag));
}

// The explainer's own shapes are searched before the standard library, so an id present in both
// takes the explainer's name. "custom" is the answer when neither knows the id.
std::string Explainer::kind_name(token::TokenKind kind) const {
    if (!kind.is(token::KindTag::Custom)) return std::string(templates::kind_name(kind.tag));
    if (const std::string* name = name_in(shapes, kind.custom_id())) return *name;
    if (const std::string* name = name_in(library::standard(), kind.custom_id())) return *name;
    return "custom";
}

std::optional<std::string> guard_of(token::TokenKind kind) {
    using token::KindTag;
    switch (kind.tag) {
        case KindTag::Jwt: return "jwt: three base64url segments opening with the encoded JSON header";
        case KindTag::CreditCard: return "creditcard: 13 to 19 digits in an issuer's grouping, passing the Luhn check";
        case KindTag::Base64: return "base64: a length a multiple of four, at least sixteen, with charset diversity";
        case KindTag::Geo:
            return "geo: a latitude within 90 degrees and a longitude within 180, each with four fractional digits, "
                   "standing alone";
        case KindTag::Phone:
            return "phone: an E.164 country code with 7 to 15 digits in all, or a North American number written "
                   "nationally";
        // Leaves the switch so that the library lookup below decides.
        case KindTag::Custom: break;
        default: return std::nullopt;
    }
    // Only the built-in library's checked shapes and unit kinds are guarded; a user's shape file
    // is not consulted, whatever its shapes are called.
    const std::string* name = name_in(library::standard(), kind.custom_id());
    if (!name) return std::nullopt;
    const library::Entry* entry = library::entry(*name);
    if (!entry) return std::nullopt;
    // A library shape counts as guarded only if it has a check function; a unit kind counts
    // without one.
    const bool checked = entry->form == library::Form::Shape && entry->check != nullptr;
    if (!checked && entry->form != library::Form::UnitKind) return std::nullopt;
    return fmt::format("{}: {}", entry->name, entry->description);
}

// Lists the non-whitespace tokens lying wholly within start to end; one that crosses either edge
// is left out.
std::vector<std::pair<std::string, std::string>> Explainer::tokens_in(size_t start, size_t end) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const token::Token& t : tokens) {
        if (t.kind.is(token::KindTag::Whitespace) || t.start < start || t.end > end) continue;
        out.emplace_back(kind_name(t.kind), utf8::decode_lossy(text.substr(t.start, t.end - t.start)));
    }
    return out;
}

// Walks the match's tokens once, collecting their names, guards and readings. The route is passed
// in and stored unchanged.
Explanation Explainer::explain(const engine::Match& match, std::string route) const {
    Explanation e;
    e.route = std::move(route);
    // Starts at the first token that begins at or after the match, so a token already under way
    // when the match opens is not explained.
    const auto first = std::lower_bound(tokens.begin(), tokens.end(), match.start,
                                        [](const token::Token& t, size_t s) { return t.start < s; });
    // The reader writes straight into e.readings, so e has to stay in place until the loop ends.
    // The index and text given here are placeholders, replaced before the first use.
    Reader reader{*this, match, e.readings, 0, {}};
    for (size_t i = static_cast<size_t>(first - tokens.begin()); i < tokens.size(); ++i) {
        const token::Token& t = tokens[i];
        // A token that straddles the end is skipped by the next test, and the walk stops at the
        // one after: for a match over 10 to 20, token 18 to 23 is skipped and token 23 to 25
        // breaks the loop.
        if (t.start >= match.end && t.end > match.end) break;
        if (t.kind.is(token::KindTag::Whitespace) || t.end > match.end) continue;
        reader.i = i;
        reader.text = utf8::decode_lossy(text.substr(t.start, t.end - t.start));
        e.tokens.emplace_back(kind_name(t.kind), reader.text);
        // Kinds without a guard add nothing and repeated kinds add theirs again, so guards does
        // not line up index by index with tokens.
        if (auto guard = guard_of(t.kind)) e.guards.push_back(std::move(*guard));
        reader.all();
    }
    return e;
}

}  // namespace vesk::explain
