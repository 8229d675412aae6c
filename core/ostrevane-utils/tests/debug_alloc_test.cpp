/*
 * Checks the byte count kept by the debug allocator, its refusal of sizes that overflow, and the
 * size texts. The count is shared by the whole process, so it is compared with its value at the
 * start.
 */
#include "core/ostrevane-utils/debug-utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

TEST(DebugAlloc, BlocksCarryTheirHeaderAndRefuseOverflowingSizes) {
    const uint64_t before = debug_allocated_bytes.load();
    auto* p = static_cast<unsigned char*>(debug_calloc(3, 4));
    ASSERT_NE(p, nullptr);
    // 3 * 4 = 12 bytes asked for and 32 in front of them make 44; the shared count includes both.
    EXPECT_EQ(debug_alloc_get_size(p), 44u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(p[i], 0);
    EXPECT_EQ(debug_allocated_bytes.load(), before + 44);
    DEBUG_FREE(p);
    EXPECT_EQ(debug_allocated_bytes.load(), before);

    EXPECT_EQ(debug_alloc(std::numeric_limits<size_t>::max()), nullptr);
    // Fits size_t alone but not with the 32 extra bytes; in the next call the product itself
    // overflows.
    EXPECT_EQ(debug_alloc(std::numeric_limits<size_t>::max() - 16), nullptr);
    EXPECT_EQ(debug_calloc(std::numeric_limits<size_t>::max() / 2, 3), nullptr);
    EXPECT_EQ(debug_allocated_bytes.load(), before);
    EXPECT_EQ(debug_alloc_get_size(nullptr), 0u);
    DEBUG_FREE(nullptr);
}

TEST(DebugAlloc, FormatsSizes) {
    struct Case {
        size_t size;
        const char* text;
    };
    for (const Case& c : {Case{1023, "1023 bytes"}, Case{1024, "1.00 KB (1024 bytes)"},
                          Case{1048576, "1.00 MB (1048576 bytes)"}, Case{1536 * 1024, "1.50 MB (1572864 bytes)"},
                          Case{size_t{3} << 30, "3.00 GB (3221225472 bytes)"}}) {
        char buffer[100];
        format_size(c.size, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.text);
    }
}
