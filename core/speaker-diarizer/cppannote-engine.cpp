/*
 * Builds a ready engine from two ONNX models and a set of JSON texts compiled into the code. The
 * constructor opens the segmentation session and passes control to load_pipeline, which copies the
 * texts' values into the engine's fields, opens and probes the embedding session, and prepares the
 * clustering. The texts are searched with regular expressions instead of being parsed, so they
 * must stay flat and simply written. Required settings go through readers that throw, optional
 * ones through readers that leave the field's default in place.
 */
#include "core/speaker-diarizer/cppannote-engine.h"

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"
#include "core/speaker-diarizer/embedding-frontend.h"

namespace ostrevane {

namespace cppannote_config {

// The values depend on one another: 10.0 seconds at 16000 samples per second must equal the 160000
// of chunk_num_samples. cluster_and_decode refuses to run if the powerset export flag is false.
// load_pipeline does not read the names, opset or notes.
const char* const kSegmentation = R"({
  "model_type": "segmentation",
  "checkpoint": "pyannote/speaker-diarization-community-1",
  "subfolder": "segmentation",
  "revision": null,
  "sample_rate": 16000,
  "num_channels": 1,
  "chunk_duration_sec": 10.0,
  "chunk_step_sec": 1.0,
  "chunk_num_samples": 160000,
  "powerset": true,
  "export_includes_powerset_to_multilabel": true,
  "input_names": [
    "waveforms"
  ],
  "output_names": [
    "segmentation"
  ],
  "opset": 17,
  "notes": "Input layout (batch, channel, samples) matches Inference.infer. Output matches post-conversion multilabel when powerset and skip_powerset_conversion=False."
}
)";

// Frame timing in seconds, used to place segmentation frames on the time axis. At 16000 Hz the
// step is 270 samples and the duration 991, so neighbouring frames overlap.
const char* const kFrames = R"({
  "start": 0.0,
  "duration": 0.0619375,
  "step": 0.016875
}
)";

// The dotted keys are plain names, not paths into nested objects. Keys that load_pipeline looks
// for but that are absent here, segmentation.min_duration_on and clustering.lda_dimension, keep
// their defaults of 0.0 and 128.
const char* const kPipeline = R"({
  "class": "SpeakerDiarization",
  "segmentation_step": 0.1,
  "embedding_exclude_overlap": true,
  "klustering": "VBxClustering",
  "segmentation.threshold": "None",
  "segmentation.min_duration_off": 0.0,
  "clustering.threshold": 0.6,
  "clustering.Fa": 0.07,
  "clustering.Fb": 0.8
}
)";

const char* const kSpeakerCount = R"({
  "num_speakers": null,
  "min_speakers": 1,
  "max_speakers": null
}
)";

// The frame settings fit the example figures: 25 ms is 400 samples and 10 ms is 160, so 80000
// samples give 1 + floor(79600 / 160) = 498 frames.
const char* const kEmbedding = R"({
  "model_type": "embedding",
  "checkpoint": "pyannote/speaker-diarization-community-1",
  "subfolder": "embedding",
  "revision": null,
  "sample_rate": 16000,
  "num_channels": 1,
  "num_mel_bins": 80,
  "frame_length_ms": 25.0,
  "frame_shift_ms": 10.0,
  "fbank_centering_span": null,
  "embedding_dim": 256,
  "example_num_samples_for_fbank_ref": 80000,
  "example_num_frames": 498,
  "input_names": [
    "fbank",
    "weights"
  ],
  "output_names": [
    "embedding"
  ],
  "opset": 17,
  "notes": "ONNX inputs are Kaldi log-fbank features matching pyannote ``BaseWeSpeakerResNet.compute_fbank`` output: shape (batch, num_frames, num_mel_bins). Compute fbank outside ONNX (torchaudio kaldi.fbank + scaling/mean per checkpoint). weights (batch, num_frames): 1.0 keep frame, 0.0 drop; must match num_frames for fbank."
}
)";

}  // namespace cppannote_config

