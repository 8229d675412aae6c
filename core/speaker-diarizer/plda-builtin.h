#pragma once

// The PLDA parameters compiled into the library for the engine's 256-value
// speaker embeddings, generated at build time by tools/plda_placeholder.py.
// They are a deterministic placeholder of the right shapes, not trained
// values: replace the generator's arrays to use real ones.

#include <cstdint>

namespace ostrevane::plda_builtin {

constexpr int32_t kEmbeddingDim = 256;
constexpr int32_t kLdaDim = 128;

extern const double kEmbeddingMean[kEmbeddingDim];
extern const float kLdaMean[kLdaDim];
extern const float kLdaMatrix[kEmbeddingDim * kLdaDim];        // element (i, j) at j * 256 + i
extern const double kPldaMean[kLdaDim];
extern const double kPldaTransform[kLdaDim * kLdaDim];         // element (r, c) at r * 128 + c
extern const double kPldaPsi[kLdaDim];
extern const double kSignReference[kLdaDim];                   // only the signs are read
// Sum and Frobenius norm of kPldaTransform: how the eigenvector sign fix-up
// recognises the built-in transform.
extern const double kTransformSum;
extern const double kTransformNorm;

}  // namespace ostrevane::plda_builtin
