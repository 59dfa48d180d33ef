/*
 * Turns each token's readings from several text fields into a profile and sums profiles over
 * sliding windows of tokens and of supertokens. WindowProfile::of_token builds one profile,
 * combine joins two neighbours in text order, and Window keeps the total of the latest ones. The
 * parallel fold cuts the tokens between supertoken groups; each piece replays enough earlier
 * pushes to reach the sequential window state, and the pieces are joined in order. relate is a
 * separate left-to-right pass over the same profiles: it gathers, for each token, what its regime,
 * earlier echoes, phase and enclosing brackets held before it.
 */
#include "fields/context.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <vantrel/par_iter.h>

#include "base/narrow.h"
#include "base/panic.h"
#include "base/threads.h"
#include "fields/echo.h"
#include "fields/observation.h"
#include "fields/seam.h"
#include "fields/byte_frames.h"
#include "fields/stress.h"
#include "token/magnitude.h"

namespace vesk::context {

namespace {

namespace plan = vantrel::sched::plan;

// The larger of two readings; a NaN side is ignored.
float larger(float a, float b) {
    // With std::max alone a NaN would win or lose by its side, so the result would depend on the
    // order of the arguments. Two NaNs give NaN.
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

// The index of the last span starting at or before `start` (0 when none).
template <class Spans>
size_t last_at_or_before(const Spans& spans, uint64_t start) {
    const auto it = std::upper_bound(spans.begin(), spans.end(), start,
                                     [](uint64_t s, const auto& span) { return s < span.first; });
    const size_t k = static_cast<size_t>(it - spans.begin());
    // With spans starting at 0, 10 and 20, a start of 15 gives k = 2 and so index 1. An empty list
    // also gives 0, so callers check the index before using it.
    return k == 0 ? 0 : k - 1;
}

// Whitespace neither enters a window nor opens, extends or closes a group.
bool significant(const token::Token& t) { return !t.kind.is(token::KindTag::Whitespace); }

size_t ceil_div(size_t a, size_t b) { return a / b + (a % b != 0); }

}  // namespace

WindowProfile WindowProfile::of_token(size_t index, const token::Token& token, const AxisFields& axes) {
    if (token.end < token.start || token.end > axes.text.size()) fatal("a token's bytes lie within the text");
    const uint64_t start = token.start, end = token.end;
    const std::string_view text = axes.text.substr(start, end - start);
    WindowProfile p;
    const float m = magnitude::token_magnitude(!token.kind.is(token::KindTag::Number), text);
    p.magnitude_sum = m;
    p.magnitude_squares = m * m;
    p.magnitude_max = m;
    // The counts are 1 even where an axis is absent: that axis then leaves its sums at their
    // defaults while its count still grows.
    p.tokens = p.spectral_count = p.seam_count = p.depth_count = p.echo_count = p.observation_count = 1;
    p.trend_count = 1;
    // The axes are indexed in different ways: echo frames by token index, observation and seam
    // values by the start byte, stress and trend by the last span starting at or before that byte.
    if (const stress::StressField* s = axes.stress) {
        const size_t k = last_at_or_before(s->spans, start);
        const uint16_t depth = k < s->frames.size() ? s->frames[k].depth : 0;
        p.depth_sum = depth;
        p.depth_max = depth;
    }
    if (const spectral::SpectralField* s = axes.spectral) {
        const spectral::SpectralFrame sig = s->signature(start, end);
        p.entropy_sum = sig.entropy;
        p.periodicity_max = sig.periodicity;
        p.period = sig.period;
    }
    if (const echo::EchoField* e = axes.echo) {
        if (index < e->frames.size() && e->frames[index].keyed) {
            p.novel = e->frames[index].gap_before == 0;
            p.echoed = e->frames[index].count >= 2;
        }
    }
    if (const observation::ObservationField* o = axes.observation) {
        if (start < o->frames.size()) {
            const observation::ObservationFrame& f = o->frames[start];
            p.behind_sum = f.behind;
            p.ahead_sum = f.ahead;
            p.centred_sum = f.centred;
            p.contrast_sum = p.contrast_max = f.contrast;
        }
        // Counts the token once however many contested positions fall inside it. With positions 5
        // and 12, token [6, 12) finds 12 and fails the end test, while [10, 13) passes. The list
        // must be ascending.
        const auto it = std::lower_bound(o->contested.begin(), o->contested.end(), start);
        p.contested = start < end && it != o->contested.end() && *it < end;
    }
    if (const seam::SeamField* s = axes.seam) {
        if (start < s->forward.size()) p.forward_sum = s->forward[start];
        if (start < s->backward.size()) p.backward_sum = s->backward[start];
        if (start < s->strength.size()) p.strength_sum = p.strength_max = s->strength[start];
        p.cuts = std::binary_search(s->cuts.begin(), s->cuts.end(), start);
    }
    if (const MagnitudeTrend* t = axes.magnitude) {
        TrendRecord r;
        if (!t->spans.empty()) {
            const size_t k = last_at_or_before(t->spans, start);
            if (k < t->records.size()) r = t->records[k];
        }
        p.slope_sum = r.slope;
        p.run_max = r.run;
        p.first_direction = p.last_direction = r.direction;
        p.rising = r.direction > 0;
        p.falling = r.direction < 0;
        p.flat = r.direction == 0;
    }
    return p;
}

// `a` must be the text before `b`: the directions and turns depend on the order, and among equal
// periodicities a's period stays. Folds start from a default profile, which the trend branch below
// treats as empty.
WindowProfile WindowProfile::combine(const WindowProfile& a, const WindowProfile& b) {
    WindowProfile r;
    r.magnitude_sum = a.magnitude_sum + b.magnitude_sum;
    r.magnitude_squares = a.magnitude_squares + b.magnitude_squares;
    r.magnitude_max = larger(a.magnitude_max, b.magnitude_max);
    r.tokens = a.tokens + b.tokens;
    r.entropy_sum = a.entropy_sum + b.entropy_sum;
    r.spectral_count = a.spectral_count + b.spectral_count;
    const bool newer_period = b.periodicity_max > a.periodicity_max;
    r.periodicity_max = newer_period ? b.periodicity_max : a.periodicity_max;
    r.period = newer_period ? b.period : a.period;
    r.forward_sum = a.forward_sum + b.forward_sum;
    r.backward_sum = a.backward_sum + b.backward_sum;
    r.strength_sum = a.strength_sum + b.strength_sum;
    r.strength_max = larger(a.strength_max, b.strength_max);
    r.cuts = a.cuts + b.cuts;
    r.seam_count = a.seam_count + b.seam_count;
    r.depth_sum = a.depth_sum + b.depth_sum;
    r.depth_count = a.depth_count + b.depth_count;
    r.depth_max = std::max(a.depth_max, b.depth_max);
    r.novel = a.novel + b.novel;
    r.echoed = a.echoed + b.echoed;
    r.echo_count = a.echo_count + b.echo_count;
    r.behind_sum = a.behind_sum + b.behind_sum;
    r.ahead_sum = a.ahead_sum + b.ahead_sum;
    r.centred_sum = a.centred_sum + b.centred_sum;
    r.contrast_sum = a.contrast_sum + b.contrast_sum;
    r.contrast_max = larger(a.contrast_max, b.contrast_max);
    r.contested = a.contested + b.contested;
    r.observation_count = a.observation_count + b.observation_count;
    // An empty side has no direction, so comparing the two ends would count a turn that is not
    // there; the other side's trend is copied whole.
    if (a.trend_count == 0 || b.trend_count == 0) {
        const WindowProfile& t = a.trend_count == 0 ? b : a;
        r.slope_sum = t.slope_sum;
        r.rising = t.rising, r.falling = t.falling, r.flat = t.flat, r.turns = t.turns;
        r.trend_count = t.trend_count;
        r.run_max = t.run_max;
        r.first_direction = t.first_direction, r.last_direction = t.last_direction;
    } else {
        r.slope_sum = a.slope_sum + b.slope_sum;
        r.rising = a.rising + b.rising;
        r.falling = a.falling + b.falling;
        r.flat = a.flat + b.flat;
        r.trend_count = a.trend_count + b.trend_count;
        r.run_max = std::max(a.run_max, b.run_max);
        r.first_direction = a.first_direction;
        r.last_direction = b.last_direction;
        r.turns = a.turns + b.turns + (a.last_direction != b.first_direction ? 1 : 0);
    }
    return r;
}

// The window is a queue of two stacks, because maxima and turns cannot be subtracted when the
// oldest profile leaves. front_ holds totals of the older pushes, each reaching to the newest of
// them, and back_ the later ones with their running total. With capacity 3, pushing A, B, C, D
// turns back_ into C, BC, ABC; dropping ABC leaves BC, and D goes to back_.
void Window::push(const WindowProfile& x) {
    if (back_.size() + front_.size() == capacity_) {
        if (front_.empty()) {
            WindowProfile t;
            for (size_t i = back_.size(); i-- > 0;) {
                // Walks from newest to oldest and puts the older profile on the left, so text
                // order holds and the total of all ends on top.
                t = WindowProfile::combine(back_[i], t);
                front_.push_back(t);
            }
            back_.clear();
            back_total_ = WindowProfile{};
        }
        front_.pop_back();
    }
    back_total_ = WindowProfile::combine(back_total_, x);
    back_.push_back(x);
}

WindowProfile Window::total() const {
    return front_.empty() ? back_total_ : WindowProfile::combine(front_.back(), back_total_);
}

namespace {

// The folding state of one run of tokens: the token window, the open supertoken group and the
// supertoken window.
struct Fold {
    Window tokens, supers;
    std::optional<std::pair<uint32_t, WindowProfile>> group;
    ContextField out;

