/*
 * Holds the download catalogue and the dependency manifests of the C API to their exact JSON text.
 * Each test builds the expected string by hand or from file tables through append_group, asks the
 * library for its own and compares the two, so a changed order, size or URL counts as a failure.
 * Recognition manifests go through stt_manifest, which turns the output parameter into a return
 * value. Tests that care about diagnostics put the call between capture_begin and capture_end and
 * then read the captured log. test_catalogues runs the tests in turn.
 */
#include "ostrevane.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_test_support.h"

/* The model base URL every catalogue and manifest URL begins with. */
#define M OSTREVANE_DOWNLOAD_SERVICE "/model"

/* The recognition catalogue, one piece per language. */
static const char* const kSttCatalogPieces[] = {
    "{\"languages\":[{\"code\":\"ar\",\"english_name\":\"Arabic\",\"models\":["
    "{\"model_arch\":2,\"download_url\":\"" M "/tiny-streaming-ar/quantized_26_08_24\",\"is_default\":true}"
    ",{\"model_arch\":1,\"download_url\":\"" M "/base-ar/quantized/base-ar\",\"is_default\":false}"
    "]}",
    ",{\"code\":\"es\",\"english_name\":\"Spanish\",\"models\":["
    "{\"model_arch\":4,\"download_url\":\"" M "/small-streaming-es/quantized_26_08_24\",\"is_default\":true}"
    ",{\"model_arch\":2,\"download_url\":\"" M "/tiny-streaming-es/quantized_26_08_24\",\"is_default\":false}"
    ",{\"model_arch\":1,\"download_url\":\"" M "/base-es/quantized/base-es\",\"is_default\":false}"
    "]}",
    ",{\"code\":\"de\",\"english_name\":\"German\",\"models\":["
    "{\"model_arch\":4,\"download_url\":\"" M "/small-streaming-de/quantized_26_08_24\",\"is_default\":true}"
    ",{\"model_arch\":2,\"download_url\":\"" M "/tiny-streaming-de/quantized_26_08_24\",\"is_default\":false}"
    "]}",
    ",{\"code\":\"en\",\"english_name\":\"English\",\"models\":["
    "{\"model_arch\":5,\"download_url\":\"" M "/medium-streaming-en/quantized_26_11_02\",\"is_default\":true}"
    ",{\"model_arch\":4,\"download_url\":\"" M "/small-streaming-en/quantized_26_11_02\",\"is_default\":false}"
    ",{\"model_arch\":1,\"download_url\":\"" M "/base-en/quantized/base-en\",\"is_default\":false}"
    ",{\"model_arch\":2,\"download_url\":\"" M "/tiny-streaming-en/quantized_26_11_02\",\"is_default\":false}"
    ",{\"model_arch\":0,\"download_url\":\"" M "/tiny-en/quantized/tiny-en\",\"is_default\":false}"
    "]}",
    ",{\"code\":\"ja\",\"english_name\":\"Japanese\",\"models\":["
    "{\"model_arch\":4,\"download_url\":\"" M "/small-streaming-ja/quantized_26_08_23\",\"is_default\":true}"
    ",{\"model_arch\":2,\"download_url\":\"" M "/tiny-streaming-ja/quantized_26_08_23\",\"is_default\":false}"
    ",{\"model_arch\":1,\"download_url\":\"" M "/base-ja/quantized/base-ja\",\"is_default\":false}"
    ",{\"model_arch\":0,\"download_url\":\"" M "/tiny-ja/quantized/tiny-ja\",\"is_default\":false}"
    "]}",
    ",{\"code\":\"ko\",\"english_name\":\"Korean\",\"models\":["
    "{\"model_arch\":0,\"download_url\":\"" M "/tiny-ko/quantized/tiny-ko\",\"is_default\":true}"
    "]}",
    ",{\"code\":\"vi\",\"english_name\":\"Vietnamese\",\"models\":["
    "{\"model_arch\":2,\"download_url\":\"" M "/tiny-streaming-vi/quantized_26_08_24\",\"is_default\":true}"
    ",{\"model_arch\":1,\"download_url\":\"" M "/base-vi/quantized/base-vi\",\"is_default\":false}"
    "]}",
    ",{\"code\":\"uk\",\"english_name\":\"Ukrainian\",\"models\":["
    "{\"model_arch\":1,\"download_url\":\"" M "/base-uk/quantized/base-uk\",\"is_default\":true}"
    "]}",
    ",{\"code\":\"zh\",\"english_name\":\"Chinese\",\"models\":["
    "{\"model_arch\":2,\"download_url\":\"" M "/tiny-streaming-zh/quantized_26_08_24\",\"is_default\":true}"
    ",{\"model_arch\":1,\"download_url\":\"" M "/base-zh/quantized/base-zh\",\"is_default\":false}"
    "]}",
    ",{\"code\":\"tl\",\"english_name\":\"Tagalog\",\"models\":["
    "{\"model_arch\":2,\"download_url\":\"" M "/tiny-streaming-tl/quantized_26_08_24\",\"is_default\":true}"
    "]}]}",
    NULL};

