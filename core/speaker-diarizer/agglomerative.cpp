#include "core/speaker-diarizer/agglomerative.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace ostrevane {

namespace {

inline size_t condensed_index(int64_t n, int64_t i, int64_t j) {
    if (i > j) std::swap(i, j);
    return static_cast<size_t>(n * i - i * (i + 1) / 2 + (j - i - 1));
}

}  // namespace

std::vector<double> condensed_distances(const double* rows, int32_t n, int32_t d) {
    if (n < 2) return {};
    std::vector<double> out(static_cast<size_t>(n) * (n - 1) / 2);
    for (int32_t i = 0; i < n; ++i) {
        const double* a = rows + static_cast<size_t>(i) * d;
        for (int32_t j = i + 1; j < n; ++j) {
            const double* b = rows + static_cast<size_t>(j) * d;
            double s = 0.0;
            for (int32_t k = 0; k < d; ++k) {
                const double diff = a[k] - b[k];
                s += diff * diff;
            }
            out[condensed_index(n, i, j)] = std::sqrt(s);
        }
    }
    return out;
}

MergeTable centroid_linkage(const std::vector<double>& condensed, int32_t n) {
    MergeTable merges;
    if (n < 2) return merges;
    if (condensed.size() != static_cast<size_t>(n) * (n - 1) / 2) {
        throw std::invalid_argument("centroid_linkage: distance count does not match the row count");
    }
    std::vector<double> dist = condensed;
    std::vector<int32_t> slot_id(n);
    for (int32_t i = 0; i < n; ++i) slot_id[i] = i;
    int32_t next_id = n;
    merges.reserve(n - 1);
    const double inf = std::numeric_limits<double>::infinity();
    auto size_of = [&](int32_t id) { return id < n ? 1.0 : merges[id - n][3]; };

    // Per live slot i, a lower bound of its distances to the live slots j > i;
    // when `exact`, it is the smallest of them and `nearest` the first slot
    // in scan order that has it (-1 when none is below infinity). A merge
    // leaves a row whose nearest slot went away or moved off with its old
    // distance as the bound; the row is scanned again only once that bound
    // comes first. Taking the first row with the smallest exact distance,
    // no bound before it, then picks the pair a scan of every remaining pair
    // would pick.
    std::vector<int32_t> nearest(n, -1);
    std::vector<double> bound(n, inf);
    std::vector<char> exact(n, 1);
    auto rescan = [&](int32_t i) {
        const double* row = dist.data() + condensed_index(n, i, i + 1);
        double best = inf;
        int32_t at = -1;
        for (int32_t j = i + 1; j < n; ++j) {
            if (slot_id[j] < 0) continue;
            const double v = row[j - i - 1];
            if (v < best) {
                best = v;
                at = j;
            }
        }
        nearest[i] = at;
        bound[i] = best;
        exact[i] = 1;
    };
    for (int32_t i = 0; i < n - 1; ++i) rescan(i);

    for (int32_t s = 0; s < n - 1; ++s) {
        int32_t a = -1;
        for (;;) {
            double best = inf;
            a = -1;
            for (int32_t i = 0; i < n - 1; ++i) {
                if (slot_id[i] >= 0 && bound[i] < best) {
                    best = bound[i];
                    a = i;
                }
            }
            if (a < 0 || exact[a]) break;
            rescan(a);
        }
        // No bound below infinity: every remaining row's bound is exact at
        // infinity only after a scan, so scan the stale ones.
        if (a < 0) {
            for (int32_t i = 0; i < n - 1; ++i)
                if (slot_id[i] >= 0 && !exact[i]) rescan(i);
            for (int32_t i = 0; i < n - 1 && a < 0; ++i)
                if (slot_id[i] >= 0 && bound[i] < inf) a = i;
            if (a >= 0) {
                for (int32_t i = a + 1; i < n - 1; ++i)
                    if (slot_id[i] >= 0 && bound[i] < bound[a]) a = i;
            }
        }
        int32_t b;
        if (a >= 0) {
            b = nearest[a];
        } else {
            // every remaining distance is infinite or NaN: join the first two live slots
            a = 0;
            while (slot_id[a] < 0) ++a;
            b = a + 1;
            while (slot_id[b] < 0) ++b;
        }
        const int32_t id_a = slot_id[a];
        const int32_t id_b = slot_id[b];
        const double size_a = size_of(id_a);
        const double size_b = size_of(id_b);
        const double dab = dist[condensed_index(n, a, b)];
        merges.push_back({static_cast<double>(std::min(id_a, id_b)), static_cast<double>(std::max(id_a, id_b)), dab,
                          size_a + size_b});
        slot_id[a] = -1;
        slot_id[b] = next_id;
        const double total = size_a + size_b;
        for (int32_t k = 0; k < n; ++k) {
            if (k == b || slot_id[k] < 0) continue;
            const double dka = dist[condensed_index(n, k, a)];
            const double dkb = dist[condensed_index(n, k, b)];
            const double e = (size_a * dka * dka + size_b * dkb * dkb - size_a * size_b * dab * dab / total) / total;
            const double v = (e < 0.0 || total <= 0.0) ? 0.0 : std::sqrt(e);
            dist[condensed_index(n, k, b)] = v;
            if (k > b) continue;
            // Every other distance of row k is unchanged and at least its bound.
            if (v < bound[k]) {
                nearest[k] = b;
                bound[k] = v;
                exact[k] = 1;
            } else if (exact[k] && nearest[k] == b && v == bound[k]) {
                // still the first slot at the row's smallest distance
            } else if (exact[k] && (nearest[k] == a || nearest[k] == b)) {
                exact[k] = 0;
            }
        }
        rescan(b);
        ++next_id;
    }
    return merges;
}

