/*
 * Buffers a stream's input in two forms: the raw samples for an optional WAV recording, and a
 * 16000 Hz copy in pending_audio that the Transcriber later takes away for the detector. Input is
 * recorded first and converted second, so the recording keeps the caller's rate. An empty save_dir
 * turns recording off. The methods take no lock on the stream's members; that is left to the
 * caller.
 */
#include "core/transcriber/transcriber-stream.h"

#include "core/ostrevane-utils/audio-utils.h"
#include "core/ostrevane-utils/debug-utils.h"
#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"

#include <filesystem>
#include <set>
#include <stdexcept>

namespace {

// Announces each recording path once per process.
void announce_recording(const std::string& path) {
    static std::mutex mutex;
    static std::set<std::string> announced;
    std::lock_guard<std::mutex> lock(mutex);
    // insert reports true only for a path not yet in the set, which is what limits the message to
    // the first time.
    if (announced.insert(path).second) OSTREVANE_LOG("Saving audio data to WAV file: '%s'", path.c_str());
}

}  // namespace

TranscriberStream::TranscriberStream(std::unique_ptr<VoiceActivityDetector> detector, uint32_t stream_id,
                                     const std::string& folder)
    : vad(std::move(detector)), transcript(std::make_unique<StreamTranscript>()), save_dir(folder), id(stream_id) {
    if (save_dir.empty()) return;
    std::filesystem::create_directories(ostrevane::path_from_utf8(save_dir));
    // Removing a file that does not exist is not an error, so a first run in a new folder passes
    // here.
    std::filesystem::remove(ostrevane::path_from_utf8(join_path(save_dir, recording_file_name())));
}

std::string TranscriberStream::recording_file_name() const {
    return id == kBatchStreamId ? "input_batch.wav" : "input_" + std::to_string(id) + ".wav";
}

void TranscriberStream::start() {
    vad->start();
    transcript->clear();
}

void TranscriberStream::add_audio_to_stream(const float* samples, uint64_t count, uint32_t sample_rate) {
    if (sample_rate == 0) throw std::invalid_argument("Transcriber: the sample rate must be above 0");
    if (samples == nullptr || count == 0) return;
    save_audio_data_to_wav(samples, count, sample_rate);
    if (sample_rate == 16000) {
        pending_audio.insert(pending_audio.end(), samples, samples + count);
        return;
    }
    const std::vector<float> converted =
        resample_audio(std::vector<float>(samples, samples + count), static_cast<float>(sample_rate), 16000.0f);
    pending_audio.insert(pending_audio.end(), converted.begin(), converted.end());
}

void TranscriberStream::save_audio_data_to_wav(const float* samples, uint64_t count, uint32_t sample_rate) {
    if (save_dir.empty()) return;
    if (samples != nullptr && count > 0) {
        const size_t before = input_audio.size();
        input_audio.insert(input_audio.end(), samples, samples + count);
        input_sample_rate = sample_rate;
        // The integer divisions differ only when a multiple of 16000 was crossed: growing from
        // 15900 to 16100 samples gives 0 and 1 and writes the file, from 16100 to 16900 gives 1
        // and 1 and returns. The step counts samples, not seconds, so at 48000 Hz it comes three
        // times per second of audio.
        if (before / 16000 == input_audio.size() / 16000) return;
    }
    if (input_sample_rate == 0) return;  // nothing was ever recorded
    const std::string path = join_path(save_dir, recording_file_name());
    announce_recording(path);
    if (!save_wav_data(path.c_str(), input_audio.data(), input_audio.size(), input_sample_rate))
        throw std::runtime_error("Failed to write the input recording '" + path + "'");
}
