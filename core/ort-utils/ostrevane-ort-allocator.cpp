/*
 * Gives ONNX Runtime an allocator built from C callbacks over debug_alloc and debug_free, and
 * counts what passes through them. The constructor fills the function table of the OrtAllocator
 * base; the runtime then calls the entries with that base pointer, and they cast it back to reach
 * the counters. Alloc and Free also maintain the map of live blocks, while Reserve and
 * AllocOnStream only add to their totals.
 */
#include "core/ort-utils/ostrevane-ort-allocator.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "core/ostrevane-utils/debug-utils.h"

namespace {

// The downcast holds because only the constructor below installs these callbacks, so the record is
// the base of an OstrevaneOrtAllocator.
OstrevaneOrtAllocator* self(OrtAllocator* allocator) { return static_cast<OstrevaneOrtAllocator*>(allocator); }

void* ORT_API_CALL OstrevaneAlloc(OrtAllocator* allocator, size_t size) {
    void* pointer = debug_alloc(size);
    if (pointer == nullptr) return nullptr;
    self(allocator)->total_allocated += size;
    self(allocator)->allocated_blocks[pointer] = size;
    return pointer;
}

void ORT_API_CALL OstrevaneFree(OrtAllocator* allocator, void* pointer) {
    // The size has to be read before debug_free gives the block up.
    self(allocator)->total_freed += debug_alloc_get_size(pointer);
    debug_free(pointer, __FILE__, __LINE__, "OstrevaneFree");
    // Blocks from Reserve or AllocOnStream were not entered in the map, so erasing them changes
    // nothing.
    self(allocator)->allocated_blocks.erase(pointer);
}

const OrtMemoryInfo* ORT_API_CALL OstrevaneInfo(const OrtAllocator* allocator) {
    const auto* me = static_cast<const OstrevaneOrtAllocator*>(allocator);
    std::fprintf(stderr, "OstrevaneInfo: 0x%" PRIxPTR "\n", reinterpret_cast<uintptr_t>(me->memory_info));
    // The pointer given to the constructor is passed on as it is, so it must stay valid while the
    // runtime uses the allocator.
    return me->memory_info;
}

void* ORT_API_CALL OstrevaneReserve(OrtAllocator* allocator, size_t size) {
    void* pointer = debug_alloc(size);
    if (pointer != nullptr) self(allocator)->total_reserved += size;
    return pointer;
}

OrtStatus* ORT_API_CALL OstrevaneGetStats(const OrtAllocator* allocator, OrtKeyValuePairs** out) noexcept {
    // The runtime's record takes a const allocator here; the counter is ours.
    ++const_cast<OstrevaneOrtAllocator*>(static_cast<const OstrevaneOrtAllocator*>(allocator))->total_stats_requested;
    // A null status means success; the null output says there are no statistics to show.
    if (out != nullptr) *out = nullptr;
    return nullptr;
}

void* ORT_API_CALL OstrevaneAllocOnStream(OrtAllocator* allocator, size_t size, OrtSyncStream*) {
    void* pointer = debug_alloc(size);
    if (pointer != nullptr) self(allocator)->total_alloc_on_stream += size;
    return pointer;
}

}  // namespace

OstrevaneOrtAllocator::OstrevaneOrtAllocator(const OrtMemoryInfo* memory_info) : OrtAllocator{}, memory_info(memory_info) {
    // The record's layout of API 23; a newer runtime reads no entry point
    // beyond it.
    version = 23;
    Alloc = OstrevaneAlloc;
    Free = OstrevaneFree;
    Info = OstrevaneInfo;
    Reserve = OstrevaneReserve;
    GetStats = OstrevaneGetStats;
    AllocOnStream = OstrevaneAllocOnStream;
}

OstrevaneOrtAllocator::~OstrevaneOrtAllocator() = default;

void OstrevaneOrtAllocator::print_stats() {
    print_size("Total allocated: ", total_allocated);
    print_size("Total freed: ", total_freed);
    print_size("Total reserved: ", total_reserved);
    print_size("Total stats requested: ", total_stats_requested);
    print_size("Total stats released: ", total_stats_released);
    print_size("Total alloc on stream: ", total_alloc_on_stream);
    std::fprintf(stderr, "Allocated blocks: %zu\n", allocated_blocks.size());
    // Written as glibc writes %p, so the report reads the same on Windows.
    for (const auto& [pointer, size] : allocated_blocks)
        std::fprintf(stderr, "  0x%" PRIxPTR ": %zu\n", reinterpret_cast<uintptr_t>(pointer), size);
    // A block listed above can still be freed later: it then adds to total_freed although its
    // allocation is no longer counted.
    total_allocated = total_freed = total_reserved = 0;
    total_stats_requested = total_stats_released = total_alloc_on_stream = 0;
    allocated_blocks.clear();
}
