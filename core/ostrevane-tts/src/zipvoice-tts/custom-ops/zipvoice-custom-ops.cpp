/*
 * Implements the six float operators of the "ai.zipvoice" domain for ONNX Runtime and offers the
 * same arithmetic as plain functions. Each formula lives in one small inline function for an
 * element, row or position; the plain functions loop over it and the kernels spread it with
 * ParallelFor, so both give equal values. kRecords ties each operator's name and input count to
 * the callbacks from op_fields, and Domain hands those records to the runtime. In a run,
 * create_kernel supplies the kernel and KernelComputeV2 calls its compute. The domain has to be on
 * the session options before the session is created.
 */
#include "core/ostrevane-tts/src/zipvoice-tts/custom-ops/zipvoice-custom-ops.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrevane_tts {

namespace zipvoice_kernels {

namespace {

// SwooshKernel's constructor repeats these four values as literals. Change both places together,
// or the operators drift away from swoosh(), which the tests compare for exact equality.
constexpr float kSwooshLOffset = 4.0f;
constexpr float kSwooshLConstant = 0.035f;
constexpr float kSwooshROffset = 1.0f;
constexpr float kSwooshRConstant = 0.3132617f;

// Computes softplus(v - offset) - 0.08 * v - constant. Softplus is split as max(z, 0) + ln(1 +
// e^-|z|); the second part depends only on |z|, so one polynomial on 0..8 serves both signs. For v
// = 4 and offset 4, z is 0 and p is 0.69320893, giving 0.69320893 - 0.32 - 0.035 = 0.33820893.
inline float swoosh_with(float v, float offset, float constant) {
    const float z = v - offset;
    const float a = std::fabs(z);
    float p = 0.0f;
    // From 8 on the remainder is at most ln(1 + e^-8), about 0.0003, and p stays 0. A NaN also
    // skips the polynomial and still comes out as NaN through the last line.
    if (a < 8.0f) {
        const float t = std::min(a, 8.0f);
        // Horner's scheme from the highest power down: each line multiplies by t and adds the next
        // coefficient, ending at degree 8.
        p = 2.0389109e-5f - 5.5249063e-7f * t;
        p = p * t - 0.0003099796f;
        p = p * t + 0.0024285945f;
        p = p * t - 0.009288734f;
        p = p * t + 0.003081918f;
        p = p * t + 0.124495566f;
        p = p * t - 0.50034064f;
        p = p * t + 0.69320893f;
    }
    // The grouping is part of the result: the tests check the tails for exact equality with the
    // same parentheses, and regrouping can change the last bit.
    return ((std::max(z, 0.0f) + p) - 0.08f * v) - constant;
}

// Covers begin up to but not including end, so adjacent blocks neither overlap nor leave a gap.
inline void swoosh_range(const float* x, float* y, size_t begin, size_t end, float offset, float constant) {
    for (size_t i = begin; i < end; ++i) y[i] = swoosh_with(x[i], offset, constant);
}

// An input row is 2 * half wide, an output row only half. With half = 4, row 2 reads values from x
// + 16 and gates from x + 20, and writes from y + 8.
inline void glu_row(const float* x, float* y, size_t row, size_t half) {
    const float* value = x + row * 2 * half;
    const float* gate = value + half;
    float* out = y + row * half;
    // The gate goes through a sigmoid. At a strongly negative gate such as -100 the exponential
    // overflows to infinity and its reciprocal is 0, so a finite value is shut off without a NaN.
    for (size_t i = 0; i < half; ++i) out[i] = value[i] * (1.0f / (std::exp(-gate[i]) + 1.0f));
}

// w is the K x C table of taps.
inline void conv_item(const float* x, const float* w, const float* bias, float* y, int64_t t_count, int64_t n_count,
                      int64_t c_count, int64_t k_count, int64_t item) {
    // Items number the T x N positions row by row: with N = 2, item 5 is t = 2, n = 1. Each item
    // writes only its own C outputs, which lets items run in parallel without locks.
    const int64_t t = item / n_count;
    const int64_t n = item % n_count;
    const int64_t pad = k_count / 2;
    float* out = y + (t * n_count + n) * c_count;
    // Seeding with the bias also initialises the output memory, which the loop below only adds to.
    std::copy(bias, bias + c_count, out);
    // Cuts the taps that would reach outside 0..T-1, which acts as zero padding. With T = 5, K = 4
    // and pad 2, t = 0 uses taps 2 and 3 (inputs 0 and 1), while t = 4 uses taps 0 to 2 (inputs 2
    // to 4). An even K thus reaches one step further back than ahead.
    const int64_t first = std::max<int64_t>(pad - t, 0);
    const int64_t last = std::min<int64_t>(pad - t + t_count, k_count);
    for (int64_t k = first; k < last; ++k) {
        const float* in = x + ((t + k - pad) * n_count + n) * c_count;
        const float* tap = w + k * c_count;
        for (int64_t c = 0; c < c_count; ++c) out[c] += in[c] * tap[c];
    }
}

// Transposes the weight from channel-major to tap-major, so conv_item's inner loop walks inputs,
// taps and outputs contiguously over the channels. With C = 2 and K = 3, tap 0 of channel 1 moves
// from index 3 to index 1.
std::vector<float> conv_taps(const float* weight, int64_t c_count, int64_t k_count) {
    std::vector<float> w(static_cast<size_t>(k_count * c_count), 0.0f);
    for (int64_t c = 0; c < c_count; ++c)
        for (int64_t k = 0; k < k_count; ++k) w[static_cast<size_t>(k * c_count + c)] = weight[c * k_count + k];
    return w;
}

// Divides the row by the root mean square of its distance from the bias, then multiplies by scale.
// The bias affects only that factor and is not subtracted from the output.
inline void bias_norm_row(const float* x, const float* bias, float scale, float* y, size_t row, size_t c_count) {
    const float* in = x + row * c_count;
    float* out = y + row * c_count;
    float m = 0.0f;
    for (size_t c = 0; c < c_count; ++c) {
        const float d = in[c] - bias[c];
        m += d * d;
    }
    m = m / static_cast<float>(c_count);
    // There is no epsilon: a row equal to the bias divides by 0, which gives infinity for a
    // positive scale, and NaN where x is 0. The tests pin this down.
    const float k = scale / std::sqrt(m);
    for (size_t c = 0; c < c_count; ++c) out[c] = k * in[c];
}

// Moves from x_orig towards x by scale, channel by channel: x_orig 4, x 40 and scale 0.5 give 36 *
// 0.5 + 4 = 22. Scale 0 keeps x_orig, and values above 1 go past x.
inline void bypass_row(const float* x_orig, const float* x, const float* scale, float* y, size_t row,
                       size_t c_count) {
    const size_t base = row * c_count;
    for (size_t c = 0; c < c_count; ++c)
        y[base + c] = (x[base + c] - x_orig[base + c]) * scale[c] + x_orig[base + c];
}

}  // namespace

float swoosh(float v, bool left) {
    return left ? swoosh_with(v, kSwooshLOffset, kSwooshLConstant) : swoosh_with(v, kSwooshROffset, kSwooshRConstant);
}

void swoosh(const float* x, float* y, size_t count, bool left) {
    swoosh_range(x, y, 0, count, left ? kSwooshLOffset : kSwooshROffset, left ? kSwooshLConstant : kSwooshRConstant);
}

// The plain functions check nothing: here x must hold rows * 2 * half floats and y rows * half.
void glu_gate(const float* x, float* y, size_t rows, size_t half) {
    for (size_t r = 0; r < rows; ++r) glu_row(x, y, r, half);
}

// x and y must not overlap, because later positions still read inputs from earlier times. The tap
// table is built once per call, not per position.
void depthwise_conv1d(const float* x, const float* weight, const float* bias, float* y, int64_t t, int64_t n,
                      int64_t c, int64_t k) {
    const std::vector<float> w = conv_taps(weight, c, k);
    for (int64_t item = 0; item < t * n; ++item) conv_item(x, w.data(), bias, y, t, n, c, k, item);
}

void bias_norm(const float* x, const float* bias, float scale, float* y, size_t rows, size_t c) {
    for (size_t r = 0; r < rows; ++r) bias_norm_row(x, bias, scale, y, r, c);
}

void bypass(const float* x_orig, const float* x, const float* scale, float* y, size_t rows, size_t c) {
    for (size_t r = 0; r < rows; ++r) bypass_row(x_orig, x, scale, y, r, c);
}

}  // namespace zipvoice_kernels

