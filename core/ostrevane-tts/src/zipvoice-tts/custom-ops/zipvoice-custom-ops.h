#pragma once

// The six operators of the "ai.zipvoice" domain that the ZipVoice decoder
// graph uses (BiasNorm, Bypass, DepthwiseConv1d, GluGate, SwooshL, SwooshR),
// as ONNX Runtime custom operators on 32-bit floats on the CPU. Their records
// live for the whole process; the domain is made once, on first use, shared
// by every session that registers it, and released at exit. Safe to use from
// several threads; the kernels keep no state.

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>

namespace ostrevane_tts {

// The process-wide domain holding the six records ("SwooshL", "SwooshR",
// "GluGate", "DepthwiseConv1d", "BiasNorm", "Bypass"). Throws Ort::Exception
// when the runtime cannot make it.
OrtCustomOpDomain* zipvoice_custom_op_domain();

// Adds the domain to the session options; call before the session is made.
// Throws Ort::Exception.
void register_zipvoice_custom_ops(OrtSessionOptions* options);

// The operators' arithmetic on plain arrays, as each work item of the
// runtime's parallel-for computes it; the shapes are the caller's to check.
namespace zipvoice_kernels {

// ln(1 + e^(v - offset)) - 0.08 v - constant through an 8-term polynomial;
// left: offset 4, constant 0.035; right: offset 1, constant 0.3132617.
float swoosh(float v, bool left);
void swoosh(const float* x, float* y, size_t count, bool left);
// rows of 2 * half values: the first half times the sigmoid of the second.
void glu_gate(const float* x, float* y, size_t rows, size_t half);
// x [T, N, C], weight [C, 1, K], bias [C] -> y [T, N, C]: each channel
// cross-correlated with its own taps, K / 2 taps back, zeros outside [0, T).
void depthwise_conv1d(const float* x, const float* weight, const float* bias, float* y, int64_t t, int64_t n,
                      int64_t c, int64_t k);
// Each row of C values times scale / sqrt(mean((x - bias)^2)); no epsilon.
void bias_norm(const float* x, const float* bias, float scale, float* y, size_t rows, size_t c);
// (x - x_orig) * scale[c] + x_orig, per channel of the last dimension.
void bypass(const float* x_orig, const float* x, const float* scale, float* y, size_t rows, size_t c);

}  // namespace zipvoice_kernels

}  // namespace ostrevane_tts
