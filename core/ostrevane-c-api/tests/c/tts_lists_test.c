/*
 * Checks the two C calls that list TTS voices and TTS dependency files. Most cases go through
 * list_of, which packs the options, and then compare the returned JSON with text assembled in the
 * test, or with its start, its end or fragments of it. test_tts_lists fills zipvoice_root before
 * anything else, because the voice, manifest and refusal cases pass that folder as tts_root. Some
 * cases also capture what the calls write, so refusals and traces are pinned by their text and
 * line count as well as by the return code.
 */
#include "ostrevane.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_test_support.h"

/* TTS ends in a slash because it is the complete base_url of a group. MODEL has none, so a folder
   joined to it brings its own slash, as in MODEL "/small-streaming-de/quantized_26_08_24". */
#define TTS OSTREVANE_DOWNLOAD_SERVICE "/tts/"
#define MODEL OSTREVANE_DOWNLOAD_SERVICE "/model"

/* The ZipVoice stand-in's folder: its models and tokens are there. */
static char zipvoice_root[512];

/* The built-in ZipVoice reference voices, in their table's order. */
static const char* const kZipVoiceVoices[] = {
    "american_female", "american_male", "australian_male", "canadian_female", "canadian_male",
    "english_female", "english_male", "indian_female", "indian_male", "irish_female", "irish_male",
    "new_zealand_female", "northern_irish_female", "south_african_female", "south_african_male", NULL};

/* Whether the piece is in the text exactly once. */
static int occurs_once(const char* text, const char* piece) {
    /* The second search starts one byte after the first match, so overlapping repeats count too:
       "aa" in "aaa" gives 0. A null text also gives 0, so a call that returned no JSON fails the
       check without being read. */
    const char* first = text != NULL ? strstr(text, piece) : NULL;
    return first != NULL && strstr(first + 1, piece) == NULL;
}

/* Both list functions fit this signature, which lets list_of and the refusal table take either
   one. */
typedef int32_t (*ListFunction)(const char*, const ApiOption*, size_t, char**);

/* The function's code and JSON for the languages with a voice and a root (either may be
 * null) and one more option (name null: none). */
static int32_t list_of(ListFunction function, const char* languages, const char* voice, const char* root,
                       const char* name, const char* value, char** json) {
    /* Room for voice, tts_root and one named option. Those present are packed from slot 0: with a
       null voice, a root and "Engine", tts_root lands in slot 0, "Engine" in slot 1, and count is
       2. */
    ApiOption options[3];
    size_t count = 0;
    if (voice != NULL) {
        options[count].name = "voice";
        options[count++].value = voice;
    }
    if (root != NULL) {
        options[count].name = "tts_root";
        options[count++].value = root;
    }
    if (name != NULL) {
        options[count].name = name;
        options[count++].value = value;
    }
    /* With no options the pointer is null and the count 0, a pair the calls accept; a null pointer
       with count 1 is refused, as the refusal test shows. */
    return function(languages, count > 0 ? options : NULL, count, json);
}

/* "<language>":[...] with every ZipVoice voice in the state, appended. */
static void append_zipvoice_member(char* out, size_t capacity, const char* language, const char* state) {
    const char* const* voice;
    /* The buffer must already hold at least the opening brace, since the byte before the
       terminator decides the comma: after "{" none is written, after the "]" of an earlier member
       one is. */
    size_t used = strlen(out);
    snprintf(out + used, capacity - used, "%s\"%s\":[", out[used - 1] == '{' ? "" : ",", language);
    for (voice = kZipVoiceVoices; *voice != NULL; ++voice) {
        /* Measured again for each voice, because the entry just written has moved the terminator
           at which the next one must start. */
        used = strlen(out);
        snprintf(out + used, capacity - used, "%s{\"id\":\"zipvoice_%s\",\"state\":\"%s\"}",
                 voice == kZipVoiceVoices ? "" : ",", *voice, state);
    }
    strcat(out, "]");
}

/* The keys of the JSON repeat the caller's spelling, such as "en_us" or "de", while a call that
   names no language gets hyphenated tags such as "en-us". For ZipVoice the whole text is compared,
   so the order of languages and of voices matters too. */