namespace {

// Depth-first walk from the root with an explicit stack and a mark per id:
// at_top(i) each time merge id i is on top, before its unvisited merge
// children (left first) are pushed; done(i, left, right) once they are finished.
template <class AtTop, class Done>
void walk_merges(const MergeTable& merges, int32_t n, AtTop at_top, Done done) {
    std::vector<char> visited(2 * static_cast<size_t>(n) - 1, 0);
    std::vector<int32_t> stack{2 * n - 2};
    while (!stack.empty()) {
        const int32_t i = stack.back();
        const auto& row = merges[i - n];
        const int32_t l = static_cast<int32_t>(row[0]);
        const int32_t r = static_cast<int32_t>(row[1]);
        at_top(i);
        if (l >= n && !visited[l]) {
            visited[l] = 1;
            stack.push_back(l);
            continue;
        }
        if (r >= n && !visited[r]) {
            visited[r] = 1;
            stack.push_back(r);
            continue;
        }
        done(i, l, r);
        stack.pop_back();
    }
}

}  // namespace

std::vector<double> max_merge_distances(const MergeTable& merges, int32_t n) {
    std::vector<double> M(merges.size(), 0.0);
    if (n < 2 || merges.size() != static_cast<size_t>(n - 1)) return M;
    walk_merges(merges, n, [](int32_t) {}, [&](int32_t i, int32_t l, int32_t r) {
        double m = merges[i - n][2];
        if (l >= n) m = std::max(m, M[l - n]);
        if (r >= n) m = std::max(m, M[r - n]);
        M[i - n] = m;
    });
    return M;
}

std::vector<int32_t> assign_flat_clusters(const MergeTable& merges, const std::vector<double>& max_dist, int32_t n,
                                          double threshold) {
    if (n <= 0) return {};
    if (n == 1) return {1};
    std::vector<int32_t> labels(n, 0);
    int32_t root = -1;
    int32_t c = 0;
    walk_merges(
        merges, n,
        [&](int32_t i) {
            if (root < 0 && max_dist[i - n] <= threshold) {
                root = i;
                ++c;
            }
        },
        [&](int32_t i, int32_t l, int32_t r) {
            if (l < n) {
                if (root < 0) ++c;
                labels[l] = c;
            }
            if (r < n) {
                if (root < 0) ++c;
                labels[r] = c;
            }
            if (root == i) root = -1;
        });
    return labels;
}

std::vector<int32_t> flat_clusters(const MergeTable& merges, int32_t n, double threshold) {
    if (n <= 1) return n == 1 ? std::vector<int32_t>{1} : std::vector<int32_t>{};
    if (merges.size() != static_cast<size_t>(n - 1)) {
        throw std::invalid_argument("flat_clusters: merge count does not match the row count");
    }
    for (size_t s = 0; s < merges.size(); ++s) {
        const double l = merges[s][0];
        const double r = merges[s][1];
        if (!(l >= 0 && r >= 0 && l < n + static_cast<double>(s) && r < n + static_cast<double>(s))) {
            throw std::invalid_argument("flat_clusters: merge " + std::to_string(s) + " joins an unknown cluster");
        }
    }
    return assign_flat_clusters(merges, max_merge_distances(merges, n), n, threshold);
}

std::vector<int32_t> dense_labels(const std::vector<int32_t>& labels) {
    std::vector<int32_t> shifted(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) shifted[i] = labels[i] - 1;
    std::vector<int32_t> distinct = shifted;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (int32_t& v : shifted) {
        v = static_cast<int32_t>(std::lower_bound(distinct.begin(), distinct.end(), v) - distinct.begin());
    }
    return shifted;
}

}  // namespace ostrevane
