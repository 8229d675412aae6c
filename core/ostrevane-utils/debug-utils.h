#pragma once

// WAV and whole-file helpers, vector statistics and the debug allocation
// functions of the speech library.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads a 16-bit PCM WAV file; several channels are mixed down to mono. On
// success *samples is a malloc'ed buffer that the caller frees with free().
// Every failure prints its reason on standard error and returns false.
bool load_wav_data(const char* path, float** samples, size_t* count, uint32_t* sample_rate);

// Writes mono 16-bit PCM. Returns false, with the reason on standard error,
// when the file cannot be written whole or the audio does not fit a WAV
// header.
bool save_wav_data(const char* path, const float* samples, size_t count, uint32_t sample_rate);

// Whole files as bytes; failures throw std::runtime_error.
std::vector<uint8_t> load_file_into_memory(const std::string& path);
void save_memory_to_file(const std::string& path, const std::vector<uint8_t>& data);

// "float_vector_stats(size=.., min=.., max=.., mean=.., std=..)".
std::string float_vector_stats(const std::vector<float>& values);

// Debug allocation. Every block carries a 32-byte header in front of the
// pointer handed out: the total size (requested + 32) and a magic number.
constexpr uint32_t kDebugAllocMagic = 0x71a3beef;
constexpr size_t kDebugAllocHeader = 32;

// Bytes held by live debug blocks, headers included.
extern std::atomic<uint64_t> debug_allocated_bytes;

// A zero-filled block; null when the size overflows or memory runs out.
void* debug_alloc(size_t size);
void* debug_calloc(size_t count, size_t size);

// The block's total size, or 0 (with a message) for a pointer that this
// allocator did not hand out or whose header is damaged. Null gives 0.
uint64_t debug_alloc_get_size(const void* pointer);

// Frees a block handed out by debug_alloc; anything else is reported and left
// alone.
void debug_free(void* pointer, const char* file, int line, const char* function);
#define DEBUG_FREE(pointer) debug_free((pointer), __FILE__, __LINE__, __func__)

// "1023 bytes", "1.00 KB (1024 bytes)", ... ; returns what snprintf returns.
int format_size(size_t size, char* buffer, size_t buffer_length);
// "<label> <formatted size>\n" on standard error.
void print_size(const char* label, size_t size);
