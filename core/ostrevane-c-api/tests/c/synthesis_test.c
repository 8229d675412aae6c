/*
 * Tests the speech synthesis part of the C API on a small Quavel folder, both as a stream of
 * chunks and as one-shot calls. A stream is fed with push_text, pressed on with flush or closed
 * with end_input, and read with next_chunk until a code other than 0 comes back. test_synthesis
 * fills quavel_root before the first create_quavel and then hands one synthesizer from test to
 * test, so each test has to leave it with no open generation and no cancel still to be reported.
 * The handles 0 to 3 are checked literally, so no other synthesizer may be created earlier in the
 * process.
 */
#include "ostrevane.h"

#include <stdio.h>
#include <string.h>

#include "c_test_support.h"

static char quavel_root[512];

/* A synthesizer on the Quavel stand-in folder. */
static int32_t create_quavel(void) {
    ApiOption options[2];
    options[0].name = "tts_root";
    options[0].value = quavel_root;
    /* Written with a capital here and in lower case further down: option names are matched without
       regard to case. */
    options[1].name = "Voice";
    options[1].value = "quavel_tarvo";
    return ostrevane_create_tts_synthesizer_from_files(NULL, NULL, 0, options, 2, OSTREVANE_VERSION);
}

/* What one run of pull_all saw. The text and utterance index come from the first chunk, the rate
   and the last flag from the final one, so the record describes a single utterance. If a pull
   covered two, the text of the second would show up in texts_on_later_chunks. */
typedef struct Pulled {
    /* The code that ended the pull. It stays 0 only when a chunk was promised but the view was
       null, which then fails the caller's check of the code. */
    int32_t code;
    size_t chunks;
    size_t samples;
    uint64_t utterance_index;
    char first_text[256];
    int texts_on_later_chunks;
    /* Overwritten by each chunk, so at the end it tells whether the final chunk was marked as
       last. */
    int ended_on_last;
    int32_t sample_rate;
} Pulled;

/* Pulls chunks until a code other than 0. */
static Pulled pull_all(int32_t handle) {
    Pulled pulled;
    const TtsChunkView* chunk = NULL;
    /* A pull that yields no chunk leaves the text empty and the counts at 0, so callers can
       compare them without asking first. */
    memset(&pulled, 0, sizeof(pulled));
    for (;;) {
        /* The next call refills the same view, so whatever is needed from a chunk is copied out
           before the loop goes round. */
        pulled.code = ostrevane_tts_next_chunk(handle, 0, &chunk);
        if (pulled.code != OSTREVANE_ERROR_NONE) {
            CHECK(chunk == NULL);
            return pulled;
        }
        CHECK(chunk != NULL && chunk->sample_count > 0 && chunk->samples != NULL);
        if (chunk == NULL) return pulled;
        /* An utterance carries its text on its first chunk; the others have an empty string there. */
        if (pulled.chunks == 0) {
            snprintf(pulled.first_text, sizeof(pulled.first_text), "%s", chunk->text);
            pulled.utterance_index = chunk->utterance_index;
        } else if (chunk->text[0] != '\0') {
            ++pulled.texts_on_later_chunks;
        }
        pulled.sample_rate = chunk->sample_rate;
        pulled.ended_on_last = chunk->is_last;
        ++pulled.chunks;
        pulled.samples += chunk->sample_count;
    }
}

/* Follows two generations from the first push to the end code. The second starts by itself with a
   push after the first has ended, and its utterances count from 0 again. */