/* The order of the entries is the order of the files in the expected JSON. No count is passed
   along with the table, so the entry with the null name has to stay last. Two entries carry a size
   and the others hold -1 in its place. */
static const NamedSize kEnglishDefault[] = {
    {"adapter.ort", -1},        {"cross_kv.ort", -1},          {"decoder_kv.ort", 147137432},
    {"encoder.ort", -1},        {"frontend.model.ort", -1},    {"frontend.weights.ort", -1},
    {"streaming_config.json", 513}, {"tokenizer.bin", -1},     {NULL, 0}};

/* The same eight files in the same order as the default, with the attention decoder appended after
   the tokenizer. Unlike its neighbours this table has external linkage, so its name must stay
   unique across the test program. */
const NamedSize kEnglishTimed[] = {
    {"adapter.ort", -1},        {"cross_kv.ort", -1},          {"decoder_kv.ort", 147137432},
    {"encoder.ort", -1},        {"frontend.model.ort", -1},    {"frontend.weights.ort", -1},
    {"streaming_config.json", 513}, {"tokenizer.bin", -1},     {"decoder_kv_with_attention.ort", -1},
    {NULL, 0}};

static char* stt_manifest(const char* language, const ApiOption* options, size_t count, int32_t* code) {
    /* Starts as null so that a call which fails without writing its output is seen as null by the
       caller, not as a stray pointer. */
    char* json = NULL;
    *code = ostrevane_get_stt_dependencies(language, options, count, &json);
    /* The caller owns the text and gives it back with ostrevane_free_buffer. */
    return json;
}