static void voices_are_listed_per_language_in_the_callers_order(void) {
    static const char* const tags[] = {"ar-msa", "de-de", "en-gb", "en-us", "es-ar", "es-es", "es-mx",
                                       "fr-fr",  "hi-in", "it-it", "ja-jp", "ko-kr", "nl-nl", "pt-br",
                                       "pt-pt",  "ru-ru", "tr-tr", "uk-ua", "vi-vn", "zh-hans", NULL};
    /* The longest text has 20 tags with 15 voices of about 50 bytes, roughly 15,000 bytes, so it
       fits without truncation. */
    static char expected[65536];
    /* The root holds at most 511 characters and "/no-such-root" adds 13, so 600 bytes keep the
       path whole. */
    char missing_root[600];
    const char* const* tag;
    const char* log;
    int32_t code;
    char* json;

    /* ZipVoice speaks every language; its voices are found where its models are. */
    strcpy(expected, "{");
    append_zipvoice_member(expected, sizeof expected, "en_us", "found");
    append_zipvoice_member(expected, sizeof expected, "de", "found");
    strcat(expected, "}");
    code = list_of(ostrevane_get_tts_voices, "en_us, de", "zipvoice_", zipvoice_root, NULL, NULL, &json);
    CHECK_TEXT(code, json, expected);

    strcpy(expected, "{");
    append_zipvoice_member(expected, sizeof expected, "en_us", "missing");
    /* The same member twice: a language given twice is listed twice, unlike in the manifests,
       where repeats are merged. */
    append_zipvoice_member(expected, sizeof expected, "en_us", "missing");
    strcat(expected, "}");
    snprintf(missing_root, sizeof missing_root, "%s/no-such-root", zipvoice_root);
    code = list_of(ostrevane_get_tts_voices, "en_us,en_us", "zipvoice_", missing_root, NULL, NULL, &json);
    CHECK_TEXT(code, json, expected);

    /* No languages named: every dialect tag, in the front end's order. */
    strcpy(expected, "{");
    for (tag = tags; *tag != NULL; ++tag) append_zipvoice_member(expected, sizeof expected, *tag, "found");
    strcat(expected, "}");
    code = list_of(ostrevane_get_tts_voices, NULL, "zipvoice_", zipvoice_root, NULL, NULL, &json);
    CHECK_TEXT(code, json, expected);
    /* A list of nothing but commas and blanks counts as naming no language, so the text expected
       for NULL is used again. */
    code = list_of(ostrevane_get_tts_voices, " , ,\t,", "zipvoice_", zipvoice_root, NULL, NULL, &json);
    CHECK_TEXT(code, json, expected);

    /* Piper has no Japanese voice: every language but that one. */
    code = list_of(ostrevane_get_tts_voices, NULL, "piper_x", zipvoice_root, NULL, NULL, &json);
    CHECK_INT(code, 0);
    /* The 24 bytes compared are the whole literal, up to and including "piper_". The voice
       "piper_x" picks the engine by its prefix, and the list still holds that engine's voices. */
    CHECK(json != NULL && strncmp(json, "{\"ar-msa\":[{\"id\":\"piper_", 24) == 0);
    CHECK_CONTAINS(json, "}],\"ko-kr\":[{\"id\":\"piper_");
    CHECK(!contains(json, "\"ja-jp\""));
    ostrevane_free_buffer(json);

    /* The default engine: the engines that speak each language, by id; the
     * engine options change nothing and nothing is traced. */
    capture_begin();
    /* The option name is in mixed case and asks for piper, yet the list must still open with a
       kokoro voice. */
    code = list_of(ostrevane_get_tts_voices, "en_us, de", NULL, zipvoice_root, "Engine", "piper", &json);
    log = capture_end();
    CHECK_INT(code, 0);
    CHECK_INT(strlen(log), 0);
    CHECK(json != NULL && strncmp(json, "{\"en_us\":[{\"id\":\"kokoro_af_alloy\",\"state\":\"missing\"}", 50) == 0);
    /* This fragment spans the border between two languages: ZipVoice closes en_us, and de opens
       with piper, so German has no kokoro entries. Only the ZipVoice models lie under this root,
       hence "found" here and "missing" for kokoro above. */
    CHECK_CONTAINS(json, "{\"id\":\"zipvoice_south_african_male\",\"state\":\"found\"}],\"de\":[{\"id\":\"piper_de_");
    ostrevane_free_buffer(json);
}

