/*
 * Converts between PCM and a self-contained file of length-prefixed Opus packets. Encoding pads
 * the line with silence to whole frames, with enough extra to flush the codec's delay, and records
 * that delay and the true sample count. Decoding checks the header, runs the packets in order
 * through one decoder, since Opus carries state between frames, and cuts out exactly the recorded
 * samples. Failures on both paths throw, with the codec object released by its smart pointer.
 */
#include "app/voice/phrase_file.h"

#include <opus/opus.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace ostrevane {

namespace {

constexpr std::size_t kHeaderBytes = 24;
constexpr uint16_t kVersion = 1;
constexpr uint16_t kKbits = 16;
// At 20 ms a packet this allows 2000 s, a little over 33 minutes.
constexpr uint32_t kMaxPackets = 100000;
constexpr std::size_t kPacketBuffer = 4000;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("phrase cache: " + what); }

struct EncoderFree {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct DecoderFree {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

void put_u16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint16_t get_u16(const std::string& in, std::size_t at) {
    // The casts through uint8_t matter where char is signed: a byte such as 0x80 would otherwise
    // extend to a negative number. Bytes 0x80 0x3E give 0x3E80, or 16000.
    return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1]) << 8);
}
uint32_t get_u32(const std::string& in, std::size_t at) {
    uint32_t v = 0;
    // Starts from the highest byte, the last one stored, so the result does not depend on the
    // machine's byte order.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(in[at + i]);
    return v;
}

}  // namespace

uint32_t opus_frame_samples(int64_t rate) {
    switch (rate) {
        case 8000: return 160;
        case 12000: return 240;
        case 16000: return 320;
        case 24000: return 480;
        case 48000: return 960;
        default: return 0;
    }
}

std::string encode_phrase(const int16_t* samples, std::size_t count, int64_t rate) {
    if (samples == nullptr || count == 0 || rate < 1) fail("nothing to encode");
    const uint32_t frame = opus_frame_samples(rate);
    // There is no resampling here, so a 44100 Hz line is refused rather than converted.
    if (frame == 0) fail("Opus has no 20 ms frame at " + std::to_string(rate) + " Hz");

    int error = OPUS_OK;
    std::unique_ptr<OpusEncoder, EncoderFree> encoder(
        opus_encoder_create(static_cast<opus_int32>(rate), 1, OPUS_APPLICATION_VOIP, &error));
    if (!encoder || error != OPUS_OK) fail(opus_strerror(error));
    opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(kKbits * 1000));
    // With variable bitrate off, 16000 bit/s over 20 ms comes to 320 bits, or 40 bytes a packet.
    opus_encoder_ctl(encoder.get(), OPUS_SET_VBR(0));
    opus_encoder_ctl(encoder.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead));
    // The decoder's output lags the input by this many samples, so the reader must skip them at
    // the front.
    const uint32_t pre_skip = lookahead > 0 ? static_cast<uint32_t>(lookahead) : 0;

    // Rounds up to whole frames, delay included. At 16 kHz, 16000 samples with a pre-skip of 104
    // need (16104 + 319) / 320 = 51 frames. The count is also tested by itself below, so a sum
    // that wrapped could not slip through.
    const uint64_t frames = (uint64_t{count} + pre_skip + frame - 1) / frame;
    // The header holds the sample count in 32 bits, and a reader takes at
    // most kMaxPackets packets: a longer line could be written but never read.
    if (count > UINT32_MAX || frames > kMaxPackets) fail("line too long for one cache file");

    std::string out;
    // Each packet takes about 40 bytes and its 2-byte length, so 44 leaves a little room and
    // avoids regrowth.
    out.reserve(kHeaderBytes + frames * 44);
    // The order and widths of these fields must match the fixed offsets that decode_phrase reads.
    out.append("OVOP", 4);
    put_u16(out, kVersion);
    put_u32(out, static_cast<uint32_t>(rate));
    put_u32(out, static_cast<uint32_t>(count));
    put_u16(out, static_cast<uint16_t>(frame));
    put_u16(out, static_cast<uint16_t>(pre_skip));
    put_u16(out, kKbits);
    put_u32(out, static_cast<uint32_t>(frames));

    std::vector<opus_int16> pcm(frame);
    unsigned char packet[kPacketBuffer];
    for (uint64_t f = 0; f < frames; ++f) {
        const uint64_t begin = f * frame;
        // Past the end of the line this is 0 and the frame is pure silence. In the example of 51
        // frames, the last begins at 16000, right where the samples end.
        const std::size_t have = begin < count ? static_cast<std::size_t>(std::min<uint64_t>(frame, count - begin)) : 0;
        if (have > 0) std::memcpy(pcm.data(), samples + begin, have * sizeof(int16_t));
        std::fill(pcm.begin() + static_cast<std::ptrdiff_t>(have), pcm.end(), opus_int16{0});
        const opus_int32 n = opus_encode(encoder.get(), pcm.data(), static_cast<int>(frame), packet, kPacketBuffer);
        if (n < 0) fail(opus_strerror(n));
        // The packet buffer holds 4000 bytes, so the length fits in 16 bits.
        put_u16(out, static_cast<uint16_t>(n));
        out.append(reinterpret_cast<const char*>(packet), static_cast<std::size_t>(n));
    }
    return out;
}

