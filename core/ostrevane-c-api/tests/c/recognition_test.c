/*
 * Drives the speech recognition part of the C API from plain C and judges it by return codes,
 * transcripts and captured log text. The loads that succeed here use skip_transcription, so
 * streams find stretches of speech without a model and give lines with times but no text. Handles
 * are plain numbers counted up over the life of the process, and the first case expects literal
 * ones, so test_recognition has to run it before another transcriber is loaded. Log checks put the
 * calls between capture_begin and capture_end and often count the lines too, which catches a stray
 * or doubled message.
 */
#include "ostrevane.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_test_support.h"

/* A recording from the pocketsphinx test data, fed as 16000 Hz audio. The speech test fails,
   rather than skips, when read_speech gives no samples for it. */
static const char* const kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

/* Stores the two pointers as they are, so the strings must outlive the option. Null passes through
   unchanged, which the refusal tables below rely on. */
static ApiOption option(const char* name, const char* value) {
    ApiOption o;
    o.name = name;
    o.value = value;
    return o;
}

/* The null path works because of skip_transcription: a load with a null path and no options fails
   with "Model path is null", as the next test checks. */
static int32_t load_without_model(void) {
    ApiOption skip = option("skip_transcription", "1");
    return ostrevane_load_transcriber_from_files(NULL, OSTREVANE_MODEL_ARCH_TINY_STREAMING, &skip, 1,
                                                 OSTREVANE_VERSION);
}

/* Handles 0, 1, then 2 after a free and two failed loads. */
static void handles_are_numbered_once(void) {
    const char* log;
    char path[512];
    ApiOption bad = option("no_such_option", "1");

    CHECK_INT(load_without_model(), 0);
    CHECK_INT(load_without_model(), 1);
    /* Freeing a handle twice, or a negative one, has to be harmless. The function returns nothing,
       so the test is that the process goes on and the next load still gets 2. */
    ostrevane_free_transcriber(0);
    ostrevane_free_transcriber(0);
    ostrevane_free_transcriber(-4);

    capture_begin();
    /* Handle 0 was a real transcriber a moment ago and must now be as invalid as -1 and 99, which
       were not handed out. The three handle errors and the three failed loads write one line each,
       hence the six lines below. */
    CHECK_INT(ostrevane_create_stream(0, 0), OSTREVANE_ERROR_INVALID_HANDLE);
    CHECK_INT(ostrevane_start_stream(-1, 1), OSTREVANE_ERROR_INVALID_HANDLE);
    CHECK_INT(ostrevane_transcriber_set_keyterms(99, "a"), OSTREVANE_ERROR_INVALID_HANDLE);
    snprintf(path, sizeof(path), "%s/onnx/recognition/no_such_folder", OSTREVANE_FIXTURE_DIR);
    CHECK_INT(ostrevane_load_transcriber_from_files(path, OSTREVANE_MODEL_ARCH_TINY, NULL, 0, OSTREVANE_VERSION), -1);
    CHECK_INT(ostrevane_load_transcriber_from_files(NULL, OSTREVANE_MODEL_ARCH_TINY, &bad, 1, OSTREVANE_VERSION), -1);
    CHECK_INT(ostrevane_load_transcriber_from_files(NULL, OSTREVANE_MODEL_ARCH_TINY, NULL, 0, OSTREVANE_VERSION), -1);
    log = capture_end();
    CHECK_CONTAINS(log, "(): Failed to load transcriber: Model path is null\n");
    CHECK_CONTAINS(log, "(): Ostrevane transcriber handle is invalid: handle 0\n");
    CHECK_CONTAINS(log, "(): Ostrevane transcriber handle is invalid: handle -1\n");
    CHECK_CONTAINS(log, "(): Ostrevane transcriber handle is invalid: handle 99\n");
    /* The other two failed loads contain this text as well, so it is the count of six that shows
       the missing folder logged its own line. */
    CHECK_CONTAINS(log, "(): Failed to load transcriber: ");
    CHECK_CONTAINS(log, "Failed to load transcriber: Unknown transcriber option: 'no_such_option', value=1\n");
    CHECK_INT(count_lines(log), 6);

    /* A freed number is not given out again and a failed load takes none: after 0 and 1 the next
       is 2. */
    CHECK_INT(load_without_model(), 2);
    ostrevane_free_transcriber(1);
    ostrevane_free_transcriber(2);
}

