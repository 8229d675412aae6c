/*
 * Drives an ONNX Runtime allocator through the function pointers of its OrtAllocator record, as
 * the runtime itself would. Three accounts are compared after each step: the header in front of a
 * block, the allocator's own totals and map of live blocks, and debug_allocated_bytes. That last
 * counter lives outside the allocator, so the tests measure differences from a value read earlier
 * and do not expect zero. The later tests cover damaged and foreign pointers, the printed
 * statistics, and a session that asks the allocator for the memory of an input name.
 */
#include "core/ort-utils/ostrevane-ort-allocator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "core/ostrevane-utils/debug-utils.h"
#include "core/ort-utils/tests/ort_test_env.h"

using ort_test::fixture;
using ort_test::Runtime;
using ::testing::HasSubstr;

namespace {

// Reads the first 8 bytes of the 32-byte header. The size held there counts the header too, so a
// request for 10 bytes reads back as 42. memcpy avoids any alignment or aliasing assumption.
uint64_t header_size(const void* p) {
    uint64_t total;
    std::memcpy(&total, static_cast<const char*>(p) - 32, 8);
    return total;
}

// The magic number follows the 8-byte size, which puts it 32 - 8 = 24 bytes before the caller's
// pointer.
uint32_t header_magic(const void* p) {
    uint32_t magic;
    std::memcpy(&magic, static_cast<const char*>(p) - 24, 4);
    return magic;
}

}  // namespace

TEST(OrtAllocator, AllocAndFreeKeepTheCountsAndTheLiveBlocks) {
    Runtime rt;
    OstrevaneOrtAllocator allocator(rt.memory);
    OrtAllocator* record = &allocator;
    EXPECT_EQ(record->version, 23u);

    const uint64_t before = debug_allocated_bytes.load();
    auto* p = static_cast<unsigned char*>(record->Alloc(record, 10));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(header_size(p), 42u);
    EXPECT_EQ(header_magic(p), 0x71a3beefu);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0);
    EXPECT_EQ(allocator.total_allocated, 10u);
    EXPECT_EQ(allocator.allocated_blocks.at(p), 10u);
    EXPECT_EQ(debug_allocated_bytes.load(), before + 42);

    // An empty request still yields a real block: a header of 32 bytes, a pointer of its own and
    // an entry in the map, so it has to be freed like the others.
    void* zero = record->Alloc(record, 0);
    EXPECT_EQ(header_size(zero), 32u);
    EXPECT_EQ(allocator.allocated_blocks.size(), 2u);

    record->Free(record, p);
    record->Free(record, zero);
    record->Free(record, nullptr);
    // 42 for the first block and 32 for the empty one; freeing null adds nothing.
    EXPECT_EQ(allocator.total_freed, 74u);  // headers included
    EXPECT_TRUE(allocator.allocated_blocks.empty());
    EXPECT_EQ(debug_allocated_bytes.load(), before);

    // Reserve and AllocOnStream have totals of their own and stay out of the map, yet Free must
    // take their blocks and bring the live byte count back.
    void* reserved = record->Reserve(record, 8);
    void* on_stream = record->AllocOnStream(record, 16, nullptr);
    EXPECT_EQ(allocator.total_reserved, 8u);
    EXPECT_EQ(allocator.total_alloc_on_stream, 16u);
    EXPECT_TRUE(allocator.allocated_blocks.empty());
    record->Free(record, reserved);
    record->Free(record, on_stream);
    EXPECT_EQ(debug_allocated_bytes.load(), before);

    // Starts as a non-null pointer, so the null check below proves that GetStats wrote to it.
    OrtKeyValuePairs* stats = reinterpret_cast<OrtKeyValuePairs*>(&allocator);
    EXPECT_EQ(record->GetStats(record, &stats), nullptr);
    EXPECT_EQ(stats, nullptr);
    EXPECT_EQ(allocator.total_stats_requested, 1u);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(record->Info(record), rt.memory);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("OstrevaneInfo: 0x"));
}

