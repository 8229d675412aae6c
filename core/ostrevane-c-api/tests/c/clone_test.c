#include "ostrevane.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_test_support.h"

/* A ZipVoice synthesizer made from buffers: the stand-in models, a reference
 * clip of recorded speech without a transcript and, when asked, the stand-in
 * recogniser as "clone_asr/" buffers, which says its script with word
 * timings within the clip's first 0.6 s whatever it hears. */

#define CLIP_RATE 16000
#define CLIP_SECONDS 6

static const char* const kModelFiles[] = {"text_encoder.ort", "fm_decoder.ort", "vocoder.ort", "tokens.txt",
                                          "model.json"};
static const char* const kRecogniserFiles[] = {"adapter.ort",  "cross_kv.ort",         "decoder_kv.ort",
                                               "decoder_kv_with_attention.ort", "encoder.ort",
                                               "frontend.ort", "streaming_config.json", "tokenizer.bin"};
#define MODEL_COUNT (sizeof kModelFiles / sizeof kModelFiles[0])
#define RECOGNISER_COUNT (sizeof kRecogniserFiles / sizeof kRecogniserFiles[0])
#define BUFFER_COUNT (MODEL_COUNT + RECOGNISER_COUNT + 1)

typedef struct Assets {
    char names[BUFFER_COUNT][128];
    const char* name_pointers[BUFFER_COUNT];
    unsigned char* bytes[BUFFER_COUNT];
    const uint8_t* memory[BUFFER_COUNT];
    size_t sizes[BUFFER_COUNT];
    size_t count;
} Assets;

static int add_file(Assets* assets, const char* name, const char* folder, const char* file) {
    char path[1024];
    size_t i = assets->count;
    snprintf(path, sizeof path, "%s/%s", folder, file);
    snprintf(assets->names[i], sizeof assets->names[i], "%s", name);
    assets->bytes[i] = read_file(path, &assets->sizes[i]);
    if (assets->bytes[i] == NULL) {
        fprintf(stdout, "cannot read %s\n", path);
        ++c_test_failures;
        return 0;
    }
    assets->name_pointers[i] = assets->names[i];
    assets->memory[i] = assets->bytes[i];
    ++assets->count;
    return 1;
}

/* The models (and the recogniser when asked) as buffers; 0 when a file is missing. */
static int load_assets(Assets* assets, int with_recogniser) {
    char folder[512];
    char name[128];
    size_t i;
    memset(assets, 0, sizeof *assets);
    snprintf(folder, sizeof folder, "%s/onnx/zipvoice_small/zipvoice", OSTREVANE_FIXTURE_DIR);
    for (i = 0; i < MODEL_COUNT; ++i) {
        snprintf(name, sizeof name, "zipvoice/%s", kModelFiles[i]);
        if (!add_file(assets, name, folder, kModelFiles[i])) return 0;
    }
    snprintf(folder, sizeof folder, "%s/onnx/recognition/streaming", OSTREVANE_FIXTURE_DIR);
    for (i = 0; with_recogniser && i < RECOGNISER_COUNT; ++i) {
        snprintf(name, sizeof name, "clone_asr/%s", kRecogniserFiles[i]);
        if (!add_file(assets, name, folder, kRecogniserFiles[i])) return 0;
    }
    return 1;
}

static void free_assets(Assets* assets) {
    size_t i;
    for (i = 0; i < assets->count; ++i) free(assets->bytes[i]);
}

/* The synthesizer of the clip and transcript (null: none); its creation's
 * standard error in *log. */
static int32_t create_clone(Assets* assets, const float* clip, size_t clip_count, const char* transcript,
                            const char** log) {
    ApiOption options[4];
    char root[512];
    const size_t clip_index = assets->count;
    int32_t handle;
    snprintf(root, sizeof root, "%s/onnx/g2p", OSTREVANE_FIXTURE_DIR);
    options[0].name = "tts_root"; /* the English G2P assets */
    options[0].value = root;
    options[1].name = "voice";
    options[1].value = "zipvoice";
    options[2].name = "clone_sample_rate";
    options[2].value = "16000";
    options[3].name = "clone_transcript";
    options[3].value = transcript;
    snprintf(assets->names[clip_index], sizeof assets->names[clip_index], "zipvoice/clone_audio");
    assets->name_pointers[clip_index] = assets->names[clip_index];
    assets->memory[clip_index] = (const uint8_t*)clip;
    assets->sizes[clip_index] = clip_count * sizeof(float);
    capture_begin();
    handle = ostrevane_create_tts_synthesizer_from_memory("en_us", assets->name_pointers, clip_index + 1,
                                                          assets->memory, assets->sizes, options,
                                                          transcript != NULL ? 4 : 3,
                                                          OSTREVANE_VERSION);
    *log = capture_end();
    return handle;
}