/* Values that cannot be parsed, and unknown names, fail inside the load with -1 and a "Failed to
   load transcriber" line. That differs from the next test, where a value out of range gives
   OSTREVANE_ERROR_INVALID_ARGUMENT. A name must match exactly: vad_threshold is an option,
   vad-threshold is not. Texts that end in a colon and a space leave the rest of the message
   unchecked. */
static void options_are_refused_in_their_words(void) {
    static const struct {
        const char* name;
        const char* value;
        const char* text;
    } cases[] = {
        {"vad_threshold", "loud", "Failed to load transcriber: Invalid float string: 'loud': "},
        {"transcription_interval", "x0.25", "Failed to load transcriber: Invalid float string: 'x0.25': "},
        {"vad_hop_size", "many", "Failed to load transcriber: Invalid int32_t string: 'many': "},
        {"vad_look_behind_sample_count", "-", "Failed to load transcriber: Invalid size_t string: '-': "},
        {"word_timestamps", " true", "Failed to load transcriber: Invalid boolean string: ' true'\n"},
        {"vad-threshold", "0.3", "Failed to load transcriber: Unknown transcriber option: 'vad-threshold', value=0.3\n"},
        {"log_api_calls", "maybe", "Failed to load transcriber: Invalid boolean string: 'maybe'\n"},
    };
    size_t i;
    for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        ApiOption options[2];
        const char* log;
        /* With skipping off and a null path this load could not succeed anyway. That the one line
           is about the option, and not the path, shows that options are parsed first. */
        options[0] = option("skip_transcription", "0");
        options[1] = option(cases[i].name, cases[i].value);
        capture_begin();
        CHECK_INT(ostrevane_load_transcriber_from_files(NULL, 0, options, 2, OSTREVANE_VERSION), -1);
        log = capture_end();
        CHECK_CONTAINS(log, cases[i].text);
        CHECK_INT(count_lines(log), 1);
    }
}

