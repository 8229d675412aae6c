/*
 * Builds the PLDA model from plain arrays and applies it to embeddings. vbx_setup turns the
 * transform and psi into two covariance-like matrices, solves their generalized eigenproblem and
 * stores the eigenvectors by falling eigenvalue. plda_features then chains xvec_tf and plda_tf,
 * which read the model without changing it, so a setup must have succeeded first. The order of the
 * stored rows matters to both halves: plda_tf shortens its output by keeping the leading columns.
 */
#include "core/speaker-diarizer/plda.h"

#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/speaker-diarizer/plda-builtin.h"

namespace ostrevane {

namespace {

void require(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(std::string("vbx_setup: ") + what);
}

}  // namespace

// Checks all arguments before touching the model, so std::invalid_argument leaves it as it was. A
// failed decomposition comes after the means and the LDA matrix have been written, so the model is
// then only partly updated.
void vbx_setup(PldaModel& model, const double* embedding_mean, int32_t embedding_mean_len, const float* lda_mean,
               int32_t lda_mean_len, const float* lda_matrix, int32_t lda_rows, int32_t lda_cols,
               const double* plda_mean, int32_t plda_mean_len, const double* plda_transform, int32_t plda_n,
               const double* plda_psi, int32_t plda_psi_len, int32_t lda_dimension) {
    require(embedding_mean_len > 0 && lda_rows == embedding_mean_len,
            "the LDA matrix rows do not match the embedding mean");
    require(lda_cols > 0 && lda_mean_len == lda_cols, "the LDA mean does not match the LDA matrix columns");
    require(plda_n > 0 && plda_mean_len == plda_n && plda_psi_len == plda_n,
            "the PLDA mean, transform and psi differ in size");
    require(embedding_mean && lda_mean && lda_matrix && plda_mean && plda_transform && plda_psi,
            "a parameter array is missing");

    model.lda_dimension = lda_dimension;
    model.embedding_mean = Eigen::Map<const Eigen::VectorXd>(embedding_mean, embedding_mean_len);
    model.lda_mean = Eigen::Map<const Eigen::VectorXf>(lda_mean, lda_mean_len).cast<double>();
    model.lda_matrix = Eigen::Map<const Eigen::MatrixXf>(lda_matrix, lda_rows, lda_cols).cast<double>();
    model.plda_mean = Eigen::Map<const Eigen::VectorXd>(plda_mean, plda_mean_len);

    using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const Eigen::MatrixXd T = Eigen::Map<const RowMajor>(plda_transform, plda_n, plda_n);
    const Eigen::Map<const Eigen::VectorXd> psi(plda_psi, plda_psi_len);

    // With D = diag(psi), W = (T'T)^-1 and B = (T' D^-1 T)^-1, so for an invertible T the
    // eigenvalues of B v = lambda W v are the psi values. In one dimension, T = 2 and psi = 3 give
    // W = 0.25, B = 0.75 and lambda = 3.
    const Eigen::MatrixXd W = (T.transpose() * T).partialPivLu().inverse();
    Eigen::MatrixXd P = T.transpose();
    // Scaling column j of T' by 1 / psi[j] forms T' D^-1 without a diagonal matrix. The floor
    // keeps a zero or negative psi from dividing by zero or flipping a sign.
    for (int32_t j = 0; j < plda_n; ++j) P.col(j) /= std::max(psi[j], 1e-12);
    const Eigen::MatrixXd B = (P * T).partialPivLu().inverse();

    Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> solver(B, W,
                                                                     Eigen::ComputeEigenvectors | Eigen::Ax_lBx);
    if (solver.info() != Eigen::Success) {
        throw std::runtime_error("generalized eigen decomposition failed in vbx_setup");
    }
    Eigen::MatrixXd V = solver.eigenvectors();
    const Eigen::VectorXd& lambda = solver.eigenvalues();
    // partialPivLu does not report a singular matrix, so a bad inverse can show up here as
    // infinities or NaNs.
    if (!V.allFinite() || !lambda.allFinite()) {
        throw std::runtime_error("generalized eigen decomposition failed in vbx_setup");
    }
    // Must come before the reversal below, because the sign reference is indexed by the solver's
    // ascending column order.
    fix_eigenvector_signs(T.transpose(), V);

    const int32_t n = static_cast<int32_t>(lambda.size());
    const int32_t k = std::max(0, std::min(lda_dimension, n));
    model.phi.resize(k);
    // Eigen returns eigenvalues in increasing order, so both loops read from the end: 1, 4, 9 with
    // k = 2 gives phi = 9, 4. The transform keeps all n rows, and its row i belongs to phi[i].
    for (int32_t i = 0; i < k; ++i) model.phi[i] = lambda[n - 1 - i];
    model.plda_transform.resize(n, n);
    for (int32_t i = 0; i < n; ++i) model.plda_transform.row(i) = V.col(n - 1 - i).transpose();
}

void vbx_setup_builtin(PldaModel& model, int32_t lda_dimension) {
    using namespace plda_builtin;
    vbx_setup(model, kEmbeddingMean, kEmbeddingDim, kLdaMean, kLdaDim, kLdaMatrix, kEmbeddingDim, kLdaDim, kPldaMean,
              kLdaDim, kPldaTransform, kLdaDim, kPldaPsi, kLdaDim, lda_dimension);
}

void fix_eigenvector_signs(const Eigen::MatrixXd& transform_t, Eigen::MatrixXd& V) {
    using namespace plda_builtin;
    if (V.rows() != kLdaDim || V.cols() != kLdaDim) return;
    if (std::abs(transform_t.sum() - kTransformSum) > 1e-6) return;
    if (std::abs(transform_t.norm() - kTransformNorm) > 1e-6) return;
    for (int32_t j = 0; j < kLdaDim; ++j) {
        // An eigenvector is determined only up to its sign, so negating a column keeps it a
        // solution while making the features' signs repeatable. A zero product leaves the column
        // alone.
        if (V(0, j) * kSignReference[j] < 0.0) V.col(j) = -V.col(j);
    }
}

void l2_normalize_rows(Eigen::MatrixXd& M) {
    for (Eigen::Index r = 0; r < M.rows(); ++r) {
        const double s = M.row(r).norm();
        if (s > 1e-12) M.row(r) /= s;
    }
}

Eigen::MatrixXd xvec_tf(const PldaModel& model, const Eigen::MatrixXd& X) {
    if (X.cols() != model.embedding_mean.size()) {
        throw std::runtime_error("embedding dimension mismatch for xvec_tf");
    }
    Eigen::MatrixXd Y = X.rowwise() - model.embedding_mean.transpose();
    l2_normalize_rows(Y);
    // Gives each normalised row the length sqrt(dimension), 16 for 256 inputs. Rows too short to
    // normalise are scaled all the same.
    Y *= std::sqrt(static_cast<double>(model.lda_matrix.rows()));
    Eigen::MatrixXd Z = Y * model.lda_matrix;
    Z.rowwise() -= model.lda_mean.transpose();
    l2_normalize_rows(Z);
    Z *= std::sqrt(static_cast<double>(model.lda_matrix.cols()));
    return Z;
}

Eigen::MatrixXd plda_tf(const PldaModel& model, const Eigen::MatrixXd& Y, int32_t d) {
    const Eigen::Index n = model.plda_mean.size();
    if (Y.cols() != n) {
        throw std::runtime_error("PLDA feature dimension mismatch for plda_tf");
    }
    const Eigen::MatrixXd centred = Y.rowwise() - model.plda_mean.transpose();
    Eigen::MatrixXd F = centred * model.plda_transform.transpose();
    if (d < n) {
        // Column i of F is the projection onto the i-th largest eigenvalue's vector, so the cut
        // drops the smallest ones. A negative d gives zero columns.
        const Eigen::MatrixXd kept = F.leftCols(std::max<Eigen::Index>(d, 0));
        return kept;
    }
    return F;
}

Eigen::MatrixXd plda_features(const PldaModel& model, const Eigen::MatrixXd& X) {
    return plda_tf(model, xvec_tf(model, X), model.lda_dimension);
}

}  // namespace ostrevane
