/*
 * Loads named numeric tables from a text file whose path is a build-time macro, and hands them to
 * the tests as vectors or Eigen matrices. The file is read once, on first lookup, and the parsed
 * map is shared by later lookups in the same process. A missing table is reported as a test
 * failure, not an exception.
 */
#pragma once

// The reference tables that tests/make_reference.py computes with numpy and
// scipy at build time, and a comparison within a tolerance.

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace diar_test {

// Values are stored row by row. A table with one dimension counts as a single column, and one
// without a shape has no rows.
struct Table {
    std::vector<size_t> shape;
    std::vector<double> values;

    size_t rows() const { return shape.empty() ? 0 : shape[0]; }
    size_t cols() const { return shape.size() < 2 ? 1 : shape[1]; }
    std::vector<float> floats() const { return std::vector<float>(values.begin(), values.end()); }
    std::vector<int32_t> ints() const {
        std::vector<int32_t> out;
        // Rounding comes before the cast, which would otherwise turn 2.9999999 into 2.
        for (double v : values) out.push_back(static_cast<int32_t>(std::lround(v)));
        return out;
    }
};

inline const std::map<std::string, Table>& tables() {
    static const std::map<std::string, Table> all = [] {
        std::map<std::string, Table> out;
        std::ifstream in(OSTREVANE_DIARIZATION_REFERENCE);
        std::string header;
        std::string body;
        // A table takes two lines: the name with its dimensions, then the values. An unreadable
        // file gives an empty map, so the failure shows up at the first lookup.
        while (std::getline(in, header) && std::getline(in, body)) {
            std::istringstream h(header);
            std::string name;
            h >> name;
            Table t;
            size_t d = 0;
            while (h >> d) t.shape.push_back(d);
            std::istringstream b(body);
            double v = 0.0;
            while (b >> v) t.values.push_back(v);
            out[name] = std::move(t);
        }
        return out;
    }();
    return all;
}

inline const Table& table(const std::string& name) {
    // The failure does not stop the caller, so it needs a valid object to refer to; a static one
    // outlives the call.
    static const Table empty;
    auto it = tables().find(name);
    if (it == tables().end()) {
        ADD_FAILURE() << "no reference table " << name << " in " << OSTREVANE_DIARIZATION_REFERENCE;
        return empty;
    }
    return it->second;
}

inline Eigen::MatrixXd matrix_of(const Table& t) {
    Eigen::MatrixXd m(t.rows(), t.cols());
    for (size_t r = 0; r < t.rows(); ++r) {
        for (size_t c = 0; c < t.cols(); ++c) m(r, c) = t.values[r * t.cols() + c];
    }
    return m;
}

inline std::vector<double> row_major(const Eigen::MatrixXd& m) {
    std::vector<double> out;
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
        for (Eigen::Index c = 0; c < m.cols(); ++c) out.push_back(m(r, c));
    }
    return out;
}

inline bool has_table(const std::string& name) { return tables().count(name) != 0; }

// |a - e| <= abs_tol + rel_tol * |e| for every element; reports the first few misses.
template <class A>
void expect_close(const A& actual, const std::vector<double>& expected, double abs_tol, double rel_tol,
                  const std::string& what) {
    // A size mismatch returns from this function alone, before any element is read out of range;
    // the calling test goes on.
    ASSERT_EQ(static_cast<size_t>(actual.size()), expected.size()) << what;
    int misses = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const double a = static_cast<double>(actual[i]);
        const double e = expected[i];
        // The negated form also counts NaN as a miss, because every comparison with NaN is false.
        if (!(std::abs(a - e) <= abs_tol + rel_tol * std::abs(e))) {
            if (++misses <= 5) ADD_FAILURE() << what << "[" << i << "]: " << a << " vs reference " << e;
        }
    }
    EXPECT_EQ(misses, 0) << what;
}

}  // namespace diar_test