static void a_text_streams_in_utterances(int32_t tts) {
    Pulled pulled;
    float* audio = NULL;
    size_t size = 0;
    int32_t rate = 0;
    /* Starts out as a pointer that is not null, so the check below proves that the call cleared
       it. It is compared and not read through. */
    const TtsChunkView* chunk = (const TtsChunkView*)&rate;
    const char* log;

    CHECK_INT(ostrevane_tts_is_streaming(tts), 0);
    CHECK_INT(ostrevane_tts_next_chunk(tts, 0, &chunk), OSTREVANE_TTS_NO_SENTENCE_YET);
    CHECK(chunk == NULL);

    /* One sentence is complete and a second has begun. The pull yields the first, and "Where is
       the" waits until the next push is joined to it, whose leading space keeps the words apart. */
    CHECK_INT(ostrevane_tts_push_text(tts, "Good morning, smith. Where is the"), 0);
    CHECK_INT(ostrevane_tts_is_streaming(tts), 1);
    /* While a generation is open both one-shot calls are refused, but differently: text has a code
       of its own, phonemes give -1 and a log line. */
    CHECK_INT(ostrevane_text_to_speech(tts, "Hello.", NULL, 0, &audio, &size, &rate),
              OSTREVANE_ERROR_STREAMING_IN_PROGRESS);
    capture_begin();
    CHECK_INT(ostrevane_phonemes_to_speech(tts, "h@loU", NULL, 0, &audio, &size, &rate), -1);
    log = capture_end();
    CHECK_CONTAINS(log, "(): Failed to synthesize phonemes to speech: ");

    pulled = pull_all(tts);
    CHECK_INT(pulled.code, OSTREVANE_TTS_NO_SENTENCE_YET);
    CHECK(pulled.chunks >= 1);
    CHECK(strcmp(pulled.first_text, "Good morning, smith.") == 0);
    CHECK_INT(pulled.utterance_index, 0);
    CHECK_INT(pulled.texts_on_later_chunks, 0);
    CHECK_INT(pulled.ended_on_last, 1);
    CHECK(pulled.sample_rate > 0);

    CHECK_INT(ostrevane_tts_push_text(tts, " road to Rattay?"), 0);
    /* Without this the pull would end in NO_SENTENCE_YET, as the one before did. Once the end code
       has been pulled, the generation is closed. */
    CHECK_INT(ostrevane_tts_end_input(tts), 0);
    pulled = pull_all(tts);
    CHECK_INT(pulled.code, OSTREVANE_TTS_END_OF_STREAM);
    CHECK(strcmp(pulled.first_text, "Where is the road to Rattay?") == 0);
    CHECK_INT(pulled.utterance_index, 1);
    CHECK_INT(ostrevane_tts_is_streaming(tts), 0);

    /* Flush makes an utterance of text without a sentence end. */
    CHECK_INT(ostrevane_tts_push_text(tts, "Halt"), 0);
    CHECK_INT(ostrevane_tts_next_chunk(tts, 0, &chunk), OSTREVANE_TTS_NO_SENTENCE_YET);
    CHECK_INT(ostrevane_tts_flush(tts), 0);
    pulled = pull_all(tts);
    CHECK_INT(pulled.code, OSTREVANE_TTS_NO_SENTENCE_YET);
    CHECK(strcmp(pulled.first_text, "Halt") == 0);
    CHECK_INT(pulled.utterance_index, 0);
    /* A flush leaves the generation open, so it still has to be ended and its end code pulled
       before the next test. */
    CHECK_INT(ostrevane_tts_end_input(tts), 0);
    CHECK_INT(ostrevane_tts_next_chunk(tts, 0, &chunk), OSTREVANE_TTS_END_OF_STREAM);
}

/* A view stays as it was across pushes, until the next pull. */
static void a_view_lasts_until_the_next_pull(int32_t tts) {
    const TtsChunkView* chunk = NULL;
    const TtsChunkView* next = NULL;
    float first_sample;
    size_t count;
    CHECK_INT(ostrevane_tts_push_text(tts, "Bread and wine. "), 0);
    CHECK_INT(ostrevane_tts_next_chunk(tts, 0, &chunk), 0);
    if (chunk == NULL) return;
    /* Copied before the second push, to have something to hold the view against. Exact comparison
       of the float is right below, since the same memory is read again. */
    first_sample = chunk->samples[0];
    count = chunk->sample_count;
    CHECK_INT(ostrevane_tts_push_text(tts, "More bread, please. "), 0);
    CHECK_INT(ostrevane_tts_flush(tts), 0);
    CHECK(chunk->samples[0] == first_sample);
    CHECK_INT(chunk->sample_count, count);
    CHECK(strcmp(chunk->text, "Bread and wine.") == 0);
    CHECK_INT(ostrevane_tts_next_chunk(tts, 0, &next), 0);
    CHECK(next == chunk); /* the same view, refilled */
    CHECK_INT(ostrevane_tts_cancel(tts), 0);
    /* Takes the report of the cancel. Left there, it would be the first thing the next test pulls,
       where NO_SENTENCE_YET is expected. */
    CHECK_INT(ostrevane_tts_next_chunk(tts, 0, &next), OSTREVANE_TTS_CANCELLED);
}

/* A cancel closes the generation at once and drops the sentences not yet pulled, but the report of
   it waits for the next pull and is given once. Cancelling an idle synthesizer succeeds and leaves
   no report. */
