/*
 * Reads and writes 16-bit PCM WAV files and whole binary files, formats statistics and sizes, and
 * tracks heap blocks for debugging. The WAV functions report failure by printing to stderr and
 * returning false, while the whole-file functions log and throw through fail_file. Debug
 * allocations carry a hidden header in front of the returned pointer, and a mutex-guarded set of
 * live pointers is checked before that header is read. A block from debug_alloc or debug_calloc
 * must go back through debug_free, since its pointer is not the start of the heap block.
 */
#include "core/ostrevane-utils/debug-utils.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/open-file.h"
#include "core/ostrevane-utils/path-text.h"

namespace {

struct FileCloser {
    void operator()(FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool read_exact(FILE* file, void* buffer, size_t length) {
    return std::fread(buffer, 1, length, file) == length;
}

// Joins little-endian bytes by shifting, so the result doesn't depend on the host's byte order:
// 0x34 0x12 becomes 0x1234. On a short read the value is left untouched.
bool read_u16(FILE* file, uint16_t* value) {
    unsigned char b[2];
    if (!read_exact(file, b, 2)) return false;
    *value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool read_u32(FILE* file, uint32_t* value) {
    unsigned char b[4];
    if (!read_exact(file, b, 4)) return false;
    *value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
             (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

// Moves forward without reading. fseek can succeed past the end of the file, so a truncated chunk
// may show up only at the next read.
bool skip(FILE* file, uint64_t length) {
    if (length == 0) return true;
    if (length > static_cast<uint64_t>(std::numeric_limits<long>::max())) return false;
    return std::fseek(file, static_cast<long>(length), SEEK_CUR) == 0;
}

// Finds the chunk with the id; on success the file stands at its first byte.
// Chunks of odd size are followed by a pad byte.
bool find_chunk(FILE* file, const char* id, uint32_t* size) {
    char chunk_id[4];
    if (!read_exact(file, chunk_id, 4)) return false;
    while (true) {
        uint32_t chunk_size = 0;
        if (!read_u32(file, &chunk_size)) return false;
        if (std::memcmp(chunk_id, id, 4) == 0) {
            *size = chunk_size;
            return true;
        }
        // Widened before the pad byte is added, as 0xFFFFFFFF + 1 would wrap to 0 in 32 bits. A
        // size of 5 skips 6.
        if (!skip(file, static_cast<uint64_t>(chunk_size) + (chunk_size & 1u))) return false;
        if (!read_exact(file, chunk_id, 4)) return false;
    }
}

void put_u16(unsigned char* out, uint16_t value) {
    out[0] = static_cast<unsigned char>(value & 0xFF);
    out[1] = static_cast<unsigned char>(value >> 8);
}

void put_u32(unsigned char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

// The line and function come from the caller, so the log and the exception name the place that
// failed.
[[noreturn]] void fail_file(const char* function, int line, const std::string& message) {
    ostrevane_log(__FILE__, line, function, "%s", message.c_str());
    throw std::runtime_error(std::string(ostrevane_base_name(__FILE__)) + ":" + std::to_string(line) + ":" + function +
                             " - " + message);
}

}  // namespace

// Mixes all channels down to one and scales to the range -1 to 1. The caller owns the malloc'd
// buffer and releases it with free. After the null check, a failure leaves samples null and count
// 0, and the sample rate is not written.
bool load_wav_data(const char* path, float** samples, size_t* count, uint32_t* sample_rate) {
    if (samples == nullptr || count == nullptr || sample_rate == nullptr) {
        std::fprintf(stderr, "load_wav_data: null output pointer\n");
        return false;
    }
    *samples = nullptr;
    *count = 0;
    File file(path != nullptr ? ostrevane::open_file(ostrevane::path_from_utf8(path), "rb") : nullptr);
    if (!file) {
        std::perror("Failed to open WAV file");
        return false;
    }
    FILE* f = file.get();
    char tag[4];
    if (!read_exact(f, tag, 4) || std::memcmp(tag, "RIFF", 4) != 0) {
        std::fprintf(stderr, "Not a RIFF file\n");
        return false;
    }
    uint32_t riff_size = 0;
    if (!read_u32(f, &riff_size) || !read_exact(f, tag, 4) || std::memcmp(tag, "WAVE", 4) != 0) {
        std::fprintf(stderr, "Not a WAVE file\n");
        return false;
    }
    uint32_t fmt_size = 0;
    // The search runs forward only, so fmt has to come before data: a data chunk met here is
    // skipped and not found later.
    if (!find_chunk(f, "fmt ", &fmt_size)) {
        std::fprintf(stderr, "No fmt chunk found\n");
        return false;
    }
    if (fmt_size < 16) {
        std::fprintf(stderr, "fmt chunk too small\n");
        return false;
    }
    uint16_t audio_format = 0, channels = 0, block_align = 0, bits_per_sample = 0;
    uint32_t rate = 0, byte_rate = 0;
    if (!read_u16(f, &audio_format) || !read_u16(f, &channels) || !read_u32(f, &rate) || !read_u32(f, &byte_rate) ||
        !read_u16(f, &block_align) || !read_u16(f, &bits_per_sample)) {
        std::fprintf(stderr, "Truncated fmt chunk\n");
        return false;
    }
    if (!skip(f, static_cast<uint64_t>(fmt_size - 16) + (fmt_size & 1u))) {
        std::fprintf(stderr, "Truncated fmt chunk\n");
        return false;
    }
    if (audio_format != 1 || bits_per_sample != 16) {
        std::fprintf(stderr, "Only 16-bit PCM WAV files are supported\n");
        return false;
    }
    if (channels == 0) {
        std::fprintf(stderr, "WAV file has no channels\n");
        return false;
    }
    uint32_t data_size = 0;
    if (!find_chunk(f, "data", &data_size)) {
        std::fprintf(stderr, "No data chunk found\n");
        return false;
    }
    const long data_offset = std::ftell(f);
    if (data_offset < 0 || std::fseek(f, 0, SEEK_END) != 0) {
        std::fprintf(stderr, "Failed to determine WAV data size\n");
        return false;
    }
    const long end = std::ftell(f);
    if (end < data_offset || std::fseek(f, data_offset, SEEK_SET) != 0) {
        std::fprintf(stderr, "Failed to seek to WAV data\n");
        return false;
    }
    const uint64_t available = static_cast<uint64_t>(end - data_offset);
    // A header may claim more than the file holds. If it says 1000 bytes and 600 follow, a stereo
    // file yields 600 / 4 = 150 frames; a partial last frame is dropped.
    const uint64_t bytes = std::min<uint64_t>(data_size, available);
    const size_t frame_bytes = static_cast<size_t>(channels) * 2;
    const size_t frames = static_cast<size_t>(bytes / frame_bytes);
    if (frames == 0) {
        std::fprintf(stderr, "No samples found\n");
        return false;
    }
    float* out = static_cast<float*>(std::malloc(frames * sizeof(float)));
    if (out == nullptr) {
        std::fprintf(stderr, "Failed to allocate %zu samples\n", frames);
        return false;
    }
    // Folds the division by the channel count into the scale: stereo samples 16384 and 0 sum to
    // 16384 and give 0.25.
    const float scale = 1.0f / 32768.0f / static_cast<float>(channels);
    // About 64 KiB at a time, whatever the channel count.
    const size_t kBlockFrames = std::max<size_t>(1, 65536 / frame_bytes);
    std::vector<unsigned char> block(kBlockFrames * frame_bytes);
    for (size_t done = 0; done < frames;) {
        const size_t want = std::min(kBlockFrames, frames - done);
        const size_t got = std::fread(block.data(), 1, want * frame_bytes, f);
        if (got < want * frame_bytes) {
            std::fprintf(stderr, "Failed to read sample %zu\n", done + got / frame_bytes);
            std::free(out);
            return false;
        }
        for (size_t i = 0; i < want; ++i) {
            int64_t sum = 0;
            const unsigned char* frame = block.data() + i * frame_bytes;
            // Going through uint16_t to int16_t restores the sign: bytes 0xFF 0xFF become -1.
            for (size_t c = 0; c < channels; ++c)
                sum += static_cast<int16_t>(static_cast<uint16_t>(frame[2 * c] | (frame[2 * c + 1] << 8)));
            out[done + i] = static_cast<float>(sum) * scale;
        }
        done += want;
    }
    *samples = out;
    *count = frames;
    *sample_rate = rate;
    return true;
}

// Writes a 44-byte header and then mono 16-bit samples. Count, rate and samples are checked before
// the file is opened, because mode wb empties an existing file. A later write failure can leave a
// partial file behind.
bool save_wav_data(const char* path, const float* samples, size_t count, uint32_t sample_rate) {
    // The RIFF size (36 + 2 * count) and the byte rate must fit 32 bits.
    if (count > (std::numeric_limits<uint32_t>::max() - 36u) / 2u) {
        std::fprintf(stderr, "Too many samples for a WAV file: %zu\n", count);
        return false;
    }
    if (sample_rate > std::numeric_limits<uint32_t>::max() / 2u) {
        std::fprintf(stderr, "Sample rate too high for a WAV file: %u\n", sample_rate);
        return false;
    }
    if (samples == nullptr && count > 0) {
        std::fprintf(stderr, "save_wav_data: samples are null\n");
        return false;
    }
    File file(path != nullptr ? ostrevane::open_file(ostrevane::path_from_utf8(path), "wb") : nullptr);
    if (!file) {
        std::perror("Failed to open WAV file");
        return false;
    }
    // The bound on count keeps this cast exact, and the size is even, so no pad byte is needed.
    const uint32_t data_bytes = static_cast<uint32_t>(count * 2);
    unsigned char header[44];
    std::memcpy(header, "RIFF", 4);
    put_u32(header + 4, 36 + data_bytes);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put_u32(header + 16, 16);
    put_u16(header + 20, 1);
    put_u16(header + 22, 1);
    put_u32(header + 24, sample_rate);
    put_u32(header + 28, sample_rate * 2);
    put_u16(header + 32, 2);
    put_u16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, data_bytes);
    bool ok = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header;

    constexpr size_t kBlock = 8192;
    std::vector<unsigned char> block(kBlock * 2);
    for (size_t done = 0; ok && done < count;) {
        const size_t n = std::min(kBlock, count - done);
        for (size_t i = 0; i < n; ++i) {
            float v = samples[done + i];
            // std::max(-1.0f, NaN) returns -1, so without this line a NaN would be written as full
            // negative scale instead of silence.
            if (std::isnan(v)) v = 0.0f;
            v = std::min(1.0f, std::max(-1.0f, v));
            int32_t s = static_cast<int32_t>(v * 32768.0f);
            // 1.0 scales to 32768, one above the int16_t range, while -1.0 fits exactly as -32768.
            if (s > 32767) s = 32767;
            put_u16(block.data() + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(s)));
        }
        ok = std::fwrite(block.data(), 1, n * 2, file.get()) == n * 2;
        done += n;
    }
    // The deleter ignores fclose's result, so ownership is released and the file closed by hand to
    // catch a failed flush. This runs after a failed write too, so the handle is closed on either
    // path.
    FILE* raw = file.release();
    if (std::fclose(raw) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "Failed to write WAV file %s\n", path);
        return false;
    }
    return true;
}

std::vector<uint8_t> load_file_into_memory(const std::string& path) {
    const std::filesystem::path name = ostrevane::path_from_utf8(path);
    File file(ostrevane::open_file(name, "rb"));
    // A folder opens on Linux, but has no size to read.
    std::error_code error;
    if (!file || std::filesystem::is_directory(name, error))
        fail_file(__func__, __LINE__, "Failed to open file: '" + path + "'");
    // Stays -1 when the seek fails, so a failed seek and a failed ftell share one check.
    long size = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        fail_file(__func__, __LINE__, "Failed to read file: '" + path + "' completely. Expected 0 bytes, but read 0 bytes.");
    std::vector<uint8_t> data(static_cast<size_t>(size));
    const size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), file.get());
    if (got != data.size())
        fail_file(__func__, __LINE__,
                  "Failed to read file: '" + path + "' completely. Expected " + std::to_string(data.size()) +
                      " bytes, but read " + std::to_string(got) + " bytes.");
    return data;
}

// Opening truncates an existing file, so a failed write doesn't preserve the old content.
void save_memory_to_file(const std::string& path, const std::vector<uint8_t>& data) {
    File file(ostrevane::open_file(ostrevane::path_from_utf8(path), "wb"));
    if (!file) fail_file(__func__, __LINE__, "Failed to open file: '" + path + "'");
    size_t wrote = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), file.get());
    // Buffered bytes only reach the disk at close; a failing close is a short write.
    if (std::fclose(file.release()) != 0 && wrote == data.size()) wrote = 0;
    if (wrote != data.size())
        fail_file(__func__, __LINE__,
                  "Failed to write file: '" + path + "' completely. Expected " + std::to_string(data.size()) +
                      " bytes, but wrote " + std::to_string(wrote) + " bytes.");
}