PhraseAudio decode_phrase(const std::string& bytes) {
    if (bytes.size() < 4 || bytes.compare(0, 4, "OVOP") != 0) fail("not a cache file");
    if (bytes.size() < kHeaderBytes || get_u16(bytes, 4) != kVersion) fail("truncated header");
    const uint32_t rate = get_u32(bytes, 6);
    const uint32_t count = get_u32(bytes, 10);
    const uint32_t frame = get_u16(bytes, 14);
    const uint32_t pre_skip = get_u16(bytes, 16);
    const uint32_t packets = get_u32(bytes, 20);
    // The frame size follows from the rate, so a stored size that disagrees is refused. This also
    // makes the division below safe from a zero frame, as a rate without a frame fails first.
    const uint32_t rate_frame = opus_frame_samples(rate);
    // A header that asks for more than its line needs is refused before any
    // decoder or buffer is made: the sample count is only a claim.
    if (rate_frame == 0 || frame != rate_frame || count == 0 || packets == 0 || packets > kMaxPackets ||
        packets > (uint64_t{count} + pre_skip + frame - 1) / frame)
        fail("header out of range");

    int error = OPUS_OK;
    std::unique_ptr<OpusDecoder, DecoderFree> decoder(opus_decoder_create(static_cast<opus_int32>(rate), 1, &error));
    if (!decoder || error != OPUS_OK) fail(opus_strerror(error));

    const uint64_t wanted = uint64_t{pre_skip} + count;
    std::vector<opus_int16> decoded;
    std::vector<opus_int16> pcm(frame);
    std::size_t at = kHeaderBytes;
    for (uint32_t p = 0; p < packets; ++p) {
        // Position never passes the end, thanks to the header check and the length check below, so
        // this unsigned subtraction cannot wrap.
        if (bytes.size() - at < 2) fail("truncated packet");
        const std::size_t length = get_u16(bytes, at);
        at += 2;
        if (length == 0 || length > bytes.size() - at) fail("truncated packet");
        // The output room is one frame, so a packet holding more comes back as an error instead of
        // overrunning the buffer.
        const int n = opus_decode(decoder.get(), reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                  static_cast<opus_int32>(length), pcm.data(), static_cast<int>(frame), 0);
        if (n < 0) fail(opus_strerror(n));
        at += length;
        decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + n);
    }
    // A packet may decode to less than a frame, so the total has to be checked before the cut
    // below.
    if (decoded.size() < wanted) fail("decoded short of the line");

    PhraseAudio audio;
    audio.sample_rate = rate;
    // Drops the codec delay at the front and the silent padding at the end.
    audio.samples.assign(decoded.begin() + pre_skip, decoded.begin() + static_cast<std::ptrdiff_t>(wanted));
    return audio;
}

}  // namespace ostrevane