namespace {

// The value pattern must contain a capture group, as the first group is what is returned. The key
// is matched with its quotes, so it cannot hit the tail of a longer key. A value of another form,
// such as null where a number is wanted, counts as not found.
bool find_value(const std::string& text, const std::string& key, const char* value_pattern, std::string& out) {
    const std::regex pattern("\"" + key + "\"\\s*:\\s*" + value_pattern, std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) return false;
    out = match[1].str();
    return true;
}

// Matches any run of these characters, not just well-formed numbers; read_json_number decides
// whether the run can be read.
constexpr const char* kNumberPattern = "([-+0-9.eE]+)";
constexpr const char* kBoolPattern = "(true|false)";
// Stops at a decimal point, so a value written as 128.0 is read as 128.
constexpr const char* kIntPattern = "([-+0-9]+)";

// std::stod's reading and errors, in the C locale whatever the host's.
double read_json_number(const std::string& value) {
    double number = 0.0;
    bool overflow = false;
    if (read_c_number(value.data(), value.data() + value.size(), number, overflow) == 0)
        throw std::invalid_argument("stod");
    if (overflow) throw std::out_of_range("stod");
    return number;
}

}  // namespace

// An absent key and an unreadable value fail differently: the first throws runtime_error, while a
// value such as a lone minus sign throws invalid_argument, which a handler for runtime_error does
// not catch.
double json_number(const std::string& text, const std::string& key) {
    std::string value;
    if (!find_value(text, key, kNumberPattern, value)) throw std::runtime_error("json missing \"" + key + "\"");
    return read_json_number(value);
}

bool json_bool(const std::string& text, const std::string& key) {
    std::string value;
    if (!find_value(text, key, kBoolPattern, value)) throw std::runtime_error("json missing bool \"" + key + "\"");
    return value == "true";
}

// Returns false only for a missing value. One that matches but cannot be read still throws, and
// out then keeps its old content.
bool json_find_number(const std::string& text, const std::string& key, double& out) {
    std::string value;
    if (!find_value(text, key, kNumberPattern, value)) return false;
    out = read_json_number(value);
    return true;
}

bool json_find_bool(const std::string& text, const std::string& key, bool& out) {
    std::string value;
    if (!find_value(text, key, kBoolPattern, value)) return false;
    out = value == "true";
    return true;
}

bool json_find_int(const std::string& text, const std::string& key, int32_t& out) {
    std::string value;
    if (!find_value(text, key, kIntPattern, value)) return false;
    out = std::stoi(value);
    return true;
}

// The duration is read first and is required even when the text has its own step. A text with a
// duration of 5.0 and no step gives 0.5.
double segmentation_chunk_step(const std::string& text) {
    double step = json_number(text, "chunk_duration_sec") * 0.1;
    json_find_number(text, "chunk_step_sec", step);
    return step;
}

void check_model_source(const DiarizationModelSource& source, const std::string& model_name) {
    if (!source.path.empty()) return;
    // A buffer needs both a pointer and a size; one without the other counts as no buffer. A path
    // is accepted here without looking at the disk, so a missing file shows up only when the
    // session is opened.
    if (source.data != nullptr && source.size != 0) return;
    throw std::runtime_error("Speaker diarization needs the " + model_name +
                             " model, which is no longer compiled into the library. Download the diarization "
                             "models and pass the directory holding them (see docs/diarization-models.md).");
}

namespace {

// Expects a source that check_model_source has passed, which ensures that the path is not empty
// when the buffer is not used.
std::unique_ptr<Ort::Session> open_session(Ort::Env& env, const Ort::SessionOptions& options,
                                           const DiarizationModelSource& source) {
    if (source.data != nullptr && source.size != 0) {
        return std::make_unique<Ort::Session>(env, source.data, static_cast<size_t>(source.size), options);
    }
    const std::filesystem::path path = ostrevane::path_from_utf8(source.path);
    // The native path string is wide on Windows and narrow elsewhere, which is the form ONNX
    // Runtime expects on each platform.
    return std::make_unique<Ort::Session>(env, path.c_str(), options);
}

}  // namespace

// Checking first turns an empty source into an error that names the model, instead of one from the
// runtime about a path.
std::unique_ptr<Ort::Session> make_segmentation_session(Ort::Env& env, const Ort::SessionOptions& options,
                                                        const DiarizationModelSource& source) {
    check_model_source(source, "segmentation");
    return open_session(env, options, source);
}

std::unique_ptr<Ort::Session> make_embedding_session(Ort::Env& env, const Ort::SessionOptions& options,
                                                     const DiarizationModelSource& source) {
    check_model_source(source, "speaker embedding");
    return open_session(env, options, source);
}

