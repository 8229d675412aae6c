/*
 * Checks how the PLDA model is set up from its mean, LDA and transform arrays, and how embeddings
 * are then mapped to features. The built-in model is compared with reference tables, and small or
 * scaled models show what happens with a transform that is not recognised. An eigenvector may
 * point either way, so the tests separate the fixed orientation of the built-in model from the
 * solver's free choice elsewhere.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/speaker-diarizer/plda-builtin.h"
#include "core/speaker-diarizer/plda.h"
#include "core/speaker-diarizer/tests/reference_tables.h"

using namespace ostrevane;
using diar_test::expect_close;
using diar_test::matrix_of;
using diar_test::row_major;
using diar_test::table;

namespace {

PldaModel builtin(int32_t dims = 128) {
    PldaModel m;
    vbx_setup_builtin(m, dims);
    return m;
}

}  // namespace

TEST(PldaSetup, AgreesWithScipyEigh) {
    const PldaModel model = builtin();
    expect_close(model.phi, table("plda_phi").values, 1e-9, 1e-7, "phi");
    // the sign fix-up makes every eigenvector's orientation that of the reference
    expect_close(row_major(model.plda_transform), table("plda_transform").values, 1e-7, 1e-6, "plda transform");
    // The eigenvalues must be in descending order, because cutting the model to fewer dimensions
    // keeps the leading ones.
    for (int i = 1; i < 128; ++i) EXPECT_GE(model.phi[i - 1], model.phi[i]);
}

TEST(PldaSetup, TransformsAgreeWithNumpy) {
    const PldaModel model = builtin();
    const Eigen::MatrixXd X = matrix_of(table("plda_emb_in"));
    const Eigen::MatrixXd fea = plda_features(model, X);
    EXPECT_EQ(fea.cols(), 128);
    expect_close(row_major(fea), table("plda_fea").values, 1e-7, 1e-6, "plda features");

    const PldaModel small = builtin(16);
    EXPECT_EQ(small.phi.size(), 16);
    const Eigen::MatrixXd kept = plda_features(small, X);
    ASSERT_EQ(kept.cols(), 16);
    // A smaller model must give the first 16 columns of the full features, not a new projection.
    EXPECT_TRUE(kept.isApprox(fea.leftCols(16)));
    // A request above the available 128 dimensions is cut down to 128.
    EXPECT_EQ(builtin(500).phi.size(), 128);

    // An embedding of the wrong width is refused at run time, not multiplied.
    EXPECT_THROW(xvec_tf(model, Eigen::MatrixXd::Zero(2, 255)), std::runtime_error);
}

TEST(PldaSetup, MeanEmbeddingAndForeignTransforms) {
    const PldaModel model = builtin();
    Eigen::MatrixXd mean_row = model.embedding_mean.transpose();
    const Eigen::MatrixXd y = xvec_tf(model, mean_row);
    EXPECT_TRUE(y.allFinite());
    // a zero row stays zero through the first normalisation, so only -lda_mean remains (zero here)
    EXPECT_LT(y.norm(), 1e-9);

    Eigen::MatrixXd V = Eigen::MatrixXd::Identity(128, 128);
    // One flipped axis would show any sign change; since twice the identity is not the known
    // transform, the matrix must come back untouched.
    V(0, 0) = -1.0;
    Eigen::MatrixXd unchanged = V;
    fix_eigenvector_signs(Eigen::MatrixXd::Identity(128, 128) * 2.0, unchanged);  // not the built-in transform
    EXPECT_EQ(unchanged, V);

    // a different transform of another size is used with the solver's orientation
    std::vector<double> t(9, 0.0);
    t[0] = 1.0;
    t[4] = 2.0;
    t[8] = 0.5;
    const std::vector<double> psi{3.0, 2.0, 1.0};
    const std::vector<double> mean3(3, 0.0);
    const std::vector<float> mean3f(3, 0.0f);
    std::vector<float> lda(4 * 3, 0.0f);
    lda[0] = lda[5] = lda[10] = 1.0f;
    const std::vector<double> emb_mean(4, 0.0);
    PldaModel other;
    vbx_setup(other, emb_mean.data(), 4, mean3f.data(), 3, lda.data(), 4, 3, mean3.data(), 3, t.data(), 3, psi.data(),
              3, 128);
    ASSERT_EQ(other.phi.size(), 3);
    // The eigenvalues equal psi, 3, 2 and 1, although the transform's diagonal is 1, 2 and 0.5:
    // its scale cancels out between the two matrices of the eigenproblem.
    EXPECT_NEAR(other.phi[0], 3.0, 1e-9);
    EXPECT_NEAR(other.phi[2], 1.0, 1e-9);
    // The transform is declared as size 2 while the other parts have size 3, so setup must refuse
    // before it reads with mismatched dimensions.
    EXPECT_THROW(vbx_setup(other, emb_mean.data(), 4, mean3f.data(), 3, lda.data(), 4, 3, mean3.data(), 3, t.data(),
                           2, psi.data(), 3, 128),
                 std::invalid_argument);
}

TEST(PldaSetup, L2NormalizeRows) {
    Eigen::MatrixXd m(3, 2);
    // The first row has length 5 and becomes 0.6, 0.8. The zero row and the one of length 1e-13
    // are left alone, since dividing by such a length would give NaN or blow up noise.
    m << 3, 4, 0, 0, 1e-13, 0;
    l2_normalize_rows(m);
    EXPECT_DOUBLE_EQ(m(0, 0), 0.6);
    EXPECT_DOUBLE_EQ(m(0, 1), 0.8);
    EXPECT_EQ(m(1, 0), 0.0);
    EXPECT_EQ(m(2, 0), 1e-13);
}

TEST(PldaSetup, AForeignTransformKeepsTheSolversOrientation) {
    using namespace plda_builtin;
    // the built-in transform scaled by 1.001 is no longer recognised: phi stays, and the
    // features change only by that scale and the sign of whole columns
    std::vector<double> scaled(kPldaTransform, kPldaTransform + kLdaDim * kLdaDim);
    for (double& v : scaled) v *= 1.001;
    PldaModel other;
    vbx_setup(other, kEmbeddingMean, kEmbeddingDim, kLdaMean, kLdaDim, kLdaMatrix, kEmbeddingDim, kLdaDim, kPldaMean,
              kLdaDim, scaled.data(), kLdaDim, kPldaPsi, kLdaDim, 128);
    const PldaModel model = builtin();
    expect_close(other.phi, std::vector<double>(model.phi.data(), model.phi.data() + 128), 1e-9, 1e-7, "phi");
    const Eigen::MatrixXd X = matrix_of(table("plda_emb_in"));
    const Eigen::MatrixXd a = plda_features(model, X);
    const Eigen::MatrixXd b = plda_features(other, X);
    for (Eigen::Index j = 0; j < 128; ++j) {
        // A negative dot product means the solver chose the opposite direction for this column;
        // the sign is undone before the columns are compared.
        const double sign = a.col(j).dot(b.col(j)) < 0 ? -1.0 : 1.0;
        EXPECT_LT((b.col(j) - sign * 1.001 * a.col(j)).norm(), 1e-6 * a.col(j).norm() + 1e-9) << j;
    }
}

TEST(PldaSetup, ASingularTransformFails) {
    // The sizes agree, so the argument checks pass and the failure comes from the decomposition:
    // an all-zero transform cannot be inverted.
    const std::vector<double> zero(9, 0.0);
    const std::vector<double> psi{3.0, 2.0, 1.0};
    const std::vector<double> mean3(3, 0.0);
    const std::vector<float> mean3f(3, 0.0f);
    const std::vector<float> lda(9, 1.0f);
    PldaModel m;
    try {
        vbx_setup(m, mean3.data(), 3, mean3f.data(), 3, lda.data(), 3, 3, mean3.data(), 3, zero.data(), 3, psi.data(), 3,
                  128);
        FAIL() << "a singular transform was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "generalized eigen decomposition failed in vbx_setup");
    }
}
