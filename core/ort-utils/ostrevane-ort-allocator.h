#pragma once

// The speech library's allocator in the form ONNX Runtime accepts (version
// 23). Blocks carry the debug header of debug_alloc, so that a wrong pointer
// handed back is reported instead of freed. Not for use from two threads at
// once; it must outlive every runtime object that allocates through it.

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <map>

class OstrevaneOrtAllocator : public OrtAllocator {
public:
    explicit OstrevaneOrtAllocator(const OrtMemoryInfo* memory_info);
    ~OstrevaneOrtAllocator();
    OstrevaneOrtAllocator(const OstrevaneOrtAllocator&) = delete;
    OstrevaneOrtAllocator& operator=(const OstrevaneOrtAllocator&) = delete;

    // Writes the counters and the live blocks on standard error, then resets
    // the counters and forgets the blocks (which stay allocated).
    void print_stats();

    const OrtMemoryInfo* memory_info;
    uint64_t total_allocated = 0;        // bytes requested through Alloc
    uint64_t total_freed = 0;            // block sizes (headers included) passed to Free
    uint64_t total_reserved = 0;         // bytes requested through Reserve
    uint64_t total_stats_requested = 0;  // GetStats calls
    uint64_t total_stats_released = 0;
    uint64_t total_alloc_on_stream = 0;  // bytes requested through AllocOnStream
    std::map<void*, size_t> allocated_blocks;  // Alloc's live blocks: pointer to requested size
};
