// The near merge, last step before finishing: two shapes that differ only in literal tokens one
// of them lacks become one shape with those tokens optional, when the build still finishes with
// the merge in place. Then the build itself, from the request to the records.
#include <algorithm>
#include <iterator>

#include "base/interrupt.h"
#include "base/panic.h"
#include "infer/build_finish.h"

namespace vesk::infer::build {

namespace {

bool elements_match(const Elem& a, const std::optional<std::string>& la, const Elem& b,
                    const std::optional<std::string>& lb) {
    if (!(a == b)) return false;
    if (!std::holds_alternative<Elem::Kind>(a.elem)) return true;
    if (la.has_value() != lb.has_value()) return false;
    return !la || fold_eq(*la, *lb);
}

// The merged forming of a and b along pairs (index in a, index in b).
Forming merged_near(const Forming& a, const Forming& b, const Alignment& pairs,
                    std::map<size_t, std::vector<std::string>> parts) {
    Forming out;
    for (const auto& [ia, ib] : pairs) {
        if (ia) out.elems.push_back(a.elems.at(*ia));
        else if (ib) out.elems.push_back(b.elems.at(*ib));
        else fatal("internal error: entered unreachable code: every merged element stands in one shape at least");
    }
    auto add_lines = [&](const Forming& from, bool is_a) {
        for (const auto& [li, ranges] : from.lines) {
            interrupt::poll();
            std::vector<Range> mine;
            mine.reserve(pairs.size());
            for (const auto& [ia, ib] : pairs) {
                const std::optional<size_t>& own = is_a ? ia : ib;
                if (own) {
                    mine.push_back(ranges.at(*own));
                } else {
                    const size_t at = mine.empty() ? 0 : mine.back().end;
                    mine.push_back(Range{at, at});
                }
            }
            out.lines.emplace_back(li, std::move(mine));
        }
    };
    add_lines(a, true);
    add_lines(b, false);
    out.reach = merge_reach(a.reach, b.reach);
    out.parts = std::move(parts);
    return out;
}

bool mergeable(const Forming& f) {
    if (!f.spans.empty()) return false;
    return std::none_of(f.elems.begin(), f.elems.end(),
                        [](const Elem& e) { return std::holds_alternative<Elem::Repeat>(e.elem); });
}

}  // namespace

std::optional<Alignment> aligned_skipping(const Forming& longer, std::span<const std::optional<std::string>> ll,
                                          const Forming& shorter, std::span<const std::optional<std::string>> sl) {
    const size_t n = longer.elems.size(), m = shorter.elems.size();
    if (n <= m) return std::nullopt;
    auto skippable = [&](size_t i) { return std::holds_alternative<Elem::Kind>(longer.elems[i].elem) && ll[i].has_value(); };
    auto matches = [&](size_t i, size_t j) { return elements_match(longer.elems[i], ll[i], shorter.elems[j], sl[j]); };
    // table[i][j]: the rest of the longer from i can be matched to the rest of the shorter from j.
    const size_t cols = m + 1;
    std::vector<uint8_t> table((n + 1) * cols, 0);
    auto at = [&](size_t i, size_t j) -> uint8_t& { return table[i * cols + j]; };
    at(n, m) = 1;
    for (size_t i = n; i-- > 0;)
        for (size_t j = m + 1; j-- > 0;)
            at(i, j) = (skippable(i) && at(i + 1, j)) || (j < m && matches(i, j) && at(i + 1, j + 1));
    if (!at(0, 0)) return std::nullopt;
    Alignment out;
    out.reserve(n);
    size_t j = 0;
    for (size_t i = 0; i < n; ++i) {
        if (j < m && matches(i, j) && at(i + 1, j + 1)) out.emplace_back(i, j++);
        else out.emplace_back(i, std::nullopt);
    }
    return out;
}

std::vector<Forming> merge_near(const Request& request, std::span<const Line> lines, std::span<const std::string> names,
                                std::span<const Given> givens, std::vector<Forming> formings) {
    for (size_t a = 0; a < formings.size(); ++a) {
        for (size_t b = a + 1; b < formings.size();) {
            const Forming& fa = formings[a];
            const Forming& fb = formings[b];
            if (!mergeable(fa) || !mergeable(fb)) {
                ++b;
                continue;
            }
            const auto la = literals(lines, fa), lb = literals(lines, fb);
            std::optional<Alignment> pairs = aligned_skipping(fa, la, fb, lb);
            if (!pairs) {
                pairs = aligned_skipping(fb, lb, fa, la);
                if (pairs)
                    for (auto& p : *pairs) std::swap(p.first, p.second);
            }
            auto parts = pairs ? meet_parts(fa.parts, fb.parts) : std::nullopt;
            if (!parts) {
                ++b;
                continue;
            }
            std::vector<Forming> trial = formings;
            trial[a] = merged_near(fa, fb, *pairs, std::move(*parts));
            remove_forming(trial, b, a);
            if (finish(request, lines, names, givens, trial).is_err()) {
                ++b;
                continue;
            }
            formings = std::move(trial);
        }
    }
    return formings;
}

Result<Built, BuildError> build(const Request& request) {
    auto formed = form(request);
    if (formed.is_err()) return err(std::move(formed).error());
    Formed& f = *formed;
    f.formings = merge_near(request, f.lines, f.names, f.givens, std::move(f.formings));
    auto finished = finish(request, f.lines, f.names, f.givens, f.formings);
    if (finished.is_err()) return err(std::move(finished).error());
    Built built = std::move(finished->built);

    // The marked lines and the examples are read as two texts: a record open at the last marked
    // line does not run on into the first example.
    std::vector<size_t> marked(request.marked.size());
    for (size_t i = 0; i < marked.size(); ++i) marked[i] = i;
    built.records = records_of(built.fields, built.rows, marked, finished->parts);
    std::vector<Record> more = records_of(built.fields, built.rows, f.examples, finished->parts);
    built.records.insert(built.records.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return built;
}

}  // namespace vesk::infer::build