// Takes two passes, as the deviation needs the mean first. It divides by the count, not count - 1:
// values 1 and 3 give mean 2 and std 1.
std::string float_vector_stats(const std::vector<float>& values) {
    if (values.empty()) return "float_vector_stats(size=0)";
    float min = values[0], max = values[0], sum = 0.0f;
    for (float v : values) {
        min = std::min(min, v);
        max = std::max(max, v);
        sum += v;
    }
    const float mean = sum / static_cast<float>(values.size());
    float squares = 0.0f;
    for (float v : values) squares += (v - mean) * (v - mean);
    const float deviation = std::sqrt(squares / static_cast<float>(values.size()));
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "float_vector_stats(size=%zu, min=%f, max=%f, mean=%f, std=%f)", values.size(),
                  min, max, mean, deviation);
    return buffer;
}

// Debug allocation ---------------------------------------------------------

std::atomic<uint64_t> debug_allocated_bytes{0};

namespace {

// The pointers handed out and not yet freed, so that a foreign pointer is
// never read in front of.
struct Registry {
    std::mutex mutex;
    std::unordered_set<const void*> live;
};

Registry& registry() {
    static Registry* instance = new Registry();  // outlives every static destructor
    return *instance;
}

bool is_live(const void* pointer) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.live.count(pointer) != 0;
}