// The environment must exist before any session is made. It is also declared ahead of the sessions
// in the class, so it is destroyed after them. The frame and speaker counts are still 0 when
// construction ends.
CppAnnoteEngine::CppAnnoteEngine(const DiarizationModelSource& segmentation, const DiarizationModelSource& embedding)
    : env(ort_make_env(ORT_LOGGING_LEVEL_WARNING, "cppannote")) {
    segmentation_session = make_segmentation_session(env, session_options, segmentation);
    memory_info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The names are owned strings kept as members, so their pointers stay valid for later runs.
    // Only the model's first input and first output are named.
    segmentation_input_name = segmentation_session->GetInputNameAllocated(0, allocator);
    segmentation_output_name = segmentation_session->GetOutputNameAllocated(0, allocator);
    load_pipeline(embedding);
}

// The order matters: the probe needs the audio settings from the embedding text and the open
// session, and the PLDA setup needs the dimension from the pipeline text.
void CppAnnoteEngine::load_pipeline(const DiarizationModelSource& embedding) {
    const std::string segmentation_text = cppannote_config::kSegmentation;
    // Whole numbers are read as doubles and then cast, which would drop a fraction without an
    // error.
    sample_rate = static_cast<int32_t>(json_number(segmentation_text, "sample_rate"));
    num_channels = static_cast<int32_t>(json_number(segmentation_text, "num_channels"));
    chunk_num_samples = static_cast<int32_t>(json_number(segmentation_text, "chunk_num_samples"));
    export_includes_powerset_to_multilabel = json_bool(segmentation_text, "export_includes_powerset_to_multilabel");
    chunk_step_sec = segmentation_chunk_step(segmentation_text);
    chunk_duration_sec = json_number(segmentation_text, "chunk_duration_sec");

    const std::string frames_text = cppannote_config::kFrames;
    frame_duration = json_number(frames_text, "duration");
    frame_step = json_number(frames_text, "step");

    const std::string pipeline_text = cppannote_config::kPipeline;
    json_find_number(pipeline_text, "segmentation\\.min_duration_off", min_duration_off);
    json_find_number(pipeline_text, "segmentation\\.min_duration_on", min_duration_on);
    json_find_bool(pipeline_text, "embedding_exclude_overlap", embedding_exclude_overlap);
    json_find_number(pipeline_text, "clustering\\.threshold", clustering.threshold);
    json_find_number(pipeline_text, "clustering\\.Fa", clustering.Fa);
    json_find_number(pipeline_text, "clustering\\.Fb", clustering.Fb);
    json_find_int(pipeline_text, "clustering\\.lda_dimension", clustering.lda_dimension);

    // Kept as text and searched again on each cluster_and_decode call, so a new text takes effect
    // with the next window.
    speaker_count_config = cppannote_config::kSpeakerCount;

    const std::string embedding_text = cppannote_config::kEmbedding;
    embedding_sample_rate = static_cast<int32_t>(json_number(embedding_text, "sample_rate"));
    num_mel_bins = static_cast<int32_t>(json_number(embedding_text, "num_mel_bins"));
    frame_length_ms = static_cast<float>(json_number(embedding_text, "frame_length_ms"));
    frame_shift_ms = static_cast<float>(json_number(embedding_text, "frame_shift_ms"));
    embedding_dim = static_cast<int32_t>(json_number(embedding_text, "embedding_dim"));
    fbank_first = embedding_inputs_fbank_first(embedding_text);

    embedding_session = make_embedding_session(env, session_options, embedding);
    // Replaces the default of 800 with what the probe finds. run_embedding_ort_single uses it to
    // decide whether a speaker has enough speech without overlap.
    min_num_samples = probe_min_embedding_samples(*embedding_session, memory_info, allocator, fbank_first,
                                                  embedding_sample_rate, num_mel_bins, frame_length_ms,
                                                  frame_shift_ms, embedding_dim);

    plda = std::make_unique<PldaModel>();
    vbx_setup_builtin(*plda, clustering.lda_dimension);
    // These are set here and not read from the speaker count text, so editing that text does not
    // change the limits given to the clustering.
    clustering.min_speakers = 1;
    clustering.max_speakers = 1000000000;
    clustering.num_speakers = -1;
}

}  // namespace ostrevane