    Fold(WindowLengths lengths) : tokens(lengths.tokens), supers(lengths.supers) {}

    void close() {
        if (!group) return;
        // Pushes before reading the total, so a group's window includes the group itself.
        // super_profiles and super_windows grow together, one entry per closed group.
        supers.push(group->second);
        out.super_profiles.push_back(group->second);
        out.super_windows.push_back(supers.total());
        group.reset();
    }

    void add_to_group(std::optional<uint32_t> holder, const WindowProfile& p) {
        // A token without a holder ends the group, so holders 1, 1, none, 1 make two groups, not
        // one.
        if (!holder) {
            close();
        } else if (group && group->first == *holder) {
            group->second = WindowProfile::combine(group->second, p);
        } else {
            close();
            group.emplace(*holder, p);
        }
    }
};

std::optional<uint32_t> holder_of(const supertoken::SuperContext& supers, size_t t) {
    return t < supers.holder.size() ? supers.holder[t] : std::nullopt;
}

// How many of the latest pushes to replay into an empty window so that it ends in the state
// (the same stacks, so the same float sums) as a window that took all `pushed`: a window
// rebuilds its older stack at pushes capacity + 1, 2 × capacity + 1, ..., so the replay starts
// one capacity before the last rebuild.
size_t replay_count(size_t pushed, size_t capacity) {
    // With capacity 4 and 10 pushes the last rebuild came at push 9, so 10 − 9 + 4 + 1 = 6 pushes
    // are replayed, numbers 5 to 10; the fifth of them rebuilds just as push 9 did. Up to the
    // capacity no rebuild has happened and all are replayed.
    if (pushed <= capacity) return pushed;
    const size_t last_rebuild = capacity * ((pushed - 1) / capacity) + 1;
    return pushed - last_rebuild + capacity + 1;
}

// Where a fold over [lo, ...) resumes: the significant tokens and the supertoken groups the
// sequential fold has pushed before `lo`.
struct Resume {
    size_t significant = 0;
    size_t groups = 0;
};

// The resume points of ascending token indices, in one pass.
std::vector<Resume> resume_at(std::span<const token::Token> tokens, const supertoken::SuperContext& supers,
                              std::span<const size_t> starts) {
    std::vector<Resume> out;
    Resume r;
    std::optional<uint32_t> open;
    size_t t = 0;
    for (size_t lo : starts) {
        // `t` carries on from one start to the next, so the starts must ascend.
        for (; t < lo; ++t) {
            if (!significant(tokens[t])) continue;
            ++r.significant;
            const std::optional<uint32_t> h = holder_of(supers, t);
            if (h && open && *h == *open) continue;
            // Counts a group when it opens. One still open just before a start is counted too,
            // which is right as long as no start falls inside a group.
            if (h) ++r.groups;
            open = h;
        }
        out.push_back(r);
    }
    return out;
}

// The last `count` supertoken groups formed by the significant tokens before `lo`, oldest
// first: runs of consecutive significant tokens with one holder, broken by a token with another
// holder or none.
std::vector<WindowProfile> groups_before(std::span<const token::Token> tokens, const AxisFields& axes,
                                         const supertoken::SuperContext& supers, size_t lo, size_t count) {
    std::vector<std::pair<size_t, size_t>> runs;  // [first, last] token indices, newest first
    std::optional<uint32_t> current;
    size_t first = 0, last = 0;
    bool open = false;
    for (size_t t = lo; t-- > 0 && runs.size() < count;) {
        if (!significant(tokens[t])) continue;
        const std::optional<uint32_t> h = holder_of(supers, t);
        if (open && h && *h == *current) {
            first = t;
            continue;
        }
        if (open) runs.emplace_back(first, last), open = false;
        if (h) {
            current = h;
            first = last = t;
            open = true;
        }
    }
    // The run reached at the first token is still open here. The size test keeps out one that was
    // opened just as the count was met.
    if (open && runs.size() < count) runs.emplace_back(first, last);
    std::vector<WindowProfile> out;
    for (size_t r = runs.size(); r-- > 0;) {
        // Adds the tokens left to right as add_to_group does, because float sums depend on the
        // order.
        WindowProfile p;
        for (size_t t = runs[r].first; t <= runs[r].second; ++t)
            if (significant(tokens[t])) p = WindowProfile::combine(p, WindowProfile::of_token(t, tokens[t], axes));
        out.push_back(p);
    }
    return out;
}

ContextField fold_from(std::span<const token::Token> tokens, const AxisFields& axes,
                       const supertoken::SuperContext& supers, WindowLengths lengths, size_t lo, size_t hi,
                       Resume resume) {
    Fold fold(lengths);
    // Replay the significant tokens before the range, oldest first.
    const size_t replay = replay_count(resume.significant, std::max<size_t>(lengths.tokens, 1));
    std::vector<size_t> before;
    for (size_t t = lo; t-- > 0 && before.size() < replay;)
        if (significant(tokens[t])) before.push_back(t);
    for (size_t k = before.size(); k-- > 0;) fold.tokens.push(WindowProfile::of_token(before[k], tokens[before[k]], axes));
    // Replay the supertoken groups the sequential fold closed before the range.
    const size_t groups = replay_count(resume.groups, std::max<size_t>(lengths.supers, 1));
    for (const WindowProfile& g : groups_before(tokens, axes, supers, lo, groups)) fold.supers.push(g);

    // Whitespace at the head of the range repeats the window of the tokens before it, which the
    // replay has just rebuilt.
    WindowProfile current = fold.tokens.total();
    fold.out.token_windows.reserve(hi - lo);
    for (size_t t = lo; t < hi; ++t) {
        if (!significant(tokens[t])) {
            fold.out.token_windows.push_back(current);
            continue;
        }
        const WindowProfile p = WindowProfile::of_token(t, tokens[t], axes);
        fold.tokens.push(p);
        current = fold.tokens.total();
        fold.out.token_windows.push_back(current);
        fold.add_to_group(holder_of(supers, t), p);
    }
    // The last group ends with the range; a piece boundary between groups makes this the same
    // close the sequential fold would do later.
    fold.close();
    return std::move(fold.out);
}

}  // namespace

// `lo` must not fall inside a group: the part before it would be replayed as a closed group and
// the rest opened again as a second one.
ContextField fold_range(std::span<const token::Token> tokens, const AxisFields& axes,
                        const supertoken::SuperContext& supers, WindowLengths lengths, size_t lo, size_t hi) {
    const size_t at[1] = {lo};
    return fold_from(tokens, axes, supers, lengths, lo, hi, resume_at(tokens, supers, at)[0]);
}

ContextField fold_windows_parallel_with(std::span<const token::Token> tokens, const AxisFields& axes,
                                        const supertoken::SuperContext& supers, WindowLengths lengths,
                                        size_t threads) {
    const size_t n = tokens.size();
    const size_t p = std::max<size_t>(threads, 1);
    const size_t m = supers.supertokens.size();
    if (m == 0 || p == 1) return fold_range(tokens, axes, supers, lengths, 0, n);
    // Cutting at most once per `per` supertokens keeps the pieces to four a thread: 100
    // supertokens on 2 threads give per = 13 and at most 8 pieces.
    const size_t per = std::max<size_t>(1, ceil_div(m, 4 * p));
    // h(s): the first token starting at or after supertoken s's start.
    auto h = [&](size_t s) {
        const uint64_t at = supers.supertokens[s].start;
        return static_cast<size_t>(std::partition_point(tokens.begin(), tokens.end(),
                                                        [&](const token::Token& t) { return t.start < at; }) -
                                   tokens.begin());
    };
    // A piece never starts inside a group: the significant token before its first one must
    // belong to another supertoken (or none).
    auto splits_a_group = [&](size_t lo) {
        // Steps over whitespace on both sides, as it does not end a group and would hide the
        // tokens that decide.
        size_t prev = lo;
        while (prev > 0 && !significant(tokens[prev - 1])) --prev;
        if (prev == 0 || lo >= n) return false;
        size_t next = lo;
        while (next < n && !significant(tokens[next])) ++next;
        if (next == n) return false;
        const auto a = holder_of(supers, prev - 1), b = holder_of(supers, next);
        return a && b && *a == *b;
    };
    std::vector<size_t> starts = {0};  // token index of each piece's start
    // `g` and `hg` are the supertoken and token index of the latest cut. Counting starts at the
    // first supertoken's token, while the first piece still begins at token 0.
    size_t g = 0, hg = h(0);
    for (size_t s = per; s < m; ++s) {
        if (s < g + per) continue;
        const size_t hs = h(s);
        // A cut needs at least 1,024 tokens since the last one. A refused supertoken leaves `g` as
        // it is, so the very next one is tried.
        if (hs - hg > 1023 && !splits_a_group(hs)) {
            starts.push_back(hs);
            g = s;
            hg = hs;
        }
    }
    if (starts.size() < 2) return fold_range(tokens, axes, supers, lengths, 0, n);

    const std::vector<Resume> resumes = resume_at(tokens, supers, starts);
    std::vector<ContextField> pieces(starts.size());
    vantrel::sched::par_iter::fill_indexed(
        plan::JobPlan::make(to_u32(pieces.size(), "the context pieces number at most four a core")),
        std::span<ContextField>(pieces), 1, [&](uint64_t first, std::span<ContextField> out) {
            for (size_t i = 0; i < out.size(); ++i) {
                const size_t k = static_cast<size_t>(first) + i;
                const size_t hi = k + 1 < starts.size() ? starts[k + 1] : n;
                out[i] = fold_from(tokens, axes, supers, lengths, starts[k], hi, resumes[k]);
            }
        });
    ContextField all;
    all.token_windows.reserve(n);
    for (ContextField& piece : pieces) {
        all.token_windows.insert(all.token_windows.end(), piece.token_windows.begin(), piece.token_windows.end());
        all.super_profiles.insert(all.super_profiles.end(), piece.super_profiles.begin(), piece.super_profiles.end());
        all.super_windows.insert(all.super_windows.end(), piece.super_windows.begin(), piece.super_windows.end());
    }
    return all;
}

ContextField fold_windows_parallel(std::span<const token::Token> tokens, const AxisFields& axes,
                                   const supertoken::SuperContext& supers, WindowLengths lengths) {
    return fold_windows_parallel_with(tokens, axes, supers, lengths, threads::pool_width());
}

std::vector<WindowProfile> token_readings(std::span<const token::Token> tokens, const AxisFields& axes) {
    const size_t n = tokens.size();
    std::vector<WindowProfile> out(n);
    if (n == 0) return out;
    const size_t min_leaf = threads::leaf_items(n, 1024);
    vantrel::sched::par_iter::fill_indexed(
        plan::JobPlan::make(to_u32(n, "a token index within the stored width")), std::span<WindowProfile>(out),
        min_leaf, [&](uint64_t first, std::span<WindowProfile> slice) {
            for (size_t i = 0; i < slice.size(); ++i) {
                const size_t t = static_cast<size_t>(first) + i;
                if (significant(tokens[t])) slice[i] = WindowProfile::of_token(t, tokens[t], axes);
            }
        });
    return out;
}

RelationContext relate(std::span<const token::Token> tokens, const AxisFields& axes,
                       std::span<const uint64_t> regime_boundaries, std::span<const echo::EchoFrame> echo_frames,
                       bool period_accepted, uint32_t period_lag) {
    RelationContext rc;
    const size_t n = tokens.size();
    rc.period_accepted = period_accepted ? 1 : 0;
    rc.period_lag = static_cast<uint16_t>(period_lag);
    rc.readings.resize(n);
    // UINT16_MAX marks a token without a phase: whitespace, or any token when there is no period.
    rc.phases.assign(n, UINT16_MAX);
    rc.keys.resize(n);
    if (n == 0) return rc;
    const std::vector<WindowProfile> prof = token_readings(tokens, axes);
    const uint32_t period = period_accepted ? period_lag : 0;

    std::vector<WindowProfile> stack, echo_total(n), phase_total(period);
    std::vector<uint32_t> link(n, UINT32_MAX);
    WindowProfile regime;
    size_t boundary = 0;
    while (boundary < regime_boundaries.size() && regime_boundaries[boundary] == 0) ++boundary;
    std::optional<size_t> prev;
    uint64_t u = 0;
    RelationReading last;
    auto next_significant = [&](size_t t) -> std::optional<size_t> {
        for (size_t v = t + 1; v < n; ++v)
            if (significant(tokens[v])) return v;
        return std::nullopt;
    };
    for (size_t t = 0; t < n; ++t) {
        const token::Token& tok = tokens[t];
        const uint64_t s = tok.start;
        // Popped before the reading is taken, so a closing bracket reads what surrounds the pair.
        // With an empty stack an unmatched one pops nothing.
        if (tok.kind.is(token::KindTag::Close) && !stack.empty()) stack.pop_back();
        if (!significant(tok)) {
            rc.readings[t] = last;
            continue;
        }
        RelationReading r;
        const std::string_view text = axes.text.substr(tok.start, tok.end - tok.start);
        if (tok.kind.is(token::KindTag::Punct) && (text == "=" || text == ":") && prev) {
            // In `x = 5` this links x to 5 when the sign is reached, so the link is in place
            // before any later x looks for it.
            if (const auto v = next_significant(t)) link[*prev] = static_cast<uint32_t>(*v);
        }
        while (boundary < regime_boundaries.size() && regime_boundaries[boundary] <= s) {
            regime = WindowProfile{};
            ++boundary;
        }
        // The reading is taken before the token is added, so it holds only what came earlier in
        // the regime.
        r.regime = regime;
        regime = WindowProfile::combine(regime, prof[t]);
        if (t < echo_frames.size() && echo_frames[t].gap_before != 0) {
            const uint64_t at = s - echo_frames[t].gap_before;
            const size_t v = static_cast<size_t>(
                std::partition_point(tokens.begin(), tokens.end(), [&](const token::Token& x) { return x.start < at; }) -
                tokens.begin());
            // A gap larger than `s` wraps `at` to a huge offset and is caught here, too.
            if (v >= t) fatal("an earlier occurrence lies before the token");
            // Each total extends the one at the earlier occurrence, so one combine covers the
            // whole chain: with occurrences at tokens 2, 7 and 9, token 7 gets the profile of 2,
            // and token 9 those of 2 and 7.
            echo_total[t] = WindowProfile::combine(echo_total[v], prof[v]);
            r.echo = echo_total[t];
            if (link[v] != UINT32_MAX) {
                if (link[v] >= n) fatal("a key's value lies within the tokens");
                rc.keys[t] = WindowProfile::combine(rc.keys[v], prof[link[v]]);
            } else {
                // An occurrence with no value passes its history on, so a plain use of a key does
                // not break the chain.
                rc.keys[t] = rc.keys[v];
            }
        }
        if (period > 0) {
            const uint32_t phase = static_cast<uint32_t>(u % period);
            rc.phases[t] = static_cast<uint16_t>(phase);
            // With period 3 the eighth significant token has u = 7 and phase 1, and reads the
            // total of those at u = 1 and 4.
            r.phase = phase_total[phase];
            phase_total[phase] = WindowProfile::combine(phase_total[phase], prof[t]);
        }
        // Read before an opening bracket pushes its own entry, so the bracket itself still reads
        // the outside.
        if (!stack.empty()) r.enclosing = stack.back();
        if (tok.kind.is(token::KindTag::Open)) {
            // A copy of the outer entry, extended by the word before the bracket: in f(g(x)) the
            // token x reads f and then g.
            WindowProfile top = stack.empty() ? WindowProfile{} : stack.back();
            if (prev && tokens[*prev].kind.is(token::KindTag::Word)) top = WindowProfile::combine(top, prof[*prev]);
            stack.push_back(top);
        }
        prev = t;
        ++u;
        rc.readings[t] = r;
        last = r;
    }
    return rc;
}

}  // namespace vesk::context