namespace {

using namespace zipvoice_kernels;

// Throws out of compute; KernelComputeV2 catches it and hands the runtime the same code and
// message. The tests search for these texts.
[[noreturn]] void refuse(const char* message) { throw Ort::Exception(message, ORT_INVALID_ARGUMENT); }

// A view of one input. The data belongs to the runtime and is used only within the compute call,
// while count is the product of shape, so 1 for rank 0.
struct Input {
    const float* data = nullptr;
    std::vector<int64_t> shape;
    size_t count = 0;
};

Input input(const Ort::KernelContext& context, size_t index) {
    const Ort::ConstValue value = context.GetInput(index);
    const Ort::TensorTypeAndShapeInfo info = value.GetTensorTypeAndShapeInfo();
    Input in;
    in.shape = info.GetShape();
    in.count = info.GetElementCount();
    in.data = value.GetTensorData<float>();
    return in;
}

// Asking for the output is what fixes its shape, so compute calls this even for empty input,
// before it returns early.
float* output(const Ort::KernelContext& context, const std::vector<int64_t>& dims) {
    return context.GetOutput(0, dims).GetTensorMutableData<float>();
}

// One kernel per operator; each compute checks what it reads before reading.
struct SwooshKernel {
    explicit SwooshKernel(bool left)
        : offset(left ? 4.0f : 1.0f), constant(left ? 0.035f : 0.3132617f) {}
    float offset;
    float constant;

