#include "ostrevane.h"

#include <stdio.h>
#include <string.h>

#include "c_test_support.h"

/* The Kokoro stand-in "variants/ids_speed" (tests/fixtures/onnx/families/
 * kokoro.py) speaks each id of its input, padding included, as one sample
 * of id / 1000 times the speed: "kab" is the ids 0, 24, 15, 16, 0. */
#define KOKORO_DIR OSTREVANE_FIXTURE_DIR "/onnx/kokoro/"

static int have_kokoro_voices(void) {
    FILE* file = fopen(KOKORO_DIR "voices/af_heart.kokorovoice", "rb");
    if (file == NULL) return 0;
    fclose(file);
    return 1;
}

static int32_t create_kokoro(const char* speed) {
    ApiOption options[5];
    options[0].name = "g2p_root";
    options[0].value = OSTREVANE_FIXTURE_DIR "/onnx/g2p";
    options[1].name = "kokoro_model";
    options[1].value = KOKORO_DIR "variants/ids_speed.ort";
    options[2].name = "kokoro_config";
    options[2].value = KOKORO_DIR "variants/config.json";
    options[3].name = "normalize_audio";
    options[3].value = "false";
    options[4].name = "speed";
    options[4].value = speed;
    return ostrevane_create_tts_synthesizer_from_files("en_us", NULL, 0, options, speed != NULL ? 5 : 4,
                                                       OSTREVANE_VERSION);
}

/* "kab" spoken with the options; checks the samples against the ids at the
 * speed. */
static void expect_kab(int32_t tts, const ApiOption* options, size_t options_count, float speed) {
    static const float ids[5] = {0.0f, 24.0f, 15.0f, 16.0f, 0.0f};
    float* audio = NULL;
    size_t size = 0, i;
    int32_t rate = 0;
    CHECK_INT(ostrevane_phonemes_to_speech(tts, "kab", options, options_count, &audio, &size, &rate), 0);
    CHECK_INT(rate, 24000);
    CHECK_INT(size, 5);
    if (audio != NULL && size == 5)
        for (i = 0; i < 5; ++i) {
            const float expected = ids[i] * 0.001f * speed;
            CHECK(audio[i] - expected < 1e-6f && expected - audio[i] < 1e-6f);
        }
    ostrevane_free_buffer(audio);
}

static void phonemes_reach_the_model_at_the_speed_of_the_call(void) {
    const int32_t tts = create_kokoro(NULL);
    const int32_t fast = create_kokoro("1.5");
    ApiOption twice[1];
    ApiOption bad[2];
    float* audio = NULL;
    size_t size = 0;
    int32_t rate = 0;
    const char* log;
    CHECK(tts >= 0 && fast >= 0);

    expect_kab(tts, NULL, 0, 1.0f);
    expect_kab(fast, NULL, 0, 1.5f);
    /* A call's speed holds for that call only. */
    twice[0].name = "Speed";
    twice[0].value = "2";
    expect_kab(tts, twice, 1, 2.0f);
    expect_kab(fast, twice, 1, 2.0f);
    expect_kab(tts, NULL, 0, 1.0f);
    expect_kab(fast, NULL, 0, 1.5f);

    /* A refused speed fails the call before any work and changes nothing. */
    bad[0].name = "normalize_audio";
    bad[0].value = "1";
    bad[1].name = "speed";
    bad[1].value = "0";
    capture_begin();
    CHECK_INT(ostrevane_phonemes_to_speech(tts, "kab", bad, 2, &audio, &size, &rate), OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK_CONTAINS(log, "(): ostrevane_phonemes_to_speech: option speed=0 is refused: it must be a finite number "
                        "from 0.1 to 10\n");
    CHECK_INT(count_lines(log), 1);
    expect_kab(tts, NULL, 0, 1.0f);

    /* Nothing of the vocabulary: no samples, and still success. */
    audio = (float*)&rate;
    CHECK_INT(ostrevane_phonemes_to_speech(tts, "XZ", NULL, 0, &audio, &size, &rate), 0);
    CHECK(audio == NULL && size == 0 && rate == 24000);

    /* Text goes through the English G2P to the same model. */
    CHECK_INT(ostrevane_text_to_speech(tts, "hello", NULL, 0, &audio, &size, &rate), 0);
    CHECK(audio != NULL && size > 2);
    ostrevane_free_buffer(audio);

    /* While a generation is open the synthesizer refuses phonemes. */
    CHECK_INT(ostrevane_tts_push_text(tts, "Good morning."), 0);
    capture_begin();
    CHECK_INT(ostrevane_phonemes_to_speech(tts, "kab", NULL, 0, &audio, &size, &rate), -1);
    log = capture_end();
    CHECK_CONTAINS(log, "Failed to synthesize phonemes to speech: OstrevaneTTS: a streaming generation is in progress");
    CHECK_INT(ostrevane_tts_cancel(tts), 0);
    expect_kab(tts, NULL, 0, 1.0f);

    ostrevane_free_tts_synthesizer(tts);
    ostrevane_free_tts_synthesizer(fast);
}

void test_kokoro(void) {
    if (!have_kokoro_voices()) {
        fprintf(stdout, "the Kokoro voices were not fetched: Kokoro checks skipped\n");
        return;
    }
    phonemes_reach_the_model_at_the_speed_of_the_call();
}
