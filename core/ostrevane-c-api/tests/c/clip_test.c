/*
 * Checks how text is split into utterances and how a speech clip is cut out of a recording. The
 * splitting tests need no synthesizer and run first; test_clips then creates one, lends its handle
 * to the two clip tests and frees it. The small helpers wrap a single name and value as an option
 * array, so the cases can be written as table rows. Refusals are judged by the return code, by the
 * cleared outputs and by the line captured from the log.
 */
#include "ostrevane.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_test_support.h"

/* ---- Utterances ---- */

static char* split(const char* text, const char* option_name, const char* option_value, int32_t* code) {
    /* Filled in even when there is no option; the count of 0 passed for a null name keeps it from
       being used. */
    ApiOption option;
    /* Stays null if the call fails without writing it, which is what the refusal checks look for. */
    char* json = NULL;
    option.name = option_name;
    option.value = option_value;
    *code = ostrevane_tts_split_utterances("en_us", text, &option, option_name != NULL ? 1 : 0, &json);
    return json;
}

/* One text that must split successfully. A null option name means the call is made without
   options. */
typedef struct SplitCase {
    const char* text;
    const char* option_name;
    const char* option_value;
    const char* json;
} SplitCase;

/* The two rows with min_codepoints show the rule at work: "Hi." has 3 code points, so a minimum of
   10.9 joins it to the next sentence and 2.5 leaves it alone. Null or blank text is no error and
   gives an empty array. The tracing option is let through here even with a value that is no
   boolean. */
