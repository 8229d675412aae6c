#pragma once

// PLDA parameters of the speaker clustering and the two transforms that map
// raw speaker embeddings into the PLDA space: the x-vector transform (centre,
// length-normalise, LDA projection, centre, length-normalise) and the PLDA
// projection onto generalized eigenvectors ordered by decreasing variance
// phi. Double precision throughout; matrices are Eigen's column-major ones.

#include <Eigen/Dense>

#include <cstdint>

namespace ostrevane {

struct PldaModel {
    int32_t lda_dimension = 128;    // PLDA dimensions kept
    Eigen::VectorXd embedding_mean; // subtracted from raw embeddings
    Eigen::VectorXd lda_mean;       // subtracted after the LDA projection
    Eigen::MatrixXd lda_matrix;     // input dimension x output dimension
    Eigen::VectorXd plda_mean;      // subtracted before the PLDA projection
    Eigen::MatrixXd plda_transform; // row i: eigenvector of the i-th largest eigenvalue
    Eigen::VectorXd phi;            // eigenvalues, largest first; min(lda_dimension, n) of them
};

// Fills the model from parameter arrays: lda_matrix column by column
// (element (i, j) at j * rows + i), plda_transform row by row. Eigenvector
// signs follow the built-in sign reference when the transform is the
// built-in one (recognised by its sum and norm). Throws std::invalid_argument
// for inconsistent lengths and std::runtime_error "generalized eigen
// decomposition failed in vbx_setup".
void vbx_setup(PldaModel& model, const double* embedding_mean, int32_t embedding_mean_len, const float* lda_mean,
               int32_t lda_mean_len, const float* lda_matrix, int32_t lda_rows, int32_t lda_cols,
               const double* plda_mean, int32_t plda_mean_len, const double* plda_transform, int32_t plda_n,
               const double* plda_psi, int32_t plda_psi_len, int32_t lda_dimension);
// vbx_setup with the arrays compiled into the library.
void vbx_setup_builtin(PldaModel& model, int32_t lda_dimension);

// Negates column j of V when V(0, j) * sign_reference[j] < 0, only when V is
// 128 x 128 and transform_t (the transposed PLDA transform) has the built-in
// transform's sum and norm to within 1e-6.
void fix_eigenvector_signs(const Eigen::MatrixXd& transform_t, Eigen::MatrixXd& V);

// One embedding per row (T x embedding dimension) to T x LDA columns. Throws
// "embedding dimension mismatch for xvec_tf".
Eigen::MatrixXd xvec_tf(const PldaModel& model, const Eigen::MatrixXd& X);
// T x n to T x min(d, n) PLDA features.
Eigen::MatrixXd plda_tf(const PldaModel& model, const Eigen::MatrixXd& Y, int32_t d);
// plda_tf(xvec_tf(X)) with the model's own lda_dimension.
Eigen::MatrixXd plda_features(const PldaModel& model, const Eigen::MatrixXd& X);

// Divides each row by its length when that exceeds 1e-12.
void l2_normalize_rows(Eigen::MatrixXd& M);

}  // namespace ostrevane