static void a_cancelled_stream_says_so_once(int32_t tts) {
    const TtsChunkView* chunk = NULL;
    Pulled pulled;

    CHECK_INT(ostrevane_tts_cancel(tts), 0); /* nothing to cancel */
    CHECK_INT(ostrevane_tts_next_chunk(tts, 0, &chunk), OSTREVANE_TTS_NO_SENTENCE_YET);

    CHECK_INT(ostrevane_tts_push_text(tts, "One sentence. And another one."), 0);
    CHECK_INT(ostrevane_tts_next_chunk(tts, 0, &chunk), 0);
    CHECK_INT(ostrevane_tts_cancel(tts), 0);
    CHECK_INT(ostrevane_tts_is_streaming(tts), 0);
    CHECK_INT(ostrevane_tts_next_chunk(tts, 0, &chunk), OSTREVANE_TTS_CANCELLED);
    CHECK(chunk == NULL);
    CHECK_INT(ostrevane_tts_next_chunk(tts, 0, &chunk), OSTREVANE_TTS_NO_SENTENCE_YET);

    /* A new text after a cancel: 3 first, then its chunks from index 0. */
    CHECK_INT(ostrevane_tts_push_text(tts, "First. "), 0);
    CHECK_INT(ostrevane_tts_cancel(tts), 0);
    CHECK_INT(ostrevane_tts_push_text(tts, "Second."), 0);
    CHECK_INT(ostrevane_tts_end_input(tts), 0);
    /* The report outlives the push of a new text and comes ahead of its chunks. It is taken here
       by hand, because pull_all would stop at it with no chunks. */
    CHECK_INT(ostrevane_tts_next_chunk(tts, 0, &chunk), OSTREVANE_TTS_CANCELLED);
    pulled = pull_all(tts);
    CHECK_INT(pulled.code, OSTREVANE_TTS_END_OF_STREAM);
    CHECK(strcmp(pulled.first_text, "Second.") == 0);
    CHECK_INT(pulled.utterance_index, 0);

    /* An empty text opens a generation. */
    CHECK_INT(ostrevane_tts_push_text(tts, ""), 0);
    CHECK_INT(ostrevane_tts_is_streaming(tts), 1);
    CHECK_INT(ostrevane_tts_cancel(tts), 0);
    CHECK_INT(ostrevane_tts_next_chunk(tts, 0, &chunk), OSTREVANE_TTS_CANCELLED);
}

