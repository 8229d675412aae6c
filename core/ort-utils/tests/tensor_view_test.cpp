/*
 * Checks the tensor view first as a plain holder of shape, type and bytes, then as a bridge to and
 * from ORT values. The tests share no state: each builds its own views, and only the last one
 * needs a Runtime. They pin down two ways of failing, a line on stderr with a null or empty
 * result, and an exception, and which calls use which. Where the stderr text matters it is
 * captured around the calls and compared whole, so an additional line would fail too. Each capture
 * has to be closed before the next one starts.
 */
#include "core/ort-utils/ostrevane-tensor-view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/ort-utils/tests/ort_test_env.h"

using ort_test::Runtime;
using ::testing::HasSubstr;

TEST(TensorView, ZeroFilledRecordWithItsShapeAndSize) {
    OstrevaneTensorView view({2, 3}, OSTREVANE_TENSOR_FLOAT32, nullptr, "t");
    ASSERT_TRUE(view.has_data());
    EXPECT_EQ(view.num_elements(), 6u);
    EXPECT_EQ(view.byte_size(), 24u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(view.float_data()[i], 0.0f);
    EXPECT_EQ(view.to_string(), "OstrevaneTensorView name='t', shape=(2, 3), dtype=1");

    // A dimension of zero is a valid shape: the record exists and simply holds no elements, unlike
    // the shapes refused in the next test.
    OstrevaneTensorView empty({4, 0}, OSTREVANE_TENSOR_INT32, nullptr, "empty");
    EXPECT_TRUE(empty.has_data());
    EXPECT_EQ(empty.num_elements(), 0u);
    EXPECT_EQ(empty.byte_size(), 0u);
}

TEST(TensorView, ImpossibleShapesGiveNoRecordAndSayWhy) {
    struct Case {
        std::vector<int64_t> shape;
        uint32_t type;
        const char* message;
    };
    // Each row stops at a different check. 2^40 * 2^40 is 2^80, too large for a 64-bit count. 2^62
    // * 2 is 2^63, which still fits as a count, but 8 bytes per element make it 2^66. 100000 *
    // 100000 * 4 bytes fits in size_t and only breaks the limit of 8 GiB.
    const std::vector<Case> cases = {
        {{}, OSTREVANE_TENSOR_FLOAT32, "Shape is empty\n"},
        {{2, -3}, OSTREVANE_TENSOR_FLOAT32, "Negative tensor dimension -3\n"},
        {{int64_t{1} << 40, int64_t{1} << 40}, OSTREVANE_TENSOR_UINT8, "Tensor element count overflows size_t\n"},
        {{int64_t{1} << 62, 2}, OSTREVANE_TENSOR_FLOAT64, "Tensor byte size overflows size_t\n"},
        {{100000, 100000}, OSTREVANE_TENSOR_FLOAT32, "Tensor byte size 40000000000 exceeds maximum 8589934592\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ostrevane_tensor_create(c.shape, c.type, nullptr), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    }
    // An unknown element type throws, while the bad shapes above give a null record.
    EXPECT_THROW(ostrevane_tensor_create({1}, 3, nullptr), std::runtime_error);

    // A view without a record still counts its shape in 64 bits and refuses
    // buffer work instead of touching a missing record.
    ::testing::internal::CaptureStderr();
    // The count of 10^10 comes from the shape and would not fit in 32 bits. The byte size is 0
    // because there is no record to measure.
    OstrevaneTensorView big({100000, 100000}, OSTREVANE_TENSOR_FLOAT32, nullptr, "big");
    EXPECT_FALSE(big.has_data());
    EXPECT_EQ(big.num_elements(), 10000000000u);
    EXPECT_EQ(big.byte_size(), 0u);
    EXPECT_EQ(big.float_data(), nullptr);
    // Of the calls on a view without a record, argmax throws, whereas float_data gives null and
    // to_int32_vector an empty vector. Callers have to handle both styles.
    EXPECT_THROW(big.argmax(), std::runtime_error);
    EXPECT_TRUE(big.to_int32_vector().empty());
    ::testing::internal::GetCapturedStderr();

    ::testing::internal::CaptureStderr();
    // Construction gets through even though the product overflows. The exception comes only when
    // the count is asked for, so a view can exist whose num_elements throws.
    OstrevaneTensorView huge({int64_t{1} << 40, int64_t{1} << 40}, OSTREVANE_TENSOR_UINT8, nullptr, "huge");
    ::testing::internal::GetCapturedStderr();
    EXPECT_THROW(huge.num_elements(), std::overflow_error);
}

TEST(TensorView, CopiesAreDeepAndNamedAfterTheirSource) {
    const float values[3] = {1.0f, 2.0f, 3.0f};
    OstrevaneTensorView source({3}, OSTREVANE_TENSOR_FLOAT32, values, "x");
    OstrevaneTensorView copy(source);
    EXPECT_EQ(copy.name(), "constructor copy of x");
    EXPECT_NE(copy.data(), source.data());
    // Writing through the copy proves that the buffers are separate, which differing pointers
    // alone would not show for the contents.
    copy.float_data()[0] = 9.0f;
    EXPECT_EQ(source.float_data()[0], 1.0f);

    OstrevaneTensorView assigned;
    EXPECT_EQ(assigned.name(), "anonymous");
    assigned = source;
    EXPECT_EQ(assigned.name(), "assignment copy of x");
    EXPECT_EQ(assigned.float_data()[2], 3.0f);
    // Self-assignment must leave the view as it was. Without that the name would grow to
    // "assignment copy of assignment copy of x".
    assigned = assigned;
    EXPECT_EQ(assigned.name(), "assignment copy of x");

    ::testing::internal::CaptureStderr();
    // Adopting a null record is reported but does not throw, and the view ends up with an empty
    // shape. The cast gives the null its record pointer type.
    OstrevaneTensorView adopted_null(static_cast<ostrevane_tensor*>(nullptr), "n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Tensor is nullptr\n");
    EXPECT_TRUE(adopted_null.shape().empty());
}

TEST(TensorView, TypedAccessArgmaxAndReshape) {
    const float values[4] = {1.0f, 5.0f, 5.0f, 2.0f};
    OstrevaneTensorView view({2, 2}, OSTREVANE_TENSOR_FLOAT32, values, "v");
    // The result is a flat index over all dimensions, and the first of equal maxima wins: 5.0
    // stands at 1 and 2, so the answer is 1.
    EXPECT_EQ(view.argmax(), 1u);
    // NaN must neither win nor block later values. After 0.5 the NaN at index 1 is passed over,
    // 2.0 takes the lead, and the NaN at index 3 does not displace it.
    const float with_nan[4] = {0.5f, NAN, 2.0f, NAN};
    EXPECT_EQ(OstrevaneTensorView({4}, OSTREVANE_TENSOR_FLOAT32, with_nan, "n").argmax(), 2u);
    EXPECT_EQ(OstrevaneTensorView({1}, OSTREVANE_TENSOR_FLOAT32, values, "one").argmax(), 0u);

    OstrevaneTensorView ints({3}, OSTREVANE_TENSOR_INT32, nullptr, "i");
    // Caught by hand because the message is checked as well as the type.
    try {
        ints.argmax();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Tensor is not float32");
    }
    ::testing::internal::CaptureStderr();
    // Asking for the wrong element type gives null and one line on stderr. The expected text lists
    // the four lines in the order of these calls.
    EXPECT_EQ(ints.float_data(), nullptr);
    EXPECT_EQ(ints.int64_data(), nullptr);
    EXPECT_EQ(view.int32_data(), nullptr);
    EXPECT_EQ(view.uint16_data(), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Tensor data type is not float\nTensor data type is not int64_t\nTensor data type is not int32_t\n"
              "Tensor data type is not uint16_t or float16\n");

    OstrevaneTensorView shaped({2, 3}, OSTREVANE_TENSOR_FLOAT32, nullptr, "s");
    void* buffer = shaped.data();
    // All three shapes hold 6 elements, so reshaping changes only the view's own shape and the
    // buffer stays where it is.
    shaped.reshape({3, 2});
    EXPECT_EQ(shaped.shape(), (std::vector<int64_t>{3, 2}));
    shaped.reshape({6});
    EXPECT_EQ(shaped.data(), buffer);
    EXPECT_EQ(shaped.tensor()->ndim, 2u);  // the record keeps its own dimensions
    // 4 * 2 is 8, not 6, so the element count rules this out.
    EXPECT_THROW(shaped.reshape({4, 2}), std::runtime_error);
    // The product of -2 and -3 is 6 and would match the count, so the sign of each dimension has
    // to be checked separately.
    EXPECT_THROW(shaped.reshape({-2, -3}), std::runtime_error);
}

TEST(TensorView, Int32VectorReadsNoMoreThanTheBufferHolds) {
    const int32_t ids[3] = {7, 8, 9};
    EXPECT_EQ(OstrevaneTensorView({3}, OSTREVANE_TENSOR_INT32, ids, "ids").to_int32_vector(),
              (std::vector<int32_t>{7, 8, 9}));
    // The first dimension sets the length, not the element count: a {1, 3} row yields one value,
    // 7.
    EXPECT_EQ(OstrevaneTensorView({1, 3}, OSTREVANE_TENSOR_INT32, ids, "row").to_int32_vector(),
              (std::vector<int32_t>{7}));
    // The first dimension says 5, but the tensor holds no element.
    EXPECT_TRUE(OstrevaneTensorView({5, 0}, OSTREVANE_TENSOR_INT32, nullptr, "none").to_int32_vector().empty());

    const auto view = tensor_view_from_tokens({4, 5});
    EXPECT_EQ(view->type(), OSTREVANE_TENSOR_INT32);
    EXPECT_EQ(view->to_int32_vector(), (std::vector<int32_t>{4, 5}));
    // The name carries the source file of the call. Only fragments are matched, so what follows
    // the colon may change when this test is edited.
    EXPECT_THAT(view->name(), HasSubstr("tokens@"));
    EXPECT_THAT(view->name(), HasSubstr("tensor_view_test.cpp:"));
}

TEST(TensorView, HalfPrecisionConvertsExactly) {
    // One input for each kind of half value: normal, negative zero, smallest subnormal, infinity,
    // NaN and negative. For 0xC000 the sign bit is set and the exponent field is 16, so less the
    // bias of 15 it gives -(2^1) = -2.
    const uint16_t halves[6] = {0x3C00, 0x8000, 0x0001, 0x7C00, 0x7E00, 0xC000};
    OstrevaneTensorView half({6}, OSTREVANE_TENSOR_FLOAT16, halves, "h");
    const OstrevaneTensorView full = half.to_float32();
    ASSERT_EQ(full.type(), OSTREVANE_TENSOR_FLOAT32);
    EXPECT_EQ(full.name(), "");
    const float* f = full.float_data();
    EXPECT_EQ(f[0], 1.0f);
    // Negative zero compares equal to zero, so the sign bit needs its own check.
    EXPECT_TRUE(f[1] == 0.0f && std::signbit(f[1]));
    EXPECT_EQ(f[2], std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isinf(f[3]) && f[3] > 0);
    EXPECT_TRUE(std::isnan(f[4]));
    EXPECT_EQ(f[5], -2.0f);
    // The conversion accepts half precision only. A tensor that is already float32 is refused, not
    // copied.
    EXPECT_THROW(full.to_float32(), std::runtime_error);
}

TEST(TensorView, RoundTripsThroughRuntimeValues) {
    Runtime rt;
    struct Case {
        uint32_t code;
        ONNXTensorElementDataType ort;
    };
    // Each pair is checked in both directions, then two elements travel from a view to an ORT
    // value and back.
    for (const Case& c : {Case{OSTREVANE_TENSOR_UINT8, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8},
                          Case{OSTREVANE_TENSOR_UINT16, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16},
                          Case{OSTREVANE_TENSOR_INT64, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64},
                          Case{OSTREVANE_TENSOR_BOOL, ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL}}) {
        EXPECT_EQ(from_ort_type(c.ort), c.code);
        EXPECT_EQ(to_ort_type(c.code), c.ort);
        // Sixteen bytes cover two elements of the widest type here, int64. The narrower types read
        // only the first 2 or 4 bytes, and values of 0 and 1 are valid for bool too.
        const uint8_t bytes[16] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1};
        OstrevaneTensorView view({2}, c.code, bytes, "v");
        OrtValue* value = view.create_ort_value(rt.api, rt.memory);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(ort_get_value_type(rt.api, value), c.ort);
        OstrevaneTensorView back(rt.api, value, "back");
        EXPECT_EQ(back.type(), c.code);
        EXPECT_EQ(back.shape(), (std::vector<int64_t>{2}));
        EXPECT_EQ(std::memcmp(back.data(), bytes, back.byte_size()), 0);
        rt.api->ReleaseValue(value);
    }
    EXPECT_THROW(from_ort_type(ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING), std::runtime_error);

    // A scalar value has no dimensions and cannot become a view.
    int64_t scalar = 16000;
    OrtValue* value = nullptr;
    ASSERT_EQ(rt.take_message(rt.api->CreateTensorWithDataAsOrtValue(rt.memory, &scalar, sizeof scalar, nullptr, 0,
                                                                     ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &value)),
              "");
    ::testing::internal::CaptureStderr();
    // Unlike a view built from a bad shape, one built from an ORT value throws when no record can
    // be made, after the reason has gone to stderr.
    try {
        OstrevaneTensorView view(rt.api, value, "sr");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to create ostrevane tensor 'sr' from ort tensor");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Shape is empty\n");
    // The failed view did not take over the value, so it is still released here.
    rt.api->ReleaseValue(value);
}