/* What cannot be right is refused before anything is loaded, naming it. */
static void loaders_refuse_values_out_of_range(void) {
    /* Each row is the second option of a load whose first option is valid, so the "option 1" in
       the messages is an index counted from 0. The architecture is checked even though
       skip_transcription means no model will be read. */
    static const struct {
        int32_t model_arch;
        const char* name;
        const char* value;
        const char* text;
    } cases[] = {
        {99, "skip_transcription", "1",
         "(): ostrevane_load_transcriber_from_files: model_arch 99 is no recognition architecture (0 to 5)\n"},
        {-1, "skip_transcription", "1", ": model_arch -1 is no recognition architecture (0 to 5)\n"},
        {2, "vad_threshold", "2",
         ": option vad_threshold=2 is refused: it must be a finite number from 0 to 1\n"},
        {2, "transcription_interval", "nan", ": option transcription_interval=nan is refused"},
        {2, "vad_max_segment_duration", "1e30", ": option vad_max_segment_duration=1e30 is refused"},
        {2, NULL, "1", ": option 1 has a null name\n"},
        {2, "keyterms", NULL, ": option 1 (keyterms) has a null value\n"},
    };
    size_t i;
    for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        ApiOption options[2];
        const char* log;
        options[0] = option("skip_transcription", "1");
        options[1] = option(cases[i].name, cases[i].value);
        capture_begin();
        CHECK_INT(ostrevane_load_transcriber_from_files(NULL, cases[i].model_arch, options, 2, OSTREVANE_VERSION),
                  OSTREVANE_ERROR_INVALID_ARGUMENT);
        log = capture_end();
        CHECK_CONTAINS(log, cases[i].text);
        CHECK_INT(count_lines(log), 1);
    }
    /* A null option array is fine with a count of 0, as other tests pass it, but not with a count
       above 0. Both loaders must refuse it before they read the first entry. */
    capture_begin();
    CHECK_INT(ostrevane_load_transcriber_from_files(NULL, 2, NULL, 2, OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_load_transcriber_from_memory_files(NULL, NULL, NULL, 0, 2, NULL, 1, OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK(strcmp(capture_end(), "") == 0);
}

static void memory_loaders_refuse_what_they_cannot_take(void) {
    /* File names are compared with case: tokenizer.bin is on the list of known names, so the
       capital E alone gets this set refused. The one-byte buffers are no real model and need not
       be. */
    const char* names[2] = {"Encoder_model.ort", "tokenizer.bin"};
    const uint8_t byte = 0;
    const uint8_t* memory[2] = {&byte, &byte};
    size_t sizes[2] = {1, 1};
    const char* null_name[1] = {NULL};
    const char* log;

    capture_begin();
    CHECK_INT(ostrevane_load_transcriber_from_memory_files(names, memory, sizes, 2, 0, NULL, 0, OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK_CONTAINS(log, "(): ostrevane_load_transcriber_from_memory_files(): 'Encoder_model.ort' is not a model "
                        "asset this loader recognizes. Check it against the canonical filenames: encoder_model.ort, "
                        "decoder_model_merged.ort, frontend.ort, frontend.model.ort, frontend.weights.ort, "
                        "encoder.ort, adapter.ort, cross_kv.ort, decoder_kv.ort, streaming_config.json, "
                        "tokenizer.bin, decoder_with_attention.ort, alignment_model.ort, "
                        "decoder_kv_with_attention.ort, spelling_cnn.ort, spelling_cnn_meta.json, segmentation.ort, "
                        "embedding.ort\n");

    capture_begin();
    /* First the size array is missing, then a name inside the array is null. */
    CHECK_INT(ostrevane_load_transcriber_from_memory_files(names, memory, NULL, 2, 0, NULL, 0, OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_load_transcriber_from_memory_files(null_name, memory, sizes, 1, 0, NULL, 0, OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK(strcmp(log, "") == 0);

    capture_begin();
    /* The version argument decides, not the version of the library: 30000 is refused as an invalid
       argument, while 29999 below gets through to the loader and fails there with -1. The two
       numbers sit on either side of the limit. */
    CHECK_INT(ostrevane_load_transcriber_from_memory(&byte, 1, &byte, 1, &byte, 1, NULL, 0, 0, NULL, 0, 30000),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK_CONTAINS(log, "(): ostrevane_load_transcriber_from_memory() is no longer supported for clients built "
                        "against Ostrevane 30000 or newer (this caller passed 30000). Use "
                        "ostrevane_load_transcriber_from_memory_files() instead.\n");

    /* An older caller is served: here its bytes are no model. */
    capture_begin();
    CHECK_INT(ostrevane_load_transcriber_from_memory(&byte, 1, &byte, 1, &byte, 1, NULL, 0, 0, NULL, 0, 29999), -1);
    log = capture_end();
    CHECK_CONTAINS(log, "(): Failed to load transcriber: ");
}

/* The eight lines counted at the end are the load, its two options, create_stream, set_context,
   set_keyterms and both frees. The second free is traced although its transcriber is gone, so the
   switch does not live in the transcriber. */
static void trace_lines_follow_the_switch(void) {
    ApiOption options[2];
    const char* log;
    int32_t handle;
    options[0] = option("log_api_calls", "1");
    options[1] = option("skip_transcription", "true");
    capture_begin();
    handle = ostrevane_load_transcriber_from_files(NULL, 2, options, 2, OSTREVANE_VERSION);
    CHECK(handle >= 0);
    /* Stream IDs start at 1 within a transcriber, unlike handles, which start at 0. */
    CHECK_INT(ostrevane_create_stream(handle, 5), 1);
    /* The trace gives the length of a context and not its words: "Rattay" is logged as 6 bytes. */
    CHECK_INT(ostrevane_transcriber_set_context(handle, "Rattay", 0), 0);
    /* Null is accepted as a list of key terms and traced as an empty one. */
    CHECK_INT(ostrevane_transcriber_set_keyterms(handle, NULL), 0);
    ostrevane_free_transcriber(handle);
    ostrevane_free_transcriber(handle);
    /* Turning the switch off again matters beyond this test: trace lines from later calls would
       upset the line counts of the tests that follow. */
    options[0].value = "0";
    CHECK(ostrevane_load_transcriber_from_files(NULL, 2, options, 2, OSTREVANE_VERSION) >= 0);
    log = capture_end();
    /* The line is checked in two parts because the options pointer printed between them differs
       from run to run. Handles are left out of the other fragments in the same way. */
    CHECK_CONTAINS(log, "(): ostrevane_load_transcriber_from_files(path=(null), model_arch=2, options=");
    CHECK_CONTAINS(log, ", options_count=2, ostrevane_version=30000)\n");
    CHECK_CONTAINS(log, "():   option[0] = log_api_calls=1\n");
    CHECK_CONTAINS(log, "():   option[1] = skip_transcription=true\n");
    CHECK_CONTAINS(log, "(): ostrevane_create_stream(transcriber_handle=");
    CHECK_CONTAINS(log, ", flags=5)\n");
    CHECK_CONTAINS(log, ", context=6 bytes, max_terms=0)\n");
    CHECK_CONTAINS(log, ", keyterms='')\n");
    CHECK_CONTAINS(log, "(): ostrevane_free_transcriber(transcriber_handle=");
    /* Five call lines, two option lines, two frees; the last load is quiet. */
    CHECK_INT(count_lines(log), 8);
}

/* Null audio with a length, or a rate below 1, is refused before the handle
 * is even looked up. */
static void unreadable_audio_is_refused(void) {
    float sample = 0.0f;
    const char* log;
    capture_begin();
    /* No transcriber has the handle 77. Had the handle been looked up first, these calls would
       return OSTREVANE_ERROR_INVALID_HANDLE instead. */
    CHECK_INT(ostrevane_transcribe_add_audio_to_stream(77, 1, NULL, 10, 16000, 0), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_transcribe_add_audio_to_stream(77, 1, &sample, 1, 0, 0), OSTREVANE_ERROR_INVALID_ARGUMENT);
    /* The null transcript pointer is not what is refused here: the 4000 Hz call below passes null
       too and gets as far as the handle. */
    CHECK_INT(ostrevane_transcribe_without_streaming(77, NULL, 3, 16000, 0, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_transcribe_without_streaming(77, &sample, 1, -8000, 0, NULL),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK(strcmp(log, "") == 0);
    /* A rate no microphone or file has would make hours of audio of a
     * second's samples: refused with its line. */
    capture_begin();
    CHECK_INT(ostrevane_transcribe_add_audio_to_stream(77, 1, &sample, 1, 1, 0), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_transcribe_add_audio_to_stream(77, 1, &sample, 1, 3999, 0), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_transcribe_without_streaming(77, &sample, 1, 768001, 0, NULL),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK_CONTAINS(log, "(): ostrevane_transcribe_add_audio_to_stream: sample_rate 1 Hz is outside 4000 to 768000 "
                        "Hz\n");
    CHECK_CONTAINS(log, ": sample_rate 3999 Hz is outside");
    CHECK_CONTAINS(log, "(): ostrevane_transcribe_without_streaming: sample_rate 768001 Hz is outside");
    CHECK_INT(count_lines(log), 3);
    /* The ends of the range are audio like any other. */
    capture_begin();
    /* Together with 3999 and 768001 above, these two show that both limits belong to the range.
       The invalid handle is the wanted result, since it means the audio was accepted. */
    CHECK_INT(ostrevane_transcribe_without_streaming(77, &sample, 1, 4000, 0, NULL), OSTREVANE_ERROR_INVALID_HANDLE);
    CHECK_INT(ostrevane_transcribe_add_audio_to_stream(77, 1, &sample, 1, 768000, 0), OSTREVANE_ERROR_INVALID_HANDLE);
    capture_end();
    /* An empty buffer is no refusal: the handle decides. */
    capture_begin();
    CHECK_INT(ostrevane_transcribe_add_audio_to_stream(77, 1, NULL, 0, 16000, 0), OSTREVANE_ERROR_INVALID_HANDLE);
    capture_end();
    /* A null transcript prints as one with no lines. */
    CHECK(strcmp(ostrevane_transcript_to_string(NULL), "0 lines\n") == 0);
}

/* Feeds the samples in 100 ms pieces, transcribing after each. */
static void feed(int32_t handle, int32_t stream, const float* samples, size_t count, int32_t rate) {
    size_t piece = (size_t)rate / 10, at;
    for (at = 0; at < count; at += piece) {
        size_t n = count - at < piece ? count - at : piece;
        Transcript* transcript = NULL;
        CHECK_INT(ostrevane_transcribe_add_audio_to_stream(handle, stream, samples + at, n, rate, 0), 0);
        CHECK_INT(ostrevane_transcribe_stream(handle, stream, 0, &transcript), 0);
        CHECK(transcript != NULL);
    }
}

/* Takes two streams of one transcriber through create, start, feed, stop and a last transcribe,
   with mistakes in that order checked on the way. The same handle then does a one-shot
   transcription. */
static void a_stream_hears_real_speech(void) {
    size_t count = 0, i, count48 = 0;
    float* speech = read_speech(kGoForward, 0, &count);
    char path[512];
    float* speech48;
    int32_t handle = load_without_model();
    const char* log;
    Transcript* transcript = NULL;
    const char* text;

    snprintf(path, sizeof(path), "%s/onnx/transcriber/sentence1_48k.wav", OSTREVANE_FIXTURE_DIR);
    speech48 = read_speech(path, 1, &count48);
    /* More than one second of audio is wanted from both recordings, at 16 kHz here and at 48 kHz
       in the next line. */
    CHECK(speech != NULL && count > 16000);
    CHECK(speech48 != NULL && count48 > 48000);
    CHECK(handle >= 0);
    if (speech == NULL || speech48 == NULL || handle < 0) return;

    CHECK_INT(ostrevane_create_stream(handle, 0), 1);
    CHECK_INT(ostrevane_create_stream(handle, 0), 2);
    capture_begin();
    /* A created stream does not listen until it is started. This and the unknown stream ID give
       -1; OSTREVANE_ERROR_INVALID_HANDLE is what a bad transcriber handle returns. */
    CHECK_INT(ostrevane_transcribe_add_audio_to_stream(handle, 1, speech, 1600, 16000, 0), -1);
    CHECK_INT(ostrevane_transcribe_stream(handle, 7, 0, &transcript), -1);
    log = capture_end();
    CHECK_CONTAINS(log, "(): Failed to add audio to stream: Adding new audio for stream with ID 1 but VAD is not "
                        "active. Did you call start_stream()?\n");
    CHECK_CONTAINS(log, "(): Failed to transcribe stream: Stream with ID 7 not found in 2 streams: ID: 1, Address: ");

    CHECK_INT(ostrevane_start_stream(handle, 1), 0);
    feed(handle, 1, speech, count, 16000);
    CHECK_INT(ostrevane_stop_stream(handle, 1), 0);
    /* Stopping returns no transcript, so one more call fetches the final one. By then the line
       still open at the end has been closed, and every line must be complete. */
    CHECK_INT(ostrevane_transcribe_stream(handle, 1, 0, &transcript), 0);
    CHECK(transcript != NULL && transcript->line_count >= 1);
    if (transcript != NULL) {
        for (i = 0; i < transcript->line_count; ++i) {
            CHECK_INT(transcript->lines[i].is_complete, 1);
            CHECK(transcript->lines[i].text == NULL); /* no model: no text */
            CHECK(transcript->lines[i].duration > 0.0f);
        }
        text = ostrevane_transcript_to_string(transcript);
        CHECK_CONTAINS(text, " lines\n");
        CHECK_CONTAINS(text, "s: <null>\n");
    }
    /* Started afresh, the stream's transcript is empty until the next call. */
    CHECK_INT(ostrevane_start_stream(handle, 1), 0);
    /* This reads the old pointer without a new transcribe call: the start emptied the transcript
       it points to. Lines wanted later must be copied before a stream is started again. */
    CHECK_INT(transcript->line_count, 0);

    /* The second stream takes the same kind of speech at 48 kHz. */
    CHECK_INT(ostrevane_start_stream(handle, 2), 0);
    feed(handle, 2, speech48, count48, 48000);
    CHECK_INT(ostrevane_stop_stream(handle, 2), 0);
    /* A null transcript pointer is allowed when the result is not wanted. The lines are not lost,
       as the next call returns them. */
    CHECK_INT(ostrevane_transcribe_stream(handle, 2, OSTREVANE_TRANSCRIBE_NOW, NULL), 0);
    CHECK_INT(ostrevane_transcribe_stream(handle, 2, 0, &transcript), 0);
    CHECK(transcript != NULL && transcript->line_count >= 1);
    if (transcript != NULL && transcript->line_count >= 1) CHECK_INT(transcript->lines[0].is_complete, 1);

    /* Freeing a stream twice succeeds both times, yet the ID is gone, and starting it fails with
       -1. */
    CHECK_INT(ostrevane_free_stream(handle, 1), 0);
    CHECK_INT(ostrevane_free_stream(handle, 1), 0);
    capture_begin();
    CHECK_INT(ostrevane_start_stream(handle, 1), -1);
    capture_end();
    CHECK_INT(ostrevane_free_stream(handle, 2), 0);

    /* One-shot transcription of the whole recording. */
    CHECK_INT(ostrevane_transcribe_without_streaming(handle, speech, count, 16000, 0, &transcript), 0);
    CHECK(transcript != NULL && transcript->line_count >= 1);

    ostrevane_free_transcriber(handle);
    capture_begin();
    CHECK_INT(ostrevane_create_stream(handle, 0), OSTREVANE_ERROR_INVALID_HANDLE);
    capture_end();
    /* The sample buffers from read_speech belong to this test and are released with plain free. */
    free(speech);
    free(speech48);
}

void test_recognition(void) {
    handles_are_numbered_once();
    options_are_refused_in_their_words();
    loaders_refuse_values_out_of_range();
    memory_loaders_refuse_what_they_cannot_take();
    trace_lines_follow_the_switch();
    unreadable_audio_is_refused();
    a_stream_hears_real_speech();
}
