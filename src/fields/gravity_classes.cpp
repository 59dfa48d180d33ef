// Type classes: types whose over- and under-represented pairings look alike are embedded in
// eight dimensions (subspace iteration on the symmetric association matrix) and grouped by
// weighted k-means from a deterministic farthest-point seeding. Nothing is random: the same
// text always gives the same classes.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "base/panic.h"
#include "fields/gravity.h"

namespace vesk::gravity {

namespace {

constexpr size_t DIMS = 8;
constexpr size_t CENTRES = 16;
using Point = std::array<double, DIMS>;

// Maps a double to an integer that sorts the same way but leaves no pair undecided. Flipping the
// lower bits of a negative number makes larger magnitudes sort lower, so -0.0 becomes -1, just
// under +0.0 at 0, and a NaN gets a fixed place too.
int64_t total_order_key(double d) {
    const int64_t bits = std::bit_cast<int64_t>(d);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

double distance_sq(const Point& a, const Point& b) {
    double s = 0;
    for (size_t k = 0; k < DIMS; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
    return s;
}

// Gram-Schmidt in place: each vector loses its share along the earlier ones, then is scaled to
// unit length. Order matters, since vector 0 keeps its direction and later ones give way. A vector
// reduced to exactly zero stays zero instead of being divided by its norm.
void orthonormalise(std::vector<std::vector<double>>& v) {
    for (size_t k = 0; k < v.size(); ++k) {
        for (size_t j = 0; j < k; ++j) {
            double dot = 0;
            for (size_t i = 0; i < v[k].size(); ++i) dot += v[k][i] * v[j][i];
            for (size_t i = 0; i < v[k].size(); ++i) v[k][i] -= dot * v[j][i];
        }
        double sq = 0;
        for (double x : v[k]) sq += x * x;
        if (sq > 0) {
            const double norm = std::sqrt(sq);
            for (double& x : v[k]) x /= norm;
        }
    }
}

std::vector<double> times(const std::vector<double>& s, const std::vector<double>& v) {
    const size_t k = v.size();
    std::vector<double> out(k, 0.0);
    for (size_t i = 0; i < k; ++i) {
        double sum = 0;
        for (size_t j = 0; j < k; ++j) sum += s[i * k + j] * v[j];
        out[i] = sum;
    }
    return out;
}

// The position (in the marked list) of the largest value, the latest among equals.
size_t latest_largest(const std::vector<double>& values) {
    // The `>=` lets a later equal value win; when every value is equal, the last position is
    // returned.
    size_t best = 0;
    for (size_t i = 1; i < values.size(); ++i)
        if (total_order_key(values[i]) >= total_order_key(values[best])) best = i;
    return best;
}

}  // namespace

std::vector<uint16_t> type_classes(const Field& f) {
    const uint64_t t = f.type_count;
    std::vector<uint16_t> classes(t, NO_CLASS);
    // 1. Outlying pairs mark their types and add their log ratio to the association.
    std::vector<double> assoc(t * t, 0.0);
    std::vector<uint8_t> marked(t, 0);
    for (uint64_t d = 1; d <= f.lags; ++d) {
        if (f.pairs[d - 1] == 0) continue;
        const double pairs = static_cast<double>(f.pairs[d - 1]);
        for (uint64_t a = 0; a < t; ++a) {
            const double before = f.before[(d - 1) * t + a];
            if (before == 0) continue;
            for (uint64_t b = 0; b < t; ++b) {
                // The count expected if both sides were independent: 50 pairs starting with a, 40
                // ending with b and 200 in all give e = 10. Seen 30 times, the pair lies 20 / √10
                // ≈ 6.3 off and adds ln(31 / 11) ≈ 1.04; seen 20 times, it lies only 3.2 off and
                // is ignored.
                const double e = before * static_cast<double>(f.after[(d - 1) * t + b]) / pairs;
                if (!(e >= 5)) continue;
                const double o = f.counts[f.at(d, a, b)];
                if (std::fabs(o - e) / std::sqrt(e) > 4) {
                    // Adding 1 to both counts keeps the logarithm finite when an expected pair
                    // does not occur. Rarer than expected gives a negative term, and the lags add
                    // up in one cell.
                    assoc[a * t + b] += std::log((o + 1) / (e + 1));
                    marked[a] = marked[b] = 1;
                }
            }
        }
    }
    std::vector<uint32_t> list;
    for (uint64_t a = 0; a < t; ++a)
        if (marked[a]) list.push_back(static_cast<uint32_t>(a));
    const size_t k = list.size();
    // With fewer marked types than centres, every type stays at NO_CLASS. The steps below can
    // therefore rely on a list of at least 16.
    if (k < CENTRES) return classes;

    // 3. The symmetric association of the marked types, over the grain's lag span.
    std::vector<double> s(k * k);
    for (size_t i = 0; i < k; ++i)
        for (size_t j = 0; j < k; ++j)
            s[i * k + j] = (assoc[list[i] * t + list[j]] + assoc[list[j] * t + list[i]]) / (2.0 * static_cast<double>(f.span));

    // 4-7. Eight leading directions by subspace iteration from fixed start vectors.
    std::vector<std::vector<double>> v(DIMS, std::vector<double>(k));
    for (uint64_t dim = 0; dim < DIMS; ++dim)
        for (uint64_t i = 0; i < k; ++i) v[dim][i] = static_cast<double>((7919 * i + 104729 * dim) % 1000) / 1000.0 - 0.5;
    orthonormalise(v);
    // Each product pulls the vectors towards the directions whose eigenvalues are largest in
    // magnitude. Orthonormalising after every pass stops them from all falling onto the strongest
    // one and keeps their lengths in range.
    for (int pass = 0; pass < 300; ++pass) {
        for (auto& vec : v) vec = times(s, vec);
        orthonormalise(v);
    }
    std::array<double, DIMS> lambda{};
    for (size_t dim = 0; dim < DIMS; ++dim) {
        const std::vector<double> sv = times(s, v[dim]);
        for (size_t i = 0; i < k; ++i) lambda[dim] += v[dim][i] * sv[i];
    }
    std::vector<Point> profile(k);
    std::vector<double> weight(k);
    for (size_t i = 0; i < k; ++i) {
        // The absolute value lets a direction with a negative eigenvalue count by its strength;
        // the signed value would have no real square root.
        for (size_t dim = 0; dim < DIMS; ++dim) profile[i][dim] = std::sqrt(std::fabs(lambda[dim])) * v[dim][i];
        // The weight is the number of lag 1 pairs that the type begins, read from the first row of
        // `before`.
        weight[i] = f.lags > 0 ? static_cast<double>(f.before[list[i]]) : 0.0;
    }

    // 10. Weighted farthest-point seeding.
    if (k == 0) fatal("points to cluster");
    std::vector<Point> centres;
    centres.push_back(profile[latest_largest(weight)]);
    std::vector<double> score(k);
    // Each round adds the point with the largest weight times squared distance to its nearest
    // centre. Points already chosen score 0, so if there are fewer than 16 distinct profiles the
    // remaining centres repeat existing ones.
    while (centres.size() < CENTRES) {
        for (size_t i = 0; i < k; ++i) {
            double nearest = distance_sq(profile[i], centres[0]);
            for (size_t c = 1; c < centres.size(); ++c) {
                const double dsq = distance_sq(profile[i], centres[c]);
                if (total_order_key(dsq) < total_order_key(nearest)) nearest = dsq;
            }
            score[i] = weight[i] * nearest;
        }
        centres.push_back(profile[latest_largest(score)]);
    }

    // 11. Weighted k-means, at most 100 iterations.
    std::vector<uint16_t> label(k, 0);
    // Labels start at 0 and the loop ends after a round that changes none, or after round r = 99.
    // Ties go to the lowest centre, because only a strictly smaller distance replaces the best.
    for (int r = 0;; ++r) {
        bool changed = false;
        for (size_t i = 0; i < k; ++i) {
            size_t best = 0;
            double best_d = distance_sq(profile[i], centres[0]);
            for (size_t c = 1; c < CENTRES; ++c) {
                const double dsq = distance_sq(profile[i], centres[c]);
                if (total_order_key(dsq) < total_order_key(best_d)) best = c, best_d = dsq;
            }
            if (best > UINT16_MAX) fatal("a class count that fits a u16");
            changed |= label[i] != best;
            label[i] = static_cast<uint16_t>(best);
        }
        std::array<Point, CENTRES> sum{};
        std::array<double, CENTRES> wsum{};
        for (size_t i = 0; i < k; ++i) {
            for (size_t dim = 0; dim < DIMS; ++dim) sum[label[i]][dim] += weight[i] * profile[i][dim];
            wsum[label[i]] += weight[i];
        }
        for (size_t c = 0; c < CENTRES; ++c) {
            // A centre that drew no weight stays where it was, which avoids a division by zero.
            if (!(wsum[c] > 0)) continue;
            for (size_t dim = 0; dim < DIMS; ++dim) centres[c][dim] = sum[c][dim] / wsum[c];
        }
        if (!changed || r >= 99) break;
    }
    // Positions in the marked list are turned back into compact type ids.
    for (size_t i = 0; i < k; ++i) classes[list[i]] = label[i];
    return classes;
}

}  // namespace vesk::gravity