struct Header {
    uint64_t total;
    uint32_t magic;
};

// Only for pointers known to be live, as it reads the bytes in front of them. The offsets 0 and 8
// must match what debug_alloc writes.
Header read_header(const void* pointer) {
    Header header{};
    const unsigned char* block = static_cast<const unsigned char*>(pointer) - kDebugAllocHeader;
    std::memcpy(&header.total, block, sizeof header.total);
    std::memcpy(&header.magic, block + 8, sizeof header.magic);
    return header;
}

}  // namespace

// Returns zeroed memory, or null on overflow or failed allocation. A size of 0 still gets a header
// and a distinct non-null pointer that has to be freed.
void* debug_alloc(size_t size) {
    // Without this the sum could wrap to a small number, and the header would be written past a
    // block that is too short.
    if (size > std::numeric_limits<size_t>::max() - kDebugAllocHeader) return nullptr;
    const uint64_t total = static_cast<uint64_t>(size) + kDebugAllocHeader;
    unsigned char* block = static_cast<unsigned char*>(std::calloc(1, size + kDebugAllocHeader));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &total, sizeof total);
    const uint32_t magic = kDebugAllocMagic;
    std::memcpy(block + 8, &magic, sizeof magic);
    void* pointer = block + kDebugAllocHeader;
    {
        // Registered once the header is complete, so a pointer found in the set has one to read.
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.live.insert(pointer);
    }
    debug_allocated_bytes += total;
    return pointer;
}

