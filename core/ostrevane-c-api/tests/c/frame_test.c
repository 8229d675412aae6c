/*
 * Checks what the C API does regardless of the model family: the texts for result codes, and the
 * log_api_calls option that turns call tracing on and off. The switch outlives the call that sets
 * it and acts on later, unrelated calls, so the steps of the tracing case build on one another and
 * must keep their order.
 */
#include "ostrevane.h"

#include <string.h>

#include "c_test_support.h"

static void codes_have_their_texts(void) {
    /* The last three codes have no constant here and stand for any unlisted number, negative or
       positive: they share the text of OSTREVANE_ERROR_UNKNOWN. */
    static const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {OSTREVANE_ERROR_NONE, "Success"},
        {OSTREVANE_ERROR_UNKNOWN, "Unknown error"},
        {OSTREVANE_ERROR_INVALID_HANDLE, "Invalid handle"},
        {OSTREVANE_ERROR_INVALID_ARGUMENT, "Invalid argument"},
        {OSTREVANE_ERROR_STREAMING_IN_PROGRESS, "A streaming generation is in progress"},
        {OSTREVANE_TTS_NO_SENTENCE_YET, "No complete sentence is buffered yet"},
        {OSTREVANE_TTS_END_OF_STREAM, "End of stream"},
        {OSTREVANE_TTS_CANCELLED, "Streaming generation was cancelled"},
        {-5, "Unknown error"},
        {4, "Unknown error"},
        {1000, "Unknown error"},
    };
    size_t i;
    for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        CHECK(strcmp(ostrevane_error_to_string(cases[i].code), cases[i].text) == 0);
        /* The same static text on every call. */
        CHECK(ostrevane_error_to_string(cases[i].code) == ostrevane_error_to_string(cases[i].code));
    }
    /* The table goes by constant names and would still pass if the values moved. Callers built
       against the header carry the numbers themselves, so these are pinned. */
    CHECK_INT(OSTREVANE_ERROR_NONE, 0);
    CHECK_INT(OSTREVANE_ERROR_INVALID_ARGUMENT, -3);
    CHECK_INT(OSTREVANE_TTS_CANCELLED, 3);
    CHECK_INT(OSTREVANE_MODEL_ARCH_MEDIUM_STREAMING, 5);
}

static void tracing_follows_log_api_calls(void) {
    const char* log;
    ApiOption on[2];
    ApiOption off[1];

    /* Tracing must be off on entry, or these three calls would write lines. Freeing null is
       allowed for both kinds of memory. */
    capture_begin();
    CHECK_INT(ostrevane_get_version(), 30000);
    ostrevane_free_buffer(NULL);
    ostrevane_free_embedding(NULL);
    log = capture_end();
    CHECK(strcmp(log, "") == 0);

    /* A creation refused by the synthesizer's options still turns tracing
     * on: the option is taken out first. */
    on[0].name = "LOG_API_CALLS";
    on[0].value = "1";
    on[1].name = "no_such_option";
    on[1].value = "x";
    capture_begin();
    CHECK_INT(ostrevane_create_tts_synthesizer_from_files(NULL, NULL, 0, on, 2, OSTREVANE_VERSION), -1);
    /* Shows that the switch stays on after the creation that set it has failed. */
    CHECK_INT(ostrevane_get_version(), 30000);
    log = capture_end();
    CHECK_CONTAINS(log, "ostrevane_create_tts_synthesizer_from_files(language=(null), filenames=");
    CHECK_CONTAINS(log, "options_count=2, ostrevane_version=30000)\n");
    CHECK_CONTAINS(log, "():   option[0] = LOG_API_CALLS=1\n");
    CHECK_CONTAINS(log, "():   option[1] = no_such_option=x\n");
    CHECK_CONTAINS(log, "Failed to create TTS synthesizer: Unknown G2P option: 'no_such_option'\n");
    CHECK_CONTAINS(log, ":ostrevane_get_version(): ostrevane_get_version\n");
    CHECK(contains(log, "Thread "));

    capture_begin();
    CHECK_INT(ostrevane_get_version(), 30000);
    log = capture_end();
    /* A call without parameters traces as exactly one line. */
    CHECK_INT(count_lines(log), 1);
    CHECK_CONTAINS(log, "(): ostrevane_get_version\n");

    /* Off again from any option list; a refused argument writes nothing. */
    off[0].name = "log_api_calls";
    off[0].value = "false";
    capture_begin();
    /* A count of 1 with null arrays is a bad argument, yet the option is still applied: the
       version call that follows is silent. */
    CHECK_INT(ostrevane_create_tts_synthesizer_from_memory("en", NULL, 1, NULL, NULL, off, 1, OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_get_version(), 30000);
    log = capture_end();
    CHECK(strcmp(log, "") == 0);

    /* A bad value of the switch is a failure of the call. */
    off[0].value = "yes";
    capture_begin();
    /* "yes" is not among the accepted spellings, while "1", "true" and "false" are. The result is
       the general failure -1, not the code for a bad argument. */
    CHECK_INT(ostrevane_create_tts_synthesizer_from_files("en", NULL, 0, off, 1, OSTREVANE_VERSION), -1);
    log = capture_end();
    CHECK_CONTAINS(log, "Failed to create TTS synthesizer: Invalid boolean string: 'yes'\n");
}

void test_frame(void) {
    codes_have_their_texts();
    tracing_follows_log_api_calls();
}