    // ParallelFor takes a plain function pointer and a void*, so the lambda cannot capture and
    // gets its state through this struct. The struct can sit on the stack because ParallelFor
    // returns only when all the work is done. The other kernels do the same.
    struct Work {
        const float* x;
        float* y;
        size_t count;
        float offset, constant;
    };
    // Elements per parallel step, so that a call covers far more than one cheap element. The block
    // count is rounded up: 2500 elements make 3 blocks, the last one clipped to 452.
    static constexpr size_t kBlock = 1024;

    void compute(OrtKernelContext* raw) const {
        const Ort::KernelContext context(raw);
        const Input x = input(context, 0);
        float* y = output(context, x.shape);
        if (x.count == 0) return;
        Work work{x.data, y, x.count, offset, constant};
        context.ParallelFor(
            [](void* data, size_t block) {
                const Work& w = *static_cast<const Work*>(data);
                swoosh_range(w.x, w.y, block * kBlock, std::min(w.count, block * kBlock + kBlock), w.offset,
                             w.constant);
            },
            (x.count + kBlock - 1) / kBlock, 0, &work);
    }
};

struct GluGateKernel {
    struct Work {
        const float* x;
        float* y;
        size_t half;
    };
    void compute(OrtKernelContext* raw) const {
        const Ort::KernelContext context(raw);
        const Input x = input(context, 0);
        // Has to come before shape.back(), which is undefined on the empty shape of a scalar.
        if (x.shape.empty()) refuse("GluGate expects a tensor with rank >= 1");
        if (x.shape.back() % 2 != 0) refuse("GluGate last dim must be even");
        std::vector<int64_t> dims = x.shape;
        const size_t half = static_cast<size_t>(dims.back() / 2);
        dims.back() = static_cast<int64_t>(half);
        float* y = output(context, dims);
        // A last dimension of 0 passes the even check, so this also keeps the row count below from
        // dividing by 0.
        if (x.count == 0 || half == 0) return;
        Work work{x.data, y, half};
        // All leading axes are flattened into rows: a [2, 3, 8] input has 48 / 8 = 6 of them.
        context.ParallelFor(
            [](void* data, size_t row) {
                const Work& w = *static_cast<const Work*>(data);
                glu_row(w.x, w.y, row, w.half);
            },
            x.count / (2 * half), 0, &work);
    }
};

struct DepthwiseConv1dKernel {
    struct Work {
        const float* x;
        const float* w;
        const float* bias;
        float* y;
        int64_t t, n, c, k;
    };
    void compute(OrtKernelContext* raw) const {
        const Ort::KernelContext context(raw);
        const Input x = input(context, 0);
        const Input weight = input(context, 1);
        const Input bias = input(context, 2);
        if (x.shape.size() != 3 || weight.shape.size() != 3) refuse("DepthwiseConv1d expects x[T,N,C], weight[C,1,K]");
        float* y = output(context, x.shape);
        const int64_t t = x.shape[0], n = x.shape[1], c = x.shape[2], k = weight.shape[2];
        // An empty x returns here with its shape already set, before the weight and bias sizes are
        // looked at, since neither will be read.
        if (t == 0 || n == 0 || c == 0) return;
        // conv_taps reads c * k weights and conv_item then trusts the table, so the weight's shape
        // must agree with x before either runs.
        if (weight.shape[0] != c || weight.shape[1] != 1 || k < 1)
            refuse("DepthwiseConv1d expects x[T,N,C], weight[C,1,K]");
        if (bias.count != static_cast<size_t>(c)) refuse("DepthwiseConv1d expects bias[C]");
        // Transposed once and shared read-only by all items. Work keeps a raw pointer to it, so
        // taps has to outlive the ParallelFor call.
        const std::vector<float> taps = conv_taps(weight.data, c, k);
        Work work{x.data, taps.data(), bias.data, y, t, n, c, k};
        context.ParallelFor(
            [](void* data, size_t item) {
                const Work& w = *static_cast<const Work*>(data);
                conv_item(w.x, w.w, w.bias, w.y, w.t, w.n, w.c, w.k, static_cast<int64_t>(item));
            },
            static_cast<size_t>(t * n), 0, &work);
    }
};

struct BiasNormKernel {
    struct Work {
        const float* x;
        const float* bias;
        float* y;
        size_t c;
        float scale;
    };
    void compute(OrtKernelContext* raw) const {
        const Ort::KernelContext context(raw);
        const Input x = input(context, 0);
        const Input bias = input(context, 1);
        const Input scale = input(context, 2);
        if (x.shape.empty()) refuse("BiasNorm expects rank >= 1");
        const size_t c = static_cast<size_t>(x.shape.back());
        float* y = output(context, x.shape);
        if (x.count == 0 || c == 0) return;
        // Exactly one bias per channel is needed, whereas the scale may hold more than one value;
        // only its first is used.
        if (bias.count != c || scale.count < 1) refuse("BiasNorm expects bias[C] and a scale");
        Work work{x.data, bias.data, y, c, scale.data[0]};
        context.ParallelFor(
            [](void* data, size_t row) {
                const Work& w = *static_cast<const Work*>(data);
                bias_norm_row(w.x, w.bias, w.scale, w.y, row, w.c);
            },
            x.count / c, 0, &work);
    }
};

struct BypassKernel {
    struct Work {
        const float* x_orig;
        const float* x;
        const float* scale;
        float* y;
        size_t c;
    };
    void compute(OrtKernelContext* raw) const {
        const Ort::KernelContext context(raw);
        const Input x_orig = input(context, 0);
        const Input x = input(context, 1);
        const Input scale = input(context, 2);
        if (x.shape.empty()) refuse("Bypass expects rank >= 1");
        const size_t c = static_cast<size_t>(x.shape.back());
        float* y = output(context, x.shape);
        if (x.count == 0 || c == 0) return;
        // Rows are indexed by x's size in all three buffers, so equal counts are what keep the
        // reads of x_orig and scale in bounds.
        if (x_orig.count != x.count || scale.count != c) refuse("Bypass expects x_orig shaped as x and scale[C]");
        Work work{x_orig.data, x.data, scale.data, y, c};
        context.ParallelFor(
            [](void* data, size_t row) {
                const Work& w = *static_cast<const Work*>(data);
                bypass_row(w.x_orig, w.x, w.scale, w.y, row, w.c);
            },
            x.count / c, 0, &work);
    }
};

enum class Op { kSwooshL, kSwooshR, kGluGate, kDepthwiseConv1d, kBiasNorm, kBypass };

// An operator record: the runtime's fields first, so the record pointer the
// runtime hands back is the record itself.
struct OpRecord {
    OrtCustomOp op;
    const char* name;
    // The number the runtime is told to expect; it has to cover each index that the kernel's
    // compute passes to input().
    size_t inputs;
    Op kind;
};

// The cast holds only because op is the first member and each registered OrtCustomOp sits inside
// an OpRecord.
const OpRecord& record_of(const OrtCustomOp* op) { return *reinterpret_cast<const OpRecord*>(op); }

// The class made here must be the one given to op_fields in the same record: the compute and
// destroy callbacks cast the void* back to that class with no check.
void* create_kernel(const OrtCustomOp* op, const OrtApi*, const OrtKernelInfo*) {
    switch (record_of(op).kind) {
        case Op::kSwooshL: return new SwooshKernel(true);
        case Op::kSwooshR: return new SwooshKernel(false);
        case Op::kGluGate: return new GluGateKernel();
        case Op::kDepthwiseConv1d: return new DepthwiseConv1dKernel();
        case Op::kBiasNorm: return new BiasNormKernel();
        case Op::kBypass: return new BypassKernel();
    }
    return nullptr;
}

// Fills the callback table for one kernel class. The lambdas capture nothing, so they convert to
// plain function pointers at compile time, and what differs between operators of one class is read
// from the record at run time.
template <typename Kernel>
constexpr OrtCustomOp op_fields() {
    OrtCustomOp op{};
    op.version = ORT_API_VERSION;
    op.CreateKernel = create_kernel;
    op.GetName = [](const OrtCustomOp* self) { return record_of(self).name; };
    // Null selects the default CPU provider.
    op.GetExecutionProviderType = [](const OrtCustomOp*) -> const char* { return nullptr; };
    op.GetInputType = [](const OrtCustomOp*, size_t) { return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT; };
    op.GetInputTypeCount = [](const OrtCustomOp* self) { return record_of(self).inputs; };
    op.GetOutputType = [](const OrtCustomOp*, size_t) { return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT; };
    op.GetOutputTypeCount = [](const OrtCustomOp*) -> size_t { return 1; };
    op.KernelCompute = [](void* kernel, OrtKernelContext* context) { static_cast<Kernel*>(kernel)->compute(context); };
    // The runtime calls this one: a refusal comes back as a status, since an
    // exception cannot cross into a runtime built by another compiler (the
    // Windows DLL), where it ends the process.
    op.KernelComputeV2 = [](void* kernel, OrtKernelContext* context) -> OrtStatusPtr {
        try {
            static_cast<Kernel*>(kernel)->compute(context);
            return nullptr;
        } catch (const Ort::Exception& e) {
            // Keeps the code from refuse(), ORT_INVALID_ARGUMENT, so the caller sees a bad input
            // and not a general failure. The runtime takes over the status and releases it.
            return Ort::GetApi().CreateStatus(e.GetOrtErrorCode(), e.what());
        } catch (const std::exception& e) {
            // Takes what is not an Ort::Exception, for instance a failed allocation in conv_taps.
            return Ort::GetApi().CreateStatus(ORT_FAIL, e.what());
        }
    };
    op.KernelDestroy = [](void* kernel) { delete static_cast<Kernel*>(kernel); };
    op.GetInputCharacteristic = [](const OrtCustomOp*, size_t) { return INPUT_OUTPUT_REQUIRED; };
    op.GetOutputCharacteristic = [](const OrtCustomOp*, size_t) { return INPUT_OUTPUT_REQUIRED; };
    op.GetInputMemoryType = [](const OrtCustomOp*, size_t) { return OrtMemTypeDefault; };
    op.GetVariadicInputMinArity = [](const OrtCustomOp*) { return 1; };
    op.GetVariadicInputHomogeneity = [](const OrtCustomOp*) { return 1; };
    op.GetVariadicOutputMinArity = [](const OrtCustomOp*) { return 1; };
    op.GetVariadicOutputHomogeneity = [](const OrtCustomOp*) { return 1; };
    // Null leaves the runtime with CreateKernel, set above.
    op.CreateKernelV2 = nullptr;
    // With no shape inference, output shapes become known only when compute asks for its output.
    op.InferOutputShapeFn = nullptr;
    op.GetStartVersion = [](const OrtCustomOp*) { return 1; };
    op.GetEndVersion = [](const OrtCustomOp*) { return 2147483647; };
    // The runtime is not told that an output may reuse an input's buffer. DepthwiseConv1d depends
    // on that, as it reads neighbouring times after others have been written.
    op.GetMayInplace = nullptr;
    op.ReleaseMayInplace = nullptr;
    op.GetAliasMap = nullptr;
    op.ReleaseAliasMap = nullptr;
    return op;
}

// Constant-initialised, so they exist before any code runs.
constinit OpRecord kRecords[] = {
    {op_fields<SwooshKernel>(), "SwooshL", 1, Op::kSwooshL},
    {op_fields<SwooshKernel>(), "SwooshR", 1, Op::kSwooshR},
    {op_fields<GluGateKernel>(), "GluGate", 1, Op::kGluGate},
    {op_fields<DepthwiseConv1dKernel>(), "DepthwiseConv1d", 3, Op::kDepthwiseConv1d},
    {op_fields<BiasNormKernel>(), "BiasNorm", 3, Op::kBiasNorm},
    {op_fields<BypassKernel>(), "Bypass", 3, Op::kBypass},
};

// Owns the runtime's domain handle. The domain keeps pointers to the records instead of copies,
// which is why kRecords has static storage.
class Domain {
public:
    Domain() {
        const OrtApi& api = Ort::GetApi();
        Ort::ThrowOnError(api.CreateCustomOpDomain("ai.zipvoice", &domain_));
        for (OpRecord& record : kRecords) {
            if (OrtStatus* status = api.CustomOpDomain_Add(domain_, &record.op)) {
                // A destructor does not run when its constructor throws, so the half-filled domain
                // is released here first. ThrowOnError then turns the status into an exception and
                // frees it.
                api.ReleaseCustomOpDomain(domain_);
                Ort::ThrowOnError(status);
            }
        }
    }
    ~Domain() { Ort::GetApi().ReleaseCustomOpDomain(domain_); }
    // A copy would release the same handle twice.
    Domain(const Domain&) = delete;
    Domain& operator=(const Domain&) = delete;

    OrtCustomOpDomain* get() const { return domain_; }

private:
    OrtCustomOpDomain* domain_ = nullptr;
};

}  // namespace

// Built on the first call, thread-safely, and shared by all later ones; if the constructor throws,
// the next call tries again. Callers must not release the pointer.
OrtCustomOpDomain* zipvoice_custom_op_domain() {
    static const Domain domain;
    return domain.get();
}

// Needed once for each options object. The sessions then share one domain, and a failure is thrown
// as Ort::Exception.
void register_zipvoice_custom_ops(OrtSessionOptions* options) {
    Ort::ThrowOnError(Ort::GetApi().AddCustomOpDomain(options, zipvoice_custom_op_domain()));
}

}  // namespace ostrevane_tts