typedef struct Spoken {
    float* samples;
    size_t count;
} Spoken;

static Spoken speak(int32_t handle) {
    Spoken spoken = {NULL, 0};
    int32_t rate = 0;
    CHECK_INT(ostrevane_text_to_speech(handle, "Bread and wine for the miller.", NULL, 0, &spoken.samples,
                                       &spoken.count, &rate),
              0);
    CHECK_INT(rate, 24000);
    CHECK(spoken.samples != NULL && spoken.count > 0);
    return spoken;
}

static int same_audio(Spoken a, Spoken b) {
    return a.count == b.count && a.samples != NULL && b.samples != NULL &&
           memcmp(a.samples, b.samples, a.count * sizeof(float)) == 0;
}

/* What the stand-in recogniser hears in the clip: its text and the span of
 * its words, in seconds. 0 when it cannot be asked. */
static int hear(const float* clip, size_t count, char* text, size_t capacity, float* first_start, float* last_end) {
    char folder[512];
    ApiOption timed;
    Transcript* transcript = NULL;
    int32_t handle;
    int heard = 0;
    timed.name = "word_timestamps";
    timed.value = "true";
    snprintf(folder, sizeof folder, "%s/onnx/recognition/streaming", OSTREVANE_FIXTURE_DIR);
    handle = ostrevane_load_transcriber_from_files(folder, OSTREVANE_MODEL_ARCH_MEDIUM_STREAMING, &timed, 1,
                                                   OSTREVANE_VERSION);
    CHECK(handle >= 0);
    if (handle < 0) return 0;
    CHECK_INT(ostrevane_transcribe_without_streaming(handle, clip, count, CLIP_RATE, 0, &transcript), 0);
    if (transcript != NULL && transcript->line_count == 1 && transcript->lines[0].word_count > 0) {
        const TranscriptLine* line = &transcript->lines[0];
        snprintf(text, capacity, "%s", line->text);
        *first_start = line->words[0].start;
        *last_end = line->words[line->word_count - 1].end;
        heard = 1;
    }
    CHECK(heard);
    ostrevane_free_transcriber(handle);
    return heard;
}

void test_zipvoice_clone(void) {
    char path[512];
    size_t count = 0;
    float* speech;
    static Assets with_recogniser, without;
    char text[256];
    float first_start = 0.0f, last_end = 0.0f;
    size_t first, last;
    const char* log;
    int32_t refined, window, kept;
    const size_t clip_count = (size_t)CLIP_SECONDS * CLIP_RATE;

    snprintf(path, sizeof path, "%s/onnx/clips/speech_30s_16k.wav", OSTREVANE_FIXTURE_DIR);
    speech = read_speech(path, 1, &count);
    CHECK(speech != NULL && count >= clip_count);
    if (speech == NULL || count < clip_count) {
        free(speech);
        return;
    }
    /* Its words lie well inside the clip's first 4 s, so the refined clip
     * runs from the first word's start to the last word's end and the pad of
     * 0.05 s, and its text is the words'. */
    if (!hear(speech, clip_count, text, sizeof text, &first_start, &last_end)) {
        free(speech);
        return;
    }
    first = (size_t)lround(first_start * CLIP_RATE);
    last = (size_t)lround((last_end + 0.05f) * CLIP_RATE);

    /* Made with the recogniser, the synthesizer speaks as one made from that
     * window and text; without it, the caller's clip stays whole. Nothing is
     * written in either case. The buffers outlive the synthesizers. */
    if (load_assets(&with_recogniser, 1) && load_assets(&without, 0)) {
        refined = create_clone(&with_recogniser, speech, clip_count, NULL, &log);
        CHECK(refined >= 0);
        CHECK_INT(strlen(log), 0);
        window = create_clone(&without, speech + first, last - first, text, &log);
        CHECK(window >= 0);
        kept = create_clone(&without, speech, clip_count, NULL, &log);
        CHECK(kept >= 0);
        CHECK_INT(strlen(log), 0);
        if (refined >= 0 && window >= 0 && kept >= 0) {
            const Spoken refined_audio = speak(refined);
            const Spoken window_audio = speak(window);
            const Spoken kept_audio = speak(kept);
            CHECK(same_audio(refined_audio, window_audio));
            CHECK(!same_audio(refined_audio, kept_audio));
            ostrevane_free_buffer(refined_audio.samples);
            ostrevane_free_buffer(window_audio.samples);
            ostrevane_free_buffer(kept_audio.samples);
        }
        ostrevane_free_tts_synthesizer(refined);
        ostrevane_free_tts_synthesizer(window);
        ostrevane_free_tts_synthesizer(kept);
    }
    free_assets(&with_recogniser);
    free_assets(&without);
    free(speech);
}