static void texts_split_as_the_synthesizer_splits_them(void) {
    static const SplitCase cases[] = {
        {NULL, NULL, NULL, "[]"},
        {" \t\n ", NULL, NULL, "[]"},
        {"  Where is the smith  ", NULL, NULL, "[\"Where is the smith\"]"},
        {"Good morning. Where is the smith?", NULL, NULL, "[\"Good morning.\",\"Where is the smith?\"]"},
        {"Listen: the road is long.", NULL, NULL, "[\"Listen:\",\"the road is long.\"]"},
        {"Listen: the road is long.", "Split-On-Colon", "FALSE", "[\"Listen: the road is long.\"]"},
        {"Listen: the road is long.", "split_on_colon", "1", "[\"Listen:\",\"the road is long.\"]"},
        {"Hi. Good morning to you.", "min_codepoints", " 10.9 ", "[\"Hi. Good morning to you.\"]"},
        {"Hi. Good morning to you.", "min_codepoints", "2.5", "[\"Hi.\",\"Good morning to you.\"]"},
        /* Escapes: quotation mark, backslash, tab, a control byte; UTF-8 as it is. */
        {"He said \"go\" \\ now\tthen\x01 caf\xc3\xa9", NULL, NULL,
         "[\"He said \\\"go\\\" \\\\ now\\tthen\\u0001 caf\xc3\xa9\"]"},
        {"Good morning.", "log_api_calls", "not a boolean", "[\"Good morning.\"]"},
    };
    size_t i;
    int32_t code;
    char* json;
    const char* log;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        json = split(cases[i].text, cases[i].option_name, cases[i].option_value, &code);
        CHECK_INT(code, 0);
        /* Compared by hand so that the message can name the failing row. The null test comes first
           because strcmp must not be given a null pointer. */
        if (json == NULL || strcmp(json, cases[i].json) != 0) {
            fprintf(stdout, "%s:%d: case %d: expected %s, got %s\n", __FILE__, __LINE__, (int)i, cases[i].json,
                    json ? json : "(null)");
            ++c_test_failures;
        }
        ostrevane_free_buffer(json);
    }

    capture_begin();
    /* Two kinds of failure are told apart from here on: a value that cannot be parsed gives -1,
       while one that parses but lies out of range, or is not finite, gives the invalid argument
       code. */
    json = split("Good morning.", "split_on_colon", "yes", &code);
    log = capture_end();
    CHECK_INT(code, -1);
    CHECK(json == NULL);
    CHECK_CONTAINS(log, "(): ostrevane_tts_split_utterances failed: Invalid boolean string: 'yes'\n");
    capture_begin();
    json = split("Good morning.", "min_codepoints", "many", &code);
    log = capture_end();
    CHECK_INT(code, -1);
    CHECK_CONTAINS(log, "(): ostrevane_tts_split_utterances failed: ");
    capture_begin();
    /* The message repeats the option name exactly as the caller spelt it, capitals and hyphen
       included. */
    json = split("Good morning.", "Min-Codepoints", "-1", &code);
    log = capture_end();
    CHECK_INT(code, OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK(json == NULL);
    CHECK_CONTAINS(log, "(): ostrevane_tts_split_utterances: option Min-Codepoints=-1 is refused: it must be a "
                        "finite number from 0 to 2147483647\n");
    capture_begin();
    json = split("Good morning.", "min_codepoints", "nan", &code);
    log = capture_end();
    CHECK_INT(code, OSTREVANE_ERROR_INVALID_ARGUMENT);
    /* The last two calls leave out the place for the result and then the option array that the
       count of 1 promises. */
    CHECK_INT(ostrevane_tts_split_utterances("en_us", "Hello.", NULL, 0, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_tts_split_utterances("en_us", "Hello.", NULL, 1, &json), OSTREVANE_ERROR_INVALID_ARGUMENT);
}

/* ---- Speech clips ---- */

static float* recording(const char* name, size_t* count) {
    char path[512];
    float* samples;
    snprintf(path, sizeof path, "%s/onnx/clips/%s", OSTREVANE_FIXTURE_DIR, name);
    /* The caller releases the samples with free. A recording that cannot be read counts as a
       failure here, so callers need only test for null and stop. */
    samples = read_speech(path, 1, count);
    if (samples == NULL) {
        fprintf(stdout, "cannot read %s\n", path);
        ++c_test_failures;
    }
    return samples;
}

static int32_t clip_of(const float* audio, size_t count, int32_t rate, int32_t tts, const char* name,
                       const char* value, SpeechClip* clip) {
    ApiOption option;
    option.name = name;
    option.value = value;
    /* An option is passed as soon as either half is given, so a null name or a null value can
       reach the library and be refused there. Only when both are null is the count 0. */
    return ostrevane_extract_speech_clip(audio, count, rate, tts, &option, name != NULL || value != NULL ? 1 : 0,
                                         clip);
}

/* The tolerance of 0.0001 s is about one and a half samples at 16 kHz, enough for rounding in a
   start time. */
static int near(float actual, float expected) { return fabsf(actual - expected) < 1e-4f; }

/* Each successful cut is freed before the clip is filled again, since the next call overwrites the
   pointer. Where nothing is found the samples are null and there is nothing to free. */
static void clips_come_from_the_window_with_the_most_speech(int32_t tts) {
    size_t n3 = 0, n48 = 0, n10 = 0;
    float* short_speech = recording("speech_3s_16k.wav", &n3);
    float* speech48 = recording("speech_48k.wav", &n48);
    float* tail = recording("tail_speech_10s_16k.wav", &n10);
    SpeechClip clip;
    long first;
    /* The three pointers are set before this jump, so the cleanup can free whichever recordings
       were read; free accepts null for the others. */
    if (short_speech == NULL || speech48 == NULL || tail == NULL) goto done;

    /* Shorter than the clip: nothing, and still success. */
    CHECK_INT(clip_of(short_speech, n3, 16000, tts, NULL, NULL, &clip), 0);
    CHECK(clip.found == 0 && clip.samples == NULL && clip.sample_count == 0 && clip.start == 0.0f &&
          clip.duration == 0.0f && clip.transcript == NULL);

    /* 48 kHz in, 16 kHz out: four seconds are 64000 samples. */
    CHECK_INT(clip_of(speech48, n48, 48000, tts, NULL, NULL, &clip), 0);
    CHECK_INT(clip.found, 1);
    CHECK_INT(clip.sample_count, 64000);
    CHECK(clip.samples != NULL && clip.transcript == NULL);
    /* The duration tells how much speech the window holds, not how long the clip is, so it may be
       below 4 s although 64000 samples came back. */
    CHECK(clip.duration >= 2.0f && clip.duration <= 4.0f);
    ostrevane_free_buffer(clip.samples);

    /* A tail pad adds up to 8000 samples, as far as the audio goes. */
    CHECK_INT(clip_of(speech48, n48, 48000, tts, "Tail_Pad_Seconds", "0.5", &clip), 0);
    /* Turns the start back into a sample position at the output rate. */
    first = lroundf(clip.start * 16000.0f);
    /* The recording has n48 / 3 samples once brought to 16 kHz, and 4.5 s are 72000. The clip gets
       whichever is smaller, that or what remains after its start: with 80000 samples in all and a
       start at 16000, only 64000 are left. */
    CHECK_INT(clip.sample_count, (long)(n48 / 3) - first < 72000 ? (long)(n48 / 3) - first : 72000);
    ostrevane_free_buffer(clip.samples);

    /* Speech only in the last 2.5 s of 10: the last window searched wins. */
    CHECK_INT(clip_of(tail, n10, 16000, tts, NULL, NULL, &clip), 0);
    CHECK_INT(clip.found, 1);
    /* Ten seconds less the four of the clip put the last possible window at 6 s. */
    CHECK(near(clip.start, 6.0f));
    CHECK_INT(clip.sample_count, 64000);
    /* Sample 96000 is 6 s at 16 kHz. Input that already has the output rate must come through bit
       for bit, hence memcmp and no tolerance. */
    if (clip.samples != NULL) CHECK(memcmp(clip.samples, tail + 96000, 64000 * sizeof(float)) == 0);
    ostrevane_free_buffer(clip.samples);
    CHECK_INT(clip_of(tail, n10, 16000, tts, "tail_pad_seconds", "0.5", &clip), 0);
    /* The window already ends at sample 160000, the end of the recording, so the pad has nothing
       to add. */
    CHECK_INT(clip.sample_count, 64000);
    ostrevane_free_buffer(clip.samples);

    /* Too little speech for the minimum: found 0, start and speech told. */
    CHECK_INT(clip_of(tail, n10, 16000, tts, "minimum_speech_seconds", "3.0", &clip), 0);
    CHECK_INT(clip.found, 0);
    CHECK(clip.samples == NULL && clip.sample_count == 0);
    CHECK(near(clip.start, 6.0f));
    /* About 2.5 s of speech is reported although it misses the minimum of 3, which lets a caller
       say how much was lacking. */
    CHECK(clip.duration > 2.0f && clip.duration < 3.0f);

done:
    free(short_speech);
    free(speech48);
    free(tail);
}

/* A request that must be refused, with a part of the log line that explains it. */
typedef struct ClipRefusal {
    int32_t rate;
    const char* name;
    const char* value;
    const char* line;
} ClipRefusal;

/* Goes from missing arguments through a wrong handle and an unreadable value to the table of
   refused values, and ends with tracing. One second of silence is enough as audio because the
   cases depend on the arguments, not on what is heard. */
static void clip_requests_are_checked(int32_t tts) {
    /* Values that would give no clip, a clip of no speech or the whole
     * recording are refused before any work, naming what was given. */
    static const ClipRefusal refused[] = {
        {16000, "clip_duration_seconds", "-1", "extract_speech_clip: option clip_duration_seconds=-1 is refused"},
        {16000, "clip_duration_seconds", "0", "option clip_duration_seconds=0 is refused: it must be a finite number above 0"},
        {16000, "clip_duration_seconds", "nan", "option clip_duration_seconds=nan is refused"},
        {16000, "clip_duration_seconds", "1e30", "option clip_duration_seconds=1e30 is refused"},
        {16000, "Vad_Threshold", "NaN", "option vad_threshold=NaN is refused: it must be a finite number from 0 to 1"},
        {16000, "vad_threshold", "2", "option vad_threshold=2 is refused"},
        {16000, "minimum_speech_seconds", "-5", "option minimum_speech_seconds=-5 is refused"},
        {16000, "minimum_speech_seconds", "nan", "option minimum_speech_seconds=nan is refused"},
        {16000, "tail_pad_seconds", "1e30", "option tail_pad_seconds=1e30 is refused"},
        {16000, "tail_pad_seconds", "inf", "option tail_pad_seconds=inf is refused"},
        {16000, NULL, "1", "extract_speech_clip: option 0 has a null name"},
        {16000, "vad_threshold", NULL, "option 0 (vad_threshold) has a null value"},
        {1, NULL, NULL, "extract_speech_clip: sample_rate 1 Hz is outside 4000 to 768000 Hz"},
        {3999, NULL, NULL, "sample_rate 3999 Hz is outside"},
        {768001, NULL, NULL, "sample_rate 768001 Hz is outside"},
    };
    float audio[16000];
    SpeechClip clip;
    const char* log;
    size_t i;
    int32_t code;
    memset(audio, 0, sizeof audio);

    /* The handle is bad as well, yet the code is the one for arguments: a null result pointer is
       noticed before the handle is looked up. */
    CHECK_INT(clip_of(audio, 16000, 16000, -7, NULL, NULL, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    /* Fills the result with junk so that the check below proves the call cleared it even though it
       was refused. A caller may then look at the fields after an error without meeting a stray
       pointer. */
    memset(&clip, 0x5a, sizeof clip);
    CHECK_INT(clip_of(NULL, 16000, 16000, tts, NULL, NULL, &clip), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK(clip.samples == NULL && clip.sample_count == 0 && clip.found == 0 && clip.transcript == NULL);
    CHECK_INT(clip_of(audio, 0, 16000, tts, NULL, NULL, &clip), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(clip_of(audio, 16000, 0, tts, NULL, NULL, &clip), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_extract_speech_clip(audio, 16000, 16000, tts, NULL, 2, &clip),
              OSTREVANE_ERROR_INVALID_ARGUMENT);

    capture_begin();
    /* A well-formed request with an unknown handle has its own code, distinct from that of a bad
       argument. */
    CHECK_INT(clip_of(audio, 16000, 16000, 999, NULL, NULL, &clip), OSTREVANE_ERROR_INVALID_HANDLE);
    log = capture_end();
    CHECK_CONTAINS(log, "Ostrevane text to speech synthesizer handle is invalid: handle 999\n");

    capture_begin();
    /* Text that is no number gives -1, unlike the numbers out of range in the table, which give
       the invalid argument code. */
    CHECK_INT(clip_of(audio, 16000, 16000, tts, "vad_threshold", "loud", &clip), -1);
    log = capture_end();
    CHECK_CONTAINS(log, "(): ostrevane_extract_speech_clip failed: ");

    for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        /* Repeated for every row, otherwise fields cleared by an earlier row would pass for
           cleared by this one. */
        memset(&clip, 0x5a, sizeof clip);
        capture_begin();
        code = clip_of(audio, 16000, refused[i].rate, tts, refused[i].name, refused[i].value, &clip);
        log = capture_end();
        /* The rates 3999 and 768001 lie just one outside the accepted range, so a limit that moved
           by one would show up here. */
        if (code != OSTREVANE_ERROR_INVALID_ARGUMENT || !contains(log, refused[i].line)) {
            fprintf(stdout, "%s:%d: case %d: code %d, expected -3 and a line with \"%s\", got: %s\n", __FILE__,
                    __LINE__, (int)i, (int)code, refused[i].line, log);
            ++c_test_failures;
        }
        CHECK(clip.samples == NULL && clip.found == 0);
    }

    /* Traced without option lines, once the switch is on. */
    capture_begin();
    /* Two calls but a single line: the switch is on for only one of them. The second call also
       turns tracing off again, without which later tests that count log lines would see extra
       ones. */
    CHECK_INT(clip_of(audio, 16000, 16000, tts, "log_api_calls", "true", &clip), 0);
    CHECK_INT(clip_of(audio, 16000, 16000, tts, "log_api_calls", "false", &clip), 0);
    log = capture_end();
    CHECK_INT(count_lines(log), 1);
    /* The expected text stops before the handle because its value is not fixed. */
    CHECK_CONTAINS(log, "(): ostrevane_extract_speech_clip(audio_length=16000, sample_rate=16000, tts_handle=");
}

void test_clips(void) {
    char root[512];
    ApiOption options[2];
    int32_t tts;
    texts_split_as_the_synthesizer_splits_them();

    snprintf(root, sizeof root, "%s/onnx/quavel_small", OSTREVANE_FIXTURE_DIR);
    options[0].name = "tts_root";
    /* The option only points at root, so the buffer must stay alive until the synthesizer has been
       created. */
    options[0].value = root;
    options[1].name = "voice";
    options[1].value = "quavel_tarvo";
    tts = ostrevane_create_tts_synthesizer_from_files(NULL, NULL, 0, options, 2, OSTREVANE_VERSION);
    CHECK(tts >= 0);
    /* CHECK records a failure but does not leave the function, so the return is needed to keep a
       bad handle from the clip tests. */
    if (tts < 0) return;
    clips_come_from_the_window_with_the_most_speech(tts);
    clip_requests_are_checked(tts);
    ostrevane_free_tts_synthesizer(tts);
}