TEST(OrtAllocator, WrongPointersAreReportedAndNotFreed) {
    Runtime rt;
    OstrevaneOrtAllocator allocator(rt.memory);
    auto* p = static_cast<unsigned char*>(allocator.Alloc(&allocator, 4));
    const uint64_t live = debug_allocated_bytes.load();

    // Kept so that the header can be mended afterwards; with the wrong magic number the block
    // could not be released at the end of the test.
    const unsigned char saved = p[-24];
    p[-24] ^= 0xFF;  // damage the magic number
    ::testing::internal::CaptureStderr();
    allocator.Free(&allocator, p);
    const std::string report = ::testing::internal::GetCapturedStderr();
    // One Free gives two reports: the size lookup fails first, then the release itself, and the
    // live byte count does not move.
    EXPECT_THAT(report, HasSubstr("debug_alloc_get_size(): Error: debug_alloc_get_size: Invalid magic number: got 0x"));
    EXPECT_THAT(report, HasSubstr("Error: DEBUG_FREE: Invalid magic number: got 0x"));
    EXPECT_THAT(report, HasSubstr(", expected 0x71a3beef at "));
    EXPECT_THAT(report, HasSubstr(" OstrevaneFree"));
    EXPECT_EQ(debug_allocated_bytes.load(), live);
    EXPECT_TRUE(allocator.allocated_blocks.empty());  // it leaves the map all the same
    p[-24] = saved;
    DEBUG_FREE(p);
    // 4 bytes asked for plus the 32-byte header.
    EXPECT_EQ(debug_allocated_bytes.load(), live - 36);

    // A pointer this allocator never handed out is not read in front of.
    std::vector<unsigned char> foreign(8);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(debug_alloc_get_size(foreign.data() + 4), 0u);
    allocator.Free(&allocator, foreign.data() + 4);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("was not handed out by debug_alloc"));
}

TEST(OrtAllocator, StatsReportThenReset) {
    Runtime rt;
    OstrevaneOrtAllocator allocator(rt.memory);
    ::testing::internal::CaptureStderr();
    allocator.print_stats();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Total allocated:  0 bytes\nTotal freed:  0 bytes\nTotal reserved:  0 bytes\n"
              "Total stats requested:  0 bytes\nTotal stats released:  0 bytes\n"
              "Total alloc on stream:  0 bytes\nAllocated blocks: 0\n");

    void* p = allocator.Alloc(&allocator, 2048);
    ::testing::internal::CaptureStderr();
    allocator.print_stats();
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(report, HasSubstr("Total allocated:  2.00 KB (2048 bytes)\n"));
    EXPECT_THAT(report, HasSubstr("Allocated blocks: 1\n  0x"));
    EXPECT_THAT(report, HasSubstr(": 2048\n"));
    EXPECT_EQ(allocator.total_allocated, 0u);
    EXPECT_TRUE(allocator.allocated_blocks.empty());
    // Printing has emptied the map and zeroed the totals but the block is still live, so it is
    // released directly.
    DEBUG_FREE(p);
}

TEST(OrtAllocator, TheRuntimeAllocatesSessionNamesThroughIt) {
    Runtime rt;
    OrtSessionOptions* options = rt.recognition_options();
    OrtModelSession session;
    ASSERT_EQ(session.open_path(rt.api, rt.env, options, fixture("scale_add.ort").c_str()), 0);
    OstrevaneOrtAllocator allocator(rt.memory);
    char* name = nullptr;
    ASSERT_EQ(rt.take_message(rt.api->SessionGetInputName(session.get(), 1, &allocator, &name)), "");
    EXPECT_STREQ(name, "step");
    EXPECT_EQ(allocator.allocated_blocks.size(), 1u);
    allocator.Free(&allocator, name);
    EXPECT_TRUE(allocator.allocated_blocks.empty());
    // The freed total includes headers and the allocated total does not, so one block leaves a
    // difference of exactly 32.
    EXPECT_EQ(allocator.total_freed, allocator.total_allocated + 32);
    rt.api->ReleaseSessionOptions(options);
}