void* debug_calloc(size_t count, size_t size) {
    // Checks the product by division before it can wrap; the size != 0 test avoids dividing by
    // zero.
    if (size != 0 && count > std::numeric_limits<size_t>::max() / size) return nullptr;
    return debug_alloc(count * size);
}

// Gives the requested size plus the header, the same amount added to debug_allocated_bytes. Null,
// an unknown pointer and a damaged magic return 0, the last two with a log line.
uint64_t debug_alloc_get_size(const void* pointer) {
    if (pointer == nullptr) return 0;
    if (!is_live(pointer)) {
        OSTREVANE_LOG("Error: debug_alloc_get_size: %p was not handed out by debug_alloc", pointer);
        return 0;
    }
    const Header header = read_header(pointer);
    if (header.magic != kDebugAllocMagic) {
        OSTREVANE_LOG("Error: debug_alloc_get_size: Invalid magic number: got 0x%08x, expected 0x%08x", header.magic,
                      kDebugAllocMagic);
        return 0;
    }
    return header.total;
}

void debug_free(void* pointer, const char* file, int line, const char* function) {
    if (pointer == nullptr) return;
    Registry& r = registry();
    // Held from the lookup to the erase, so two threads freeing the same pointer can't both pass
    // the check. The lock is dropped before logging and before free.
    std::unique_lock<std::mutex> lock(r.mutex);
    if (r.live.count(pointer) == 0) {
        lock.unlock();
        OSTREVANE_LOG("Error: DEBUG_FREE: %p was not handed out by debug_alloc at %s:%d %s", pointer,
                      file != nullptr ? file : "", line, function != nullptr ? function : "");
        return;
    }
    const Header header = read_header(pointer);
    // An overwritten header means total can't be relied on either, so the block stays allocated,
    // registered and counted.
    if (header.magic != kDebugAllocMagic) {
        lock.unlock();
        OSTREVANE_LOG("Error: DEBUG_FREE: Invalid magic number: got 0x%08x, expected 0x%08x at %s:%d %s", header.magic,
                      kDebugAllocMagic, file != nullptr ? file : "", line, function != nullptr ? function : "");
        return;
    }
    // Erased before std::free: once freed, the address could be reused by debug_alloc on another
    // thread, and a later erase would drop that new block's entry.
    r.live.erase(pointer);
    lock.unlock();
    debug_allocated_bytes -= header.total;
    std::free(static_cast<unsigned char*>(pointer) - kDebugAllocHeader);
}

// Returns snprintf's result, the length the full text needs, which can exceed buffer_length when
// the text is cut. Units step by 1024: 1023 prints as 1023 bytes, 1536 as 1.50 KB (1536 bytes).
int format_size(size_t size, char* buffer, size_t buffer_length) {
    if (size < 1024) return std::snprintf(buffer, buffer_length, "%zu bytes", size);
    if (size < 1048576)
        return std::snprintf(buffer, buffer_length, "%.2f KB (%zu bytes)", static_cast<float>(size) / 1024.0f, size);
    if (size < 1073741824)
        return std::snprintf(buffer, buffer_length, "%.2f MB (%zu bytes)", static_cast<float>(size) / 1048576.0f, size);
    return std::snprintf(buffer, buffer_length, "%.2f GB (%zu bytes)", static_cast<float>(size) / 1073741824.0f, size);
}

void print_size(const char* label, size_t size) {
    char buffer[100];
    format_size(size, buffer, sizeof buffer);
    std::fprintf(stderr, "%s %s\n", label, buffer);
}