/* Covers the order of files and groups: synthesis files come in one group without a role, and a
   ZipVoice voice adds a second group with the role "clone_asr" for the recogniser. A file needed
   by several languages may appear just once. */
static void manifests_list_each_file_once_then_the_clone_recognisers(void) {
    static const NamedSize kokoro_en[] = {
        {"en_us/dict_filtered_heteronyms.tsv", -1}, {"en_us/g2p-config.json", -1},
        {"en_us/oov/model.ort", -1},                {"en_us/oov/onnx-config.json", -1},
        {"kokoro/prosody.model.ort", -1},           {"kokoro/prosody.weights.ort", -1},
        {"kokoro/decoder.model.ort", -1},           {"kokoro/decoder.weights.ort", -1},
        {"kokoro/config.json", -1},                 {"kokoro/voices/af_heart.kokorovoice", -1},
        {NULL, 0}};
    static const NamedSize zipvoice_en[] = {
        {"en_us/dict_filtered_heteronyms.tsv", -1}, {"en_us/g2p-config.json", -1},
        {"en_us/oov/model.ort", -1},                {"en_us/oov/onnx-config.json", -1},
        {"zipvoice/text_encoder.ort", -1},          {"zipvoice/fm_decoder.ort", -1},
        {"zipvoice/vocoder.ort", -1},               {"zipvoice/tokens.txt", -1},
        {"zipvoice/model.json", -1},                {NULL, 0}};
    /* Shows how languages are merged: French brings its G2P files and then the ZipVoice files, so
       German, coming second, has only de/dict.tsv left to add. Swapping the two languages would
       change the expected order. */
    static const NamedSize zipvoice_fr_de[] = {
        {"fr/dict.tsv", -1},       {"fr/adj.csv", -1},  {"fr/adv.csv", -1},
        {"fr/conj.csv", -1},       {"fr/det.csv", -1},  {"fr/noun.csv", -1},
        {"fr/prep.csv", -1},       {"fr/pron.csv", -1}, {"fr/verb.csv", -1},
        {"zipvoice/text_encoder.ort", -1}, {"zipvoice/fm_decoder.ort", -1}, {"zipvoice/vocoder.ort", -1},
        {"zipvoice/tokens.txt", -1},       {"zipvoice/model.json", -1},     {"de/dict.tsv", -1},
        {NULL, 0}};
    /* The same eight names, in the same order, as stt_model_files gives for German in
       catalog_test.cpp. */
    static const NamedSize de_small_timed[] = {
        {"adapter.ort", -1},        {"cross_kv.ort", -1},       {"decoder_kv.ort", -1},
        {"encoder.ort", -1},        {"frontend.model.ort", -1}, {"frontend.weights.ort", -1},
        {"streaming_config.json", -1}, {"tokenizer.bin", -1},   {NULL, 0}};
    /* Each row pairs a language list with the merged synthesis files and the single recogniser
       expected after them. */
    const struct {
        const char* languages;
        const NamedSize* files;
        const char* recogniser_url;
        const NamedSize* recogniser;
    } clones[] = {
        {"en_us,en_gb", zipvoice_en, MODEL "/medium-streaming-en/quantized_26_11_02", kEnglishTimed},
        {"fr, de", zipvoice_fr_de, MODEL "/small-streaming-de/quantized_26_08_24", de_small_timed},
    };
    static char expected[65536];
    static char tail[8192];
    size_t i;
    /* No "role" stands between base_url and files, since the key is left out for a group without
       one. */
    static const char kEveryStart[] = "{\"groups\":[{\"base_url\":\"" TTS "\",\"files\":[{\"name\":\"ar_msa/";
    int32_t code;
    char* json;

    /* The default engine: one group, the G2P assets first; the engine option
     * does not choose ZipVoice. */
    strcpy(expected, "{\"groups\":[");
    append_group(expected, sizeof expected, NULL, TTS, kokoro_en);
    strcat(expected, "]}");
    code = list_of(ostrevane_get_tts_dependencies, "en_us", NULL, zipvoice_root, "vocoder_engine", "zipvoice",
                   &json);
    CHECK_TEXT(code, json, expected);
    /* Naming en_us twice must give the very text expected for naming it once. */
    code = list_of(ostrevane_get_tts_dependencies, "en_us, en_us", NULL, zipvoice_root, NULL, NULL, &json);
    CHECK_TEXT(code, json, expected);

    /* ZipVoice: en_us and en_gb share their assets and their recogniser;
     * French has none, German's has no attention decoder. */
    for (i = 0; i < sizeof clones / sizeof clones[0]; ++i) {
        strcpy(expected, "{\"groups\":[");
        append_group(expected, sizeof expected, NULL, TTS, clones[i].files);
        append_group(expected, sizeof expected, "clone_asr", clones[i].recogniser_url, clones[i].recogniser);
        strcat(expected, "]}");
        code = list_of(ostrevane_get_tts_dependencies, clones[i].languages, "zipvoice_", zipvoice_root, NULL, NULL,
                       &json);
        CHECK_TEXT(code, json, expected);
    }

    /* Every language: every G2P asset, then the layouts, each once; ZipVoice
     * adds the English recogniser. */
    strcpy(tail, "]}");
    /* The "]}" already in tail closes the file list and the object of the group before, so a match
       proves that the English recogniser follows a finished group and ends the manifest. */
    append_group(tail, sizeof tail, "clone_asr", MODEL "/medium-streaming-en/quantized_26_11_02", kEnglishTimed);
    strcat(tail, "]}");
    code = list_of(ostrevane_get_tts_dependencies, NULL, "zipvoice_", zipvoice_root, NULL, NULL, &json);
    CHECK_INT(code, 0);
    CHECK(json != NULL && strncmp(json, kEveryStart, strlen(kEveryStart)) == 0);
    /* The lengths are compared first because a JSON shorter than tail would put the start of the
       comparison before the buffer. */
    CHECK(json != NULL && strlen(json) > strlen(tail) && strcmp(json + strlen(json) - strlen(tail), tail) == 0);
    /* The ZipVoice layout is shared between languages, so a second entry here would mean the
       merging had failed. */
    CHECK(occurs_once(json, "{\"name\":\"zipvoice/model.json\""));
    CHECK(contains(json, "{\"name\":\"zh_hans/") && contains(json, "{\"name\":\"fr/verb.csv\""));
    ostrevane_free_buffer(json);
}

