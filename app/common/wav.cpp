/*
 * Turns 16-bit mono samples into WAV files, and reads WAV files back into format fields and
 * samples. Writing builds header and samples in memory, then hands them to write_atomically and
 * throws on failure. Reading loads the whole file under a size limit and walks its chunks; a file
 * it refuses gives an empty result, with the reason in `why` as a phrase without a subject.
 */
#include "app/common/wav.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "app/common/atomic_file.h"
#include "app/common/console.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ostrevane {

namespace {

// The top byte is widened to unsigned before its shift, since a value of 0x80 or more would
// otherwise move into the sign bit of an int.
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put_le(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The shift rounds down to whole MiB, so a limit under 1 MiB is shown as 0.
std::string too_large(std::size_t max_bytes) {
    return "is too large: more than " + std::to_string(max_bytes >> 20) + " MiB";
}

// The whole file in `bytes`, or false with `why` set.
bool read_whole(const std::filesystem::path& path, std::string& bytes, std::string& why, std::size_t max_bytes) {
#ifdef _WIN32
    // With an error code passed in, these checks report trouble through their result instead of
    // throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        why = std::filesystem::exists(path, error) ? "is not a regular file" : "cannot be read";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot be read";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > max_bytes) {
        why = too_large(max_bytes);
        return false;
    }
    in.seekg(0);
    // The size has passed the limit by now, so max_bytes also bounds the memory taken here.
    bytes.resize(static_cast<std::size_t>(size));
    if (!in.read(bytes.data(), size)) {
        why = "cannot be read";
        return false;
    }
    return true;
#else
    // Opened without blocking, so a FIFO with no writer does not hold us, and
    // then looked at: only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot be read";
        return false;
    }
    struct stat info {};
    bool ok = false;
    // Asks about the open descriptor, not the path, so the file examined is the one read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        why = "cannot be read";
    } else if (!S_ISREG(info.st_mode)) {
        why = "is not a regular file";
    } else if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > max_bytes) {
        why = too_large(max_bytes);
    } else {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        // One read may return fewer bytes than asked for, so it repeats until the buffer is full.
        // An early end, as when the file shrinks after fstat, leaves `got` short and fails the
        // read.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ok = got == bytes.size();
        if (!ok) why = "cannot be read";
    }
    ::close(fd);
    // Failures after the open set `why` and fall through to here instead of returning early, so
    // the descriptor is closed on those paths too.
    return ok;
#endif
}

}  // namespace

std::string wav_header(uint32_t rate, uint64_t frames) {
    if (rate < 1) throw std::runtime_error("a WAV file needs a rate of at least 1");
    // The limit is halved instead of doubling `frames`, which could wrap for a huge count. This
    // must come before the narrowing to 32 bits below.
    if (frames > kMaxWavDataBytes / 2)
        throw std::runtime_error("a WAV file holds at most 4 GiB of samples, not " + std::to_string(frames * 2) +
                                 " bytes");
    const auto data_bytes = static_cast<uint32_t>(frames * 2);
    std::string header;
    header.reserve(kWavHeaderBytes);
    header += "RIFF";
    // 36 is the rest of the 44-byte header after this field; 3 frames give 6 + 36 = 42.
    put_le(header, data_bytes + 36, 4);
    header += "WAVEfmt ";
    put_le(header, 16, 4);
    put_le(header, 1, 2);  // PCM
    put_le(header, 1, 2);  // mono
    put_le(header, rate, 4);
    // Bytes per second, then bytes per frame: 48000 and 2 for a rate of 24000.
    put_le(header, rate * 2, 4);
    put_le(header, 2, 2);
    put_le(header, 16, 2);
    header += "data";
    put_le(header, data_bytes, 4);
    return header;
}

std::optional<WavAudio> parse_wav(std::string_view text, std::string& why) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    auto refuse = [&](const char* reason) {
        why = reason;
        return std::nullopt;
    };
    // The length test comes first, as the comparisons read up to byte 12. The RIFF size field in
    // bytes 4 to 7 is not looked at.
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return refuse("is not a WAV file");
    // Stays empty until a format chunk is read, which is how data before format is noticed.
    std::optional<WavAudio> audio;
    std::size_t pos = 12;
    // A chunk header needs 8 bytes; a shorter rest is ignored. The condition also keeps `size -
    // body` from going below zero.
    while (pos + 8 <= size) {
        const unsigned char* chunk = bytes + pos;
        const uint32_t length = le32(chunk + 4);
        const std::size_t body = pos + 8;
        const std::size_t available = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // Both the stated length and the bytes present must cover the 16 read below. A longer
            // format chunk is accepted and its extra bytes are skipped.
            if (length < 16 || available < 16) return refuse("has a cut format chunk");
            const unsigned char* f = bytes + body;
            audio.emplace();
            audio->format = le16(f);
            audio->channels = le16(f + 2);
            audio->rate = le32(f + 4);
            audio->bits = le16(f + 14);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!audio) return refuse("has its data before its format");
            if (length > available) return refuse("is cut short: its data chunk runs past the end of the file");
            // Samples are read as 16-bit pairs whatever `bits` says, and an odd last byte is
            // dropped: a length of 5 gives 2 samples.
            audio->samples.resize(length / 2);
            for (std::size_t i = 0; i < audio->samples.size(); ++i)
                audio->samples[i] = static_cast<int16_t>(le16(bytes + body + 2 * i));
            // The first data chunk ends the walk; whatever follows it is not read.
            return audio;
        }
        if (length > available) return refuse("is cut short: a chunk runs past the end of the file");
        // Chunks start at even offsets, so an odd length is followed by a pad byte: a 3-byte chunk
        // at 12 has its body at 20 and the next chunk at 24.
        pos = body + length + (length & 1);
    }
    return refuse(audio ? "has no data chunk" : "has no format chunk");
}

std::optional<WavAudio> read_wav_file(const std::filesystem::path& path, std::string& why, std::size_t max_bytes) {
    std::string bytes;
    if (!read_whole(path, bytes, why, max_bytes)) return std::nullopt;
    return parse_wav(bytes, why);
}

void write_wav_file(const std::filesystem::path& path, const std::vector<int16_t>& samples, int sample_rate) {
    // Checked before anything is built, so a refused call leaves an existing file alone.
    if (sample_rate < 1 || samples.empty()) throw std::runtime_error("voice: nothing to write");
    std::string file = wav_header(static_cast<uint32_t>(sample_rate), samples.size());
    file.reserve(kWavHeaderBytes + samples.size() * 2);
    // Negative samples are stored in two's complement: -2 becomes 0xFFFE, written as FE FF.
    for (int16_t s : samples) put_le(file, static_cast<uint16_t>(s), 2);
    if (const WriteResult written = write_atomically(path, file); !written)
        throw std::runtime_error("cannot write " + path.string() + ": " + written.why);
}

}  // namespace ostrevane
