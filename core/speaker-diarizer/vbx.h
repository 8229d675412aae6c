#pragma once

// VBx speaker clustering: which local speakers of which chunks are the same
// person. Training embeddings (local speakers that speak alone long enough,
// with a valid embedding) are clustered by AHC, mapped to PLDA features and
// refined by the VBx iterations; the kept speakers go to the assignment
// stage. With PYANNOTE_CPP_PARITY starting with "1" or "2" each call writes
// one diagnostic line to standard error.

#include <Eigen/Dense>

#include <cstdint>
#include <string>
#include <vector>

#include "core/speaker-diarizer/clustering-config.h"
#include "core/speaker-diarizer/plda.h"

namespace ostrevane {

struct VbxResult {
    Eigen::MatrixXd gamma;         // T x K0 responsibilities
    Eigen::VectorXd pi;            // K0 speaker priors
    int32_t iterations = 0;        // run, the one that met the stopping test included
    double last_elbo_delta = 0.0;  // 0 when fewer than two ran
};

// Fills hard_clusters (chunks * speakers entries, (c, s) at c * speakers + s)
// with a global cluster per local speaker, or -2. Embeddings: chunks *
// speakers * dim floats, NaN for none; segmentations: chunks * frames *
// speakers activities. Throws std::runtime_error with the clustering's
// messages; hard_clusters then holds zeros.
void vbxi(const PldaModel& model, const ClusteringConfig& config, int32_t chunks, int32_t frames, int32_t speakers,
          int32_t dim, const float* embeddings, const float* segmentations, std::vector<int32_t>& hard_clusters);

// The T x dim rows of the local speakers whose frames alone (frame total
// exactly 1) reach frames * min_active_ratio and whose embedding has no NaN,
// in ascending (chunk, speaker) order.
Eigen::MatrixXd filter_training_embeddings(int32_t chunks, int32_t frames, int32_t speakers, int32_t dim,
                                           const float* embeddings, const float* segmentations,
                                           double min_active_ratio);

VbxResult vbx_iterate(const std::vector<int32_t>& ahc_init, const Eigen::MatrixXd& fea, const Eigen::VectorXd& phi,
                      double Fa, double Fb, int32_t max_iters, double init_smoothing, double epsilon);

void softmax_rows(Eigen::MatrixXd& M);
// Returns each row's log-sum-exp and subtracts it from the row.
Eigen::VectorXd log_softmax_rows(Eigen::MatrixXd& M);

// 1 or 2 when PYANNOTE_CPP_PARITY starts with that digit, else 0; read anew
// at every call.
int parity_mode();
// "[PYANNOTE_CPP_PARITY] <line>\n" on standard error when the mode is not 0.
void parity_log(const std::string& line);
// 64-bit FNV-1a over every stride-th 32-bit word, xor the count, as 16 hex digits.
std::string fingerprint_hex(const uint32_t* words, size_t count, size_t stride);

}  // namespace ostrevane