/* One call that must fail: the arguments for list_of, the code it returns and a piece of the line
   it writes. The root is not a field because the loop passes zipvoice_root for each row. */
typedef struct ListRefusal {
    ListFunction function;
    const char* languages;
    const char* voice;
    const char* option_name; /* null: none */
    const char* option_value;
    int32_t code;
    /* Matched as a substring that begins at "():", so whatever precedes that on the line is not
       compared. */
    const char* diagnostic;
} ListRefusal;

static void refusals_name_the_first_bad_language_or_option(void) {
    /* Language problems give -3 and option problems -1. "en_us, xx, yy" is reported for "xx"
       alone, and "ja" with a piper voice is a known language without a layout, hence the other
       message. "Zipvoice_Foo" comes back as 'zipvoice_foo', so option names are lowercased before
       they are reported. */
    static const ListRefusal refusals[] = {
        {ostrevane_get_tts_voices, "xx", NULL, NULL, NULL, -3,
         "(): ostrevane_get_tts_voices: unsupported language \"xx\"\n"},
        {ostrevane_get_tts_dependencies, "en_us, xx, yy", NULL, NULL, NULL, -3,
         "(): ostrevane_get_tts_dependencies: unsupported language \"xx\"\n"},
        {ostrevane_get_tts_voices, "en_us,ja", "piper_x", NULL, NULL, -3,
         "(): ostrevane_get_tts_voices: no TTS layout for \"ja\" (voice prefix / paths?)\n"},
        {ostrevane_get_tts_dependencies, "ja", "piper_x", NULL, NULL, -3,
         "(): ostrevane_get_tts_dependencies: no TTS layout for \"ja\" (voice prefix / paths?)\n"},
        {ostrevane_get_tts_voices, "en_us", NULL, "speed", "fast", -1,
         "(): ostrevane_get_tts_voices failed: Invalid float string: 'fast'"},
        {ostrevane_get_tts_dependencies, NULL, NULL, "Zipvoice_Foo", "1", -1,
         "(): ostrevane_get_tts_dependencies failed: Unknown G2P option: 'zipvoice_foo'\n"},
        {ostrevane_get_tts_dependencies, "en_us", NULL, "log_api_calls", "maybe", -1,
         "(): ostrevane_get_tts_dependencies failed: Invalid boolean string: 'maybe'\n"},
    };
    size_t i;
    /* Starts as a non-null pointer so that the first refusal proves the call itself clears the
       output; from a null start the check would pass without that. It points to a literal and must
       not be freed. */
    char* json = (char*)"untouched";
    for (i = 0; i < sizeof refusals / sizeof refusals[0]; ++i) {
        const ListRefusal* r = &refusals[i];
        int32_t code;
        const char* log;
        capture_begin();
        code = list_of(r->function, r->languages, r->voice, zipvoice_root, r->option_name, r->option_value, &json);
        log = capture_end();
        CHECK_INT(code, r->code);
        CHECK(json == NULL);
        /* Exactly one line: a refusal is reported once, with no trace beside it. */
        CHECK_INT(count_lines(log), 1);
        CHECK_CONTAINS(log, r->diagnostic);
    }
    /* One capture spans the four calls with bad pointers. They return the invalid-argument code
       but, unlike the refusals above, write nothing. */
    capture_begin();
    CHECK_INT(ostrevane_get_tts_voices("en_us", NULL, 1, &json), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_get_tts_voices("en_us", NULL, 0, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_get_tts_dependencies("en_us", NULL, 1, &json), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK(json == NULL);
    CHECK_INT(ostrevane_get_tts_dependencies("en_us", NULL, 0, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(strlen(capture_end()), 0);
}

static void only_the_manifest_is_traced(void) {
    ApiOption on;
    int32_t code;
    char* json;
    const char* log;
    /* The upper-case name is recognised, and the trace prints it as the caller wrote it. */
    on.name = "LOG_API_CALLS";
    on.value = "1";
    capture_begin();
    code = ostrevane_get_tts_dependencies("en_us", &on, 1, &json);
    ostrevane_free_buffer(json);
    CHECK_INT(ostrevane_get_tts_voices("en_us", NULL, 0, &json), 0);
    ostrevane_free_buffer(json);
    on.value = "0";
    CHECK_INT(ostrevane_get_tts_voices("en_us", &on, 1, &json), 0);
    ostrevane_free_buffer(json);
    /* Repeats the first call without the option, showing that tracing lasts only for the call that
       asked for it. */
    CHECK_INT(ostrevane_get_tts_dependencies("en_us", NULL, 0, &json), 0);
    ostrevane_free_buffer(json);
    log = capture_end();
    CHECK_INT(code, 0);
    CHECK_CONTAINS(log, ":ostrevane_get_tts_dependencies(): ostrevane_get_tts_dependencies(languages=en_us, options=0x");
    CHECK_CONTAINS(log, ", options_count=1, out_dependencies_json=0x");
    CHECK_CONTAINS(log, "():   option[0] = LOG_API_CALLS=1\n");
    /* One line for the call and one for its single option; the three later calls add none. */
    CHECK_INT(count_lines(log), 2);
}

void test_tts_lists(void) {
    snprintf(zipvoice_root, sizeof zipvoice_root, "%s/onnx/zipvoice_small", OSTREVANE_FIXTURE_DIR);
    voices_are_listed_per_language_in_the_callers_order();
    manifests_list_each_file_once_then_the_clone_recognisers();
    refusals_name_the_first_bad_language_or_option();
    only_the_manifest_is_traced();
}