static void the_catalogue_lists_every_language_with_its_default_first(void) {
    /* Begins as an empty string because strcat needs a terminator to start from. strcat checks no
       bounds, so the joined pieces and their terminator must fit in 8192 bytes when languages are
       added. */
    char expected[8192] = "";
    char* json = NULL;
    int32_t code;
    const char* const* piece;
    /* The pieces carry their own punctuation: the Arabic one opens the outer object, each later
       one begins with a comma, and the Tagalog one closes the outer array and object. Plain
       joining therefore gives complete JSON, and a language added after Tagalog would have to take
       over that closing. */
    for (piece = kSttCatalogPieces; *piece != NULL; ++piece) strcat(expected, *piece);
    code = ostrevane_get_stt_catalog(&json);
    CHECK_TEXT(code, json, expected);
    /* A null output pointer is refused with an error code. */
    CHECK_INT(ostrevane_get_stt_catalog(NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
}

/* Each block rebuilds the expected text with strcpy, appends its groups, closes the JSON and then
   tries one or more spellings of the same request against it. Blocks that do not call strcpy again
   rely on the text left by the step before. */
static void recognition_manifests_follow_the_options(void) {
    char expected[8192];
    int32_t code;
    ApiOption option;
    ApiOption two[2];
    static const NamedSize spelling[] = {{"spelling_cnn.ort", -1}, {"spelling_cnn_meta.json", 622}, {NULL, 0}};
    /* The older layout with three files, used for the architecture whose folder is not a streaming
       one. */
    static const NamedSize tiny_en[] = {{"encoder_model.ort", 13281600},
                                        {"decoder_model_merged.ort", -1},
                                        {"tokenizer.bin", -1},
                                        {NULL, 0}};
    /* The same eight names as the English default, but with no size given for any of them, so the
       expected German text differs in more than its URLs. */
    static const NamedSize de_small[] = {
        {"adapter.ort", -1},        {"cross_kv.ort", -1},       {"decoder_kv.ort", -1},
        {"encoder.ort", -1},        {"frontend.model.ort", -1}, {"frontend.weights.ort", -1},
        {"streaming_config.json", -1}, {"tokenizer.bin", -1},   {NULL, 0}};
    char* json;

    /* The English default, by code, by name and in capitals with blanks. */
    strcpy(expected, "{\"groups\":[");
    /* The first model of the English catalogue entry is the default, which is why architecture 5
       and its medium-streaming-en folder are expected when no option is given. */
    append_group(expected, sizeof expected, NULL, M "/medium-streaming-en/quantized_26_11_02", kEnglishDefault);
    strcat(expected, "]}");
    json = stt_manifest("en", NULL, 0, &code);
    CHECK_TEXT(code, json, expected);
    json = stt_manifest("English", NULL, 0, &code);
    CHECK_TEXT(code, json, expected);
    /* Blanks and tabs around the language are dropped and its case is ignored, so this must give
       the same text as the plain code. */
    json = stt_manifest(" \tEN ", NULL, 0, &code);
    CHECK_TEXT(code, json, expected);

    /* Word timings add the English attention decoder. */
    strcpy(expected, "{\"groups\":[");
    append_group(expected, sizeof expected, NULL, M "/medium-streaming-en/quantized_26_11_02", kEnglishTimed);
    strcat(expected, "]}");
    option.name = "word_timestamps";
    option.value = "true";
    json = stt_manifest("en", &option, 1, &code);
    CHECK_TEXT(code, json, expected);

    /* Spanish has no attention decoder; German has no spelling model. */
    strcpy(expected, "{\"groups\":[");
    append_group(expected, sizeof expected, NULL, M "/small-streaming-de/quantized_26_08_24", de_small);
    strcat(expected, "]}");
    /* Asking for spelling where no such model exists is no error: the manifest stays the one group
       that German has by default. */
    option.name = "spelling";
    option.value = "1";
    json = stt_manifest("de", &option, 1, &code);
    CHECK_TEXT(code, json, expected);
    option.name = "word_timestamps";
    option.value = "TRUE";
    json = stt_manifest("es", &option, 1, &code);
    /* Only the absence of the attention file is checked here, not the whole text. The value in
       capitals also shows that booleans are read without regard to case. */
    CHECK(code == 0 && json != NULL && !contains(json, "attention"));
    ostrevane_free_buffer(json);

    /* English with the spelling model: a second group. */
    strcpy(expected, "{\"groups\":[");
    append_group(expected, sizeof expected, NULL, M "/medium-streaming-en/quantized_26_11_02", kEnglishDefault);
    /* No comma is written between the two groups here; separating them is left to append_group. */
    append_group(expected, sizeof expected, NULL, M "/spelling-en", spelling);
    strcat(expected, "]}");
    /* Option names match without regard to case, and a hyphen counts as an underscore. */
    option.name = "Include-Spelling";
    option.value = "1";
    json = stt_manifest("en", &option, 1, &code);
    CHECK_TEXT(code, json, expected);
    /* Giving a path for the spelling model asks for the spelling group just as the switch does.
       The expected text is still the one built above, so the path itself must not show up in the
       manifest. */
    option.name = "spelling_model_path";
    option.value = " /models/spelling ";
    json = stt_manifest("en", &option, 1, &code);
    CHECK_TEXT(code, json, expected);

    /* A chosen architecture; a later option wins over an earlier one. */
    strcpy(expected, "{\"groups\":[");
    append_group(expected, sizeof expected, NULL, M "/tiny-en/quantized/tiny-en", tiny_en);
    strcat(expected, "]}");
    /* Both names mean the same option once case and hyphen are set aside. If the first won,
       architecture 4 would give small-streaming-en; the second one, 0 after trimming, gives
       tiny-en. */
    two[0].name = "model_arch";
    two[0].value = "4";
    two[1].name = "Model-Arch";
    two[1].value = " 0 ";
    json = stt_manifest("en", two, 2, &code);
    CHECK_TEXT(code, json, expected);
}

/* One request and its outcome. A null diagnostic marks a request that must succeed. */
typedef struct Refusal {
    const char* language;
    const char* option_name; /* null: no option */
    const char* option_value;
    int32_t code;
    const char* diagnostic;
} Refusal;

/* The table fixes which fault is reported and how it is quoted. An unknown language is told before
   the architecture is looked at, as the row with fr and architecture 1 shows, and is quoted
   trimmed, while a bad architecture value is quoted as given. 99999999999 does not fit in 32 bits
   and counts as invalid, whereas -1 is a readable number that merely has no name. Supported
   architectures are listed in catalogue order, so a change there must be repeated here. */
static void recognition_manifest_refusals_say_why(void) {
    static const Refusal refusals[] = {
        {"en", "model_arch", "3", -3,
         "(): ostrevane_get_stt_dependencies: language \"en\" has no model_arch 3 (BASE_STREAMING); supported "
         "architectures: 5 (MEDIUM_STREAMING), 4 (SMALL_STREAMING), 1 (BASE), 2 (TINY_STREAMING), 0 (TINY)\n"},
        {"ko", "model_arch", "1", -3,
         "(): ostrevane_get_stt_dependencies: language \"ko\" has no model_arch 1 (BASE); supported architectures: "
         "0 (TINY)\n"},
        {"Spanish", "model_arch", "-1", -3,
         "(): ostrevane_get_stt_dependencies: language \"Spanish\" has no model_arch -1; supported architectures: "
         "4 (SMALL_STREAMING), 2 (TINY_STREAMING), 1 (BASE)\n"},
        {"en", "model_arch", "x", -3, "(): ostrevane_get_stt_dependencies: invalid model_arch \"x\"\n"},
        {"en", "model_arch", " ", -3, "(): ostrevane_get_stt_dependencies: invalid model_arch \" \"\n"},
        {"en", "model_arch", "99999999999", -3,
         "(): ostrevane_get_stt_dependencies: invalid model_arch \"99999999999\"\n"},
        {"xx", NULL, NULL, -3, "(): ostrevane_get_stt_dependencies: unknown language \"xx\"\n"},
        {" fr ", "model_arch", "1", -3, "(): ostrevane_get_stt_dependencies: unknown language \"fr\"\n"},
        {"tagalog ", NULL, NULL, 0, NULL},
        {"", NULL, NULL, -3, "(): ostrevane_get_stt_dependencies: language must not be empty\n"},
        {" \t ", NULL, NULL, -3, "(): ostrevane_get_stt_dependencies: language must not be empty\n"},
        {NULL, NULL, NULL, -3, "(): ostrevane_get_stt_dependencies: language must not be empty\n"},
        {"en", "word_timestamps", "yes", -1,
         "(): ostrevane_get_stt_dependencies failed: Invalid boolean string: 'yes'\n"},
    };
    size_t i;
    char* json = (char*)"untouched";
    for (i = 0; i < sizeof refusals / sizeof refusals[0]; ++i) {
        const Refusal* r = &refusals[i];
        ApiOption option;
        int32_t code;
        const char* log;
        option.name = r->option_name;
        option.value = r->option_value;
        capture_begin();
        /* Without an option name the count is 0, so the option with its null fields is passed but
           not counted. */
        json = stt_manifest(r->language, &option, r->option_name != NULL ? 1 : 0, &code);
        log = capture_end();
        CHECK_INT(code, r->code);
        if (r->diagnostic != NULL) {
            CHECK(json == NULL);
            /* One fault must give one line, so a second message about the same call fails the test
               even when the expected text is present. */
            CHECK_INT(count_lines(log), 1);
            CHECK_CONTAINS(log, r->diagnostic);
        } else {
            /* The only row without a diagnostic is Tagalog, written in lower case with a trailing
               blank, hence the fixed folder name. */
            CHECK(json != NULL && contains(json, "/tiny-streaming-tl/"));
        }
        /* Runs for refusals too, where the pointer is null. */
        ostrevane_free_buffer(json);
    }
    /* A count above zero with no option array is refused, and so is a null place for the result. */
    CHECK_INT(ostrevane_get_stt_dependencies("en", NULL, 1, &json), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_get_stt_dependencies("en", NULL, 0, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
}

static void manifest_functions_neither_trace_nor_switch_tracing(void) {
    ApiOption option;
    int32_t code;
    char* json;
    const char* log;
    option.name = "log_api_calls";
    option.value = "true";
    capture_begin();
    json = stt_manifest("en", &option, 1, &code);
    /* This call carries no option of its own. It stands inside the capture to show that the option
       before it did not leave tracing switched on for later calls. */
    CHECK_INT(ostrevane_get_version(), 30000);
    log = capture_end();
    /* The tracing option is accepted without complaint even though it has no effect here. */
    CHECK_INT(code, 0);
    CHECK_INT(strlen(log), 0);
    ostrevane_free_buffer(json);
}

static void the_diarization_manifest_is_one_group(void) {
    char* json = NULL;
    const int32_t code = ostrevane_get_diarization_dependencies(&json);
    /* A file of unknown size has null where the other has a number, and the checksum fields are
       present but empty. Clients that parse the manifest have to cope with both. */
    CHECK_TEXT(code, json,
               "{\"groups\":[{\"base_url\":\"" M "/diarization-community1\",\"files\":["
               "{\"name\":\"segmentation.ort\",\"url\":\"" M "/diarization-community1/segmentation.ort\","
               "\"size\":1594080,\"checksum\":\"\",\"checksum_type\":\"\"},"
               "{\"name\":\"embedding.ort\",\"url\":\"" M "/diarization-community1/embedding.ort\","
               "\"size\":null,\"checksum\":\"\",\"checksum_type\":\"\"}]}]}");
    CHECK_INT(ostrevane_get_diarization_dependencies(NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
}

/* The entry point for the test runner. */
void test_catalogues(void) {
    the_catalogue_lists_every_language_with_its_default_first();
    recognition_manifests_follow_the_options();
    recognition_manifest_refusals_say_why();
    manifest_functions_neither_trace_nor_switch_tracing();
    the_diarization_manifest_is_one_group();
}