static void bad_calls_are_refused(int32_t tts) {
    const TtsChunkView* chunk = (const TtsChunkView*)&tts;
    float* audio = NULL;
    size_t size = 0;
    int32_t rate = 0;
    const char* log;
    const char* names[1] = {"quavel/model.json"};

    capture_begin();
    /* The second argument must be 0. Even a refused call sets the view pointer to null, so an old
       view is not mistaken for a new one. */
    CHECK_INT(ostrevane_tts_next_chunk(tts, 1, &chunk), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK(chunk == NULL);
    CHECK_INT(ostrevane_tts_next_chunk(tts, 0, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_tts_push_text(tts, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_text_to_speech(tts, NULL, NULL, 0, &audio, &size, &rate), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_text_to_speech(tts, "Hi.", NULL, 0, NULL, &size, &rate), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_phonemes_to_speech(tts, "hi", NULL, 0, &audio, NULL, &rate), OSTREVANE_ERROR_INVALID_ARGUMENT);
    /* One name is announced but there are no buffers to go with it. */
    CHECK_INT(ostrevane_create_tts_synthesizer_from_memory("en", names, 1, NULL, NULL, NULL, 0, OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK(strcmp(log, "") == 0);

    capture_begin();
    /* The log names the function that looked up the handle: the first two calls go through
       with_tts_synthesizer, while ostrevane_text_to_speech names itself. */
    CHECK_INT(ostrevane_tts_is_streaming(99), OSTREVANE_ERROR_INVALID_HANDLE);
    CHECK_INT(ostrevane_tts_push_text(-1, "Hi."), OSTREVANE_ERROR_INVALID_HANDLE);
    CHECK_INT(ostrevane_text_to_speech(99, "Hi.", NULL, 0, &audio, &size, &rate), OSTREVANE_ERROR_INVALID_HANDLE);
    log = capture_end();
    CHECK_CONTAINS(log, ":with_tts_synthesizer(): Ostrevane text to speech synthesizer handle is invalid: handle 99\n");
    CHECK_CONTAINS(log, ":with_tts_synthesizer(): Ostrevane text to speech synthesizer handle is invalid: handle -1\n");
    CHECK_CONTAINS(log, ":ostrevane_text_to_speech(): Ostrevane text to speech synthesizer handle is invalid: "
                        "handle 99\n");
    CHECK_INT(count_lines(log), 3);

    /* Quavel reads text, not phonemes. */
    capture_begin();
    /* An open stream also makes this call return -1, so the message has to tell the two reasons
       apart. No generation is open here. */
    CHECK_INT(ostrevane_phonemes_to_speech(tts, "h@loU", NULL, 0, &audio, &size, &rate), -1);
    log = capture_end();
    CHECK_CONTAINS(log, "Failed to synthesize phonemes to speech: OstrevaneTTS: the Quavel engine reads text, not "
                        "phonemes\n");
}

static void one_shot_speech_is_the_callers(int32_t tts) {
    /* Pointer and size start with values the call must overwrite, so the null and the 0 checked
       below cannot be left over from here. */
    float* audio = (float*)&tts;
    size_t size = 7;
    int32_t rate = 0;
    const char* log;
    ApiOption faster;
    faster.name = "Speed";
    faster.value = "fast";
    capture_begin();
    /* Text that is no number fails with -1 when it is converted. A number outside its range is
       caught earlier and gives OSTREVANE_ERROR_INVALID_ARGUMENT, as the next test shows. */
    CHECK_INT(ostrevane_text_to_speech(tts, "Good morning.", &faster, 1, &audio, &size, &rate), -1);
    log = capture_end();
    CHECK_CONTAINS(log, "(): Failed to synthesize text to speech: Invalid float string: 'fast': ");
    /* No samples: a null buffer, but the count and rate are written. */
    CHECK_INT(ostrevane_text_to_speech(tts, "", NULL, 0, &audio, &size, &rate), 0);
    CHECK(audio == NULL);
    CHECK_INT(size, 0);
    CHECK_INT(rate, 24000);
    rate = 0;
    /* The leading space is skipped when the number is read, so this is a speed of 1.5. The first
       call below still goes without options; the one after it uses the speed. */
    faster.value = " 1.5";
    CHECK_INT(ostrevane_text_to_speech(tts, "Good morning.", NULL, 0, &audio, &size, &rate), 0);
    CHECK_INT(rate, 24000);
    CHECK(audio != NULL && size > 0);
    ostrevane_free_buffer(audio);
    /* If the next call left the pointer alone, the old address would pass the check and be freed a
       second time. */
    audio = NULL;
    CHECK_INT(ostrevane_text_to_speech(tts, "Good morning.", &faster, 1, &audio, &size, &rate), 0);
    CHECK(audio != NULL && size > 0);
    ostrevane_free_buffer(audio);
}

/* One row of the refusal table: an option, with null allowed for either string, and a piece of the
   log line it must cause. */
typedef struct OptionRefusal {
    const char* name;
    const char* value;
    const char* line;
} OptionRefusal;

/* Every option is checked before any work: a name and a value must be
 * there, and a number must be finite and in its range. */
static void option_values_are_refused_before_any_work(int32_t tts) {
    /* The log repeats name and value as the caller wrote them: " 0" is read as 0 and refused, yet
       the line shows "Speed= 0" with its capital and its space. */
    static const OptionRefusal refused[] = {
        {"output_volume", "NaN",
         "(): ostrevane_text_to_speech: option output_volume=NaN is refused: it must be a finite number from 0 to 10\n"},
        {"output_volume", "-1", "option output_volume=-1 is refused"},
        {"Piper-Output-Volume", "inf", "option Piper-Output-Volume=inf is refused"},
        {"speed", "1e30", "option speed=1e30 is refused: it must be a finite number from 0.1 to 10\n"},
        {"Speed", " 0", "option Speed= 0 is refused"},
        {NULL, "1", "(): ostrevane_text_to_speech: option 0 has a null name\n"},
        {"speed", NULL, "(): ostrevane_text_to_speech: option 0 (speed) has a null value\n"},
    };
    ApiOption option;
    ApiOption creation[3];
    float* audio = NULL;
    size_t size = 0;
    int32_t rate = 0;
    int32_t code;
    const char* log;
    size_t i;
    for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        option.name = refused[i].name;
        option.value = refused[i].value;
        capture_begin();
        code = ostrevane_text_to_speech(tts, "Good morning.", &option, 1, &audio, &size, &rate);
        log = capture_end();
        /* Checked by hand rather than with the macros so that a failure prints the number of the
           row; the failure counter is therefore raised here as well. The audio pointer staying
           null shows that no buffer was handed out. */
        if (code != OSTREVANE_ERROR_INVALID_ARGUMENT || !contains(log, refused[i].line) || audio != NULL) {
            fprintf(stdout, "%s:%d: case %d: code %d, expected -3 and a line with \"%s\", got: %s\n", __FILE__,
                    __LINE__, (int)i, (int)code, refused[i].line, log);
            ++c_test_failures;
        }
    }

    capture_begin();
    CHECK_INT(ostrevane_text_to_speech(tts, "Good morning.", NULL, 2, &audio, &size, &rate),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_phonemes_to_speech(tts, "hi", NULL, 1, &audio, &size, &rate), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_create_tts_synthesizer_from_files(NULL, NULL, 0, NULL, 2, OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK(strcmp(log, "") == 0);
    CHECK(audio == NULL);

    /* The creators check the same numbers; a refusal uses up no handle. */
    creation[0].name = "tts_root";
    creation[0].value = quavel_root;
    creation[1].name = "voice";
    creation[1].value = "quavel_tarvo";
    creation[2].name = "speed";
    creation[2].value = "1e30";
    capture_begin();
    CHECK_INT(ostrevane_create_tts_synthesizer_from_files(NULL, NULL, 0, creation, 3, OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    /* The value is still 1e30, but the null name is what gets reported. */
    creation[2].name = NULL;
    CHECK_INT(ostrevane_create_tts_synthesizer_from_memory(NULL, NULL, 0, NULL, NULL, creation, 3,
                                                           OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK_CONTAINS(log, "(): ostrevane_create_tts_synthesizer_from_files: option speed=1e30 is refused");
    CHECK_CONTAINS(log, "(): ostrevane_create_tts_synthesizer_from_memory: option 2 has a null name\n");
}

void test_synthesis(void) {
    int32_t tts, second;
    const char* log;
    const TtsChunkView* chunk = NULL;
    snprintf(quavel_root, sizeof(quavel_root), "%s/onnx/quavel_small", OSTREVANE_FIXTURE_DIR);

    /* The first synthesizer of the process is 0, as the first transcriber was. */
    tts = create_quavel();
    CHECK_INT(tts, 0);
    /* Without a synthesizer every test below would fail for the same reason. */
    if (tts < 0) return;
    a_text_streams_in_utterances(tts);
    a_view_lasts_until_the_next_pull(tts);
    a_cancelled_stream_says_so_once(tts);
    bad_calls_are_refused(tts);
    one_shot_speech_is_the_callers(tts);
    option_values_are_refused_before_any_work(tts);

    second = create_quavel();
    /* The creations refused in the tests above took no number, so the second synthesizer is 1. */
    CHECK_INT(second, 1);
    CHECK_INT(ostrevane_tts_push_text(second, "Still here. "), 0);
    CHECK_INT(ostrevane_tts_next_chunk(second, 0, &chunk), 0);
    /* Freed while its generation is open and a view has been handed out: no cancel or end is
       needed first. The view is not read after this. */
    ostrevane_free_tts_synthesizer(second);
    ostrevane_free_tts_synthesizer(second);
    capture_begin();
    CHECK_INT(ostrevane_tts_push_text(second, "Gone?"), OSTREVANE_ERROR_INVALID_HANDLE);
    log = capture_end();
    CHECK_CONTAINS(log, "Ostrevane text to speech synthesizer handle is invalid: handle 1\n");
    ostrevane_free_tts_synthesizer(tts);
    /* Both earlier synthesizers are gone, but 0 and 1 are not used again. */
    CHECK_INT(create_quavel(), 2);
    ostrevane_free_tts_synthesizer(2);

    /* From memory with no buffers at all: the options name the folder. */
    {
        ApiOption options[3];
        options[0].name = "tts_root";
        options[0].value = quavel_root;
        options[1].name = "voice";
        options[1].value = "quavel_tarvo";
        options[2].name = "lang";
        options[2].value = "";
        /* Null arrays are accepted with a count of 0, unlike the call above that announced one
           name without buffers. The result is the next handle, 3. */
        CHECK_INT(ostrevane_create_tts_synthesizer_from_memory("de", NULL, 0, NULL, NULL, options, 3,
                                                               OSTREVANE_VERSION),
                  3);
        ostrevane_free_tts_synthesizer(3);
    }
}
