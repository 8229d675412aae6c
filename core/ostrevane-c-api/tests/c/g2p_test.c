/*
 * Drives the grapheme-to-phoneme calls of the C API: making converters from files or from memory,
 * converting text, and listing the asset files that languages need. test_g2p first builds the path
 * of the fixture folder in g2p_root, which the creation helpers then pass on as an option.
 * Converters are known by handle and phonemes come back as buffers the caller frees. Refusals are
 * checked by their code and by the log captured around the call.
 */
#include "ostrevane.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_test_support.h"

/* Filled once by test_g2p before the first case. The option structures hold a pointer to it, not a
   copy. */
static char g2p_root[512];

/* The root is always passed. The second option is counted only when option_name is given, so a
   null name here means "no extra option" and is not sent as a nameless one. */
static int32_t create_from_files(const char* language, const char* option_name, const char* option_value) {
    ApiOption options[2];
    options[0].name = "g2p_root";
    options[0].value = g2p_root;
    options[1].name = option_name;
    options[1].value = option_value;
    return ostrevane_create_grapheme_to_phonemizer_from_files(language, NULL, 0, options, option_name ? 2 : 1,
                                                              OSTREVANE_VERSION);
}

/* The phonemes of the text, or null; *code gets the result. */
static char* phonemes_of(int32_t handle, const char* text, int32_t* code) {
    char* phonemes = NULL;
    /* 99 makes a count that was never written show up in the check below. */
    uint64_t count = 99;
    *code = ostrevane_text_to_phonemes(handle, text, NULL, 0, &phonemes, &count);
    /* The count is in bytes without the terminator, and success with null phonemes must report 0,
       as happens for the empty text. */
    if (*code == 0) CHECK_INT(count, phonemes != NULL ? strlen(phonemes) : 0);
    return phonemes;
}

static void converters_are_made_and_freed_by_handle(void) {
    int32_t english, turkish, direct, code;
    char* phonemes;
    char* other;
    const char* log;

    /* Expects number 0, so no converter may have been created earlier in the process. */
    english = create_from_files(NULL, NULL, NULL);
    CHECK_INT(english, 0);
    phonemes = phonemes_of(english, "tomato", &code);
    CHECK_INT(code, 0);
    /* The literal is split after \x88 because a hex escape takes in every hex digit that follows,
       and the 'e' would become part of it. */
    CHECK(phonemes != NULL && strcmp(phonemes, "t\xc9\x99m\xcb\x88""e\xc9\xaat\xcb\x8co\xca\x8a") == 0);
    ostrevane_free_buffer(phonemes);
    phonemes = phonemes_of(english, "", &code);
    CHECK_INT(code, 0);
    CHECK(phonemes == NULL);

    /* The option's language wins over the argument. */
    turkish = create_from_files("fr", "Language", " tr ");
    CHECK_INT(turkish, 1);
    direct = create_from_files("tr", NULL, NULL);
    CHECK_INT(direct, 2);
    phonemes = phonemes_of(turkish, "merhaba", &code);
    other = phonemes_of(direct, "merhaba", &code);
    /* "fr" was passed with the option " tr ", so equal output to a converter made directly for
       "tr" shows that the option won and was trimmed. */
    CHECK(phonemes != NULL && other != NULL && strcmp(phonemes, other) == 0);
    ostrevane_free_buffer(phonemes);
    ostrevane_free_buffer(other);

    ostrevane_free_grapheme_to_phonemizer(english);
    /* Freeing the same handle again and freeing an unknown number are both allowed. Neither
       returns anything to check. */
    ostrevane_free_grapheme_to_phonemizer(english);
    ostrevane_free_grapheme_to_phonemizer(-4);
    capture_begin();
    phonemes = phonemes_of(english, "tomato", &code);
    log = capture_end();
    CHECK_INT(code, OSTREVANE_ERROR_INVALID_HANDLE);
    CHECK_INT(count_lines(log), 1);
    CHECK_CONTAINS(log, "(): Ostrevane grapheme phonemizer handle is invalid: handle 0\n");
    ostrevane_free_grapheme_to_phonemizer(turkish);
    ostrevane_free_grapheme_to_phonemizer(direct);
}

static void creations_from_memory_take_buffers_and_files(void) {
    /* A lexicon of one word in memory; the configuration, given without
     * bytes, is read from its file under the root. */
    static const char lexicon[] = "tomato\tt\xc9\x99m\xcb\x88""e\xc9\xaato\xca\x8a\n";
    const char* names[2] = {"en_us/dict_filtered_heteronyms.tsv", "en_us/g2p-config.json"};
    const uint8_t* memory[2];
    size_t sizes[2];
    ApiOption root;
    int32_t handle, code;
    char* phonemes;
    memory[0] = (const uint8_t*)lexicon;
    /* Leaves out the literal's terminator, which is not part of the lexicon. */
    sizes[0] = sizeof lexicon - 1;
    memory[1] = NULL;
    sizes[1] = 0;
    /* "tts_root" is accepted as the name of the root here, where the other creations use
       "g2p_root". */
    root.name = "tts_root";
    root.value = g2p_root;
    handle = ostrevane_create_grapheme_to_phonemizer_from_memory("en_us", names, 2, memory, sizes, &root, 1,
                                                                 OSTREVANE_VERSION);
    CHECK(handle >= 0);
    phonemes = phonemes_of(handle, "tomato", &code);
    CHECK(phonemes != NULL && strcmp(phonemes, "t\xc9\x99m\xcb\x88""e\xc9\xaato\xca\x8a") == 0);
    ostrevane_free_buffer(phonemes);
    ostrevane_free_grapheme_to_phonemizer(handle);

    /* A null name is refused even though the root and the first entry are still good. */
    names[1] = NULL;
    CHECK_INT(ostrevane_create_grapheme_to_phonemizer_from_memory("en_us", names, 2, memory, sizes, &root, 1,
                                                                  OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_create_grapheme_to_phonemizer_from_memory("en_us", names, 1, NULL, sizes, NULL, 0,
                                                                  OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
}

/* Covers unknown languages and options, then refused arguments while tracing is on, then options
   without a name. The switch must be off again before the last part. */
static void bad_creations_and_conversions_are_refused(void) {
    const char* log;
    const char* null_name[1] = {NULL};
    ApiOption trace;
    ApiOption nameless;
    char* phonemes = NULL;
    uint64_t count = 0;
    int32_t handle;

    capture_begin();
    CHECK_INT(create_from_files("xx", NULL, NULL), -1);
    CHECK_INT(create_from_files("en_us", "ipa_flavour", "1"), -1);
    log = capture_end();
    /* One line for each failed creation, so the reason and the outer message share a line. */
    CHECK_INT(count_lines(log), 2);
    CHECK_CONTAINS(log, "(): Failed to create grapheme phonemizer from files: OstrevaneG2P: unsupported dialect \"xx\"");
    CHECK_CONTAINS(log, "(): Failed to create grapheme phonemizer from files: Unknown G2P option: 'ipa_flavour'\n");

    /* log_api_calls acts from the next call on; refused arguments come first. */
    trace.name = "log_api_calls";
    trace.value = "true";
    capture_begin();
    handle = ostrevane_create_grapheme_to_phonemizer_from_files("tr", NULL, 0, &trace, 1, OSTREVANE_VERSION);
    CHECK(handle >= 0);
    CHECK_INT(ostrevane_create_grapheme_to_phonemizer_from_files("tr", NULL, 1, NULL, 0, OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_create_grapheme_to_phonemizer_from_files("tr", null_name, 1, NULL, 0, OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_text_to_phonemes(handle, "merhaba", NULL, 0, &phonemes, NULL),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_text_to_phonemes(handle, "merhaba", NULL, 2, &phonemes, &count),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    /* The same structure is reused to turn tracing off. As the switch acts from the next call on,
       the creation that carries "false" is itself still traced, which the option line below
       confirms. */
    trace.value = "false";
    ostrevane_free_grapheme_to_phonemizer(handle);
    CHECK(ostrevane_create_grapheme_to_phonemizer_from_files("tr", NULL, 0, &trace, 1, OSTREVANE_VERSION) >= 0);
    log = capture_end();
    CHECK_INT(count_lines(log), 6);
    CHECK_CONTAINS(log, "filenames_count=1");
    CHECK_CONTAINS(log, "(): ostrevane_text_to_phonemes(handle=");
    CHECK_CONTAINS(log, "(): ostrevane_free_grapheme_to_phonemizer(handle=");
    CHECK_CONTAINS(log, "(): ostrevane_create_grapheme_to_phonemizer_from_files(language=tr, ");
    CHECK_CONTAINS(log, "  option[0] = log_api_calls=false\n");
    /* None of the refused conversions wrote a buffer. */
    CHECK(phonemes == NULL);

    /* An option without a name is refused the same way in every family. */
    nameless.name = NULL;
    nameless.value = "x";
    handle = ostrevane_create_grapheme_to_phonemizer_from_files("tr", NULL, 0, NULL, 0, OSTREVANE_VERSION);
    capture_begin();
    /* The handle and the text are good, so the nameless option is the only fault. Each message
       names the function that was called. */
    CHECK_INT(ostrevane_text_to_phonemes(handle, "merhaba", &nameless, 1, &phonemes, &count),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_create_grapheme_to_phonemizer_from_files("tr", NULL, 0, &nameless, 1, OSTREVANE_VERSION),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_get_g2p_dependencies("tr", &nameless, 1, &phonemes), OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK_CONTAINS(log, "(): ostrevane_text_to_phonemes: option 0 has a null name\n");
    CHECK_CONTAINS(log, "(): ostrevane_create_grapheme_to_phonemizer_from_files: option 0 has a null name\n");
    CHECK_CONTAINS(log, "(): ostrevane_get_g2p_dependencies: option 0 has a null name\n");
    CHECK(phonemes == NULL);
    ostrevane_free_grapheme_to_phonemizer(handle);
}

/* A file name is an asset key and a path at once: only the manifest's
 * assets are taken, so no name leads out of the root. */
static void file_names_must_be_assets(void) {
    /* Three grounds for refusal: a ".." part anywhere in the name, an absolute path, and a plain
       name the manifest does not list. The second row starts with a real language folder and is
       refused all the same. */
    static const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"../../../../etc/passwd",
         "(): ostrevane_create_grapheme_to_phonemizer_from_files: file name \"../../../../etc/passwd\" has a \"..\" "
         "part, not an asset of the G2P manifest\n"},
        {"en_us/../../secret.tsv", "file name \"en_us/../../secret.tsv\" has a \"..\" part"},
        {"/etc/passwd", "file name \"/etc/passwd\" is an absolute path, not an asset of the G2P manifest\n"},
        {"en_us/no_such_asset.tsv", "file name \"en_us/no_such_asset.tsv\" is no asset of the G2P manifest\n"},
    };
    ApiOption root;
    const char* names[1];
    const char* log;
    size_t i;
    int32_t handle;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        names[0] = cases[i].name;
        capture_begin();
        /* No root is given, so the names have to be judged without one. */
        CHECK_INT(ostrevane_create_grapheme_to_phonemizer_from_files("en_us", names, 1, NULL, 0, OSTREVANE_VERSION),
                  OSTREVANE_ERROR_INVALID_ARGUMENT);
        log = capture_end();
        CHECK_CONTAINS(log, cases[i].text);
        /* Refused in one line, with no further message from an attempt to load. */
        CHECK_INT(count_lines(log), 1);
    }
    /* A path the asset list gives is taken. */
    names[0] = "en_us/dict_filtered_heteronyms.tsv";
    root.name = "g2p_root";
    root.value = g2p_root;
    handle = ostrevane_create_grapheme_to_phonemizer_from_files("en_us", names, 1, &root, 1, OSTREVANE_VERSION);
    CHECK(handle >= 0);
    ostrevane_free_grapheme_to_phonemizer(handle);
}

static char* dependencies(const char* languages, const char* name, const char* value, int32_t* code) {
    ApiOption option;
    /* Tells an output left alone from one set to null. It is a literal, so the result may be freed
       only after a code of 0. */
    char* list = (char*)"untouched";
    option.name = name;
    option.value = value;
    *code = ostrevane_get_g2p_dependencies(languages, &option, name != NULL ? 1 : 0, &list);
    return list;
}

/* One request and the exact list it must give. A null option_name means no option is sent. */
typedef struct DependencyCase {
    const char* languages;
    const char* option_name;
    const char* option_value;
    const char* list;
} DependencyCase;

static void asset_lists_name_what_languages_need(void) {
    /* Blank entries between commas are skipped, and "de,german,DE-DE" is one language, listed
       once. Options such as speed add nothing but are accepted. An override with a value adds its
       key to the list, while a blank value counts as none. */
    static const DependencyCase cases[] = {
        {"tr", NULL, NULL, ""},
        {"fr", NULL, NULL,
         "fr/dict.tsv,fr/adj.csv,fr/adv.csv,fr/conj.csv,fr/det.csv,fr/noun.csv,fr/prep.csv,fr/pron.csv,fr/verb.csv"},
        {" en_us, , de ,,", NULL, NULL,
         "en_us/dict_filtered_heteronyms.tsv,en_us/g2p-config.json,en_us/oov/model.ort,en_us/oov/onnx-config.json,"
         "de/dict.tsv"},
        {"de,german,DE-DE", NULL, NULL, "de/dict.tsv"},
        {"de", "speed", "1.5", "de/dict.tsv"},
        {"de", "Vocoder-Engine", "piper", "de/dict.tsv"},
        {"tr", "OOV_ONNX_Override", "/models/oov.ort", "oov_onnx_override"},
        {"tr", "oov_onnx_override", " \t", ""},
    };
    size_t i;
    int32_t code;
    char* list;
    char* all;
    const char* log;
    size_t commas = 0;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        list = dependencies(cases[i].languages, cases[i].option_name, cases[i].option_value, &code);
        CHECK_INT(code, 0);
        /* The code is tested first, because the list may be null after a failure and strcmp must
           not see it. */
        if (code != 0 || strcmp(list, cases[i].list) != 0) {
            fprintf(stdout, "%s:%d: case %d: expected \"%s\", got \"%s\"\n", __FILE__, __LINE__, (int)i,
                    cases[i].list, code == 0 ? list : "(none)");
            ++c_test_failures;
        }
        if (code == 0) ostrevane_free_buffer(list);
    }

    /* Every asset once, sorted, for no languages. */
    all = dependencies(NULL, NULL, NULL, &code);
    CHECK_INT(code, 0);
    /* Commas stand between names, so 38 of them mean 39 assets. */
    for (i = 0; all[i] != '\0'; ++i) commas += all[i] == ',';
    CHECK_INT(commas, 38);
    CHECK(strncmp(all, "ar_msa/", 7) == 0);
    /* Nothing is left of " , " once blanks are dropped, so it asks for every asset just as null
       does. */
    list = dependencies(" , ", NULL, NULL, &code);
    CHECK(code == 0 && strcmp(list, all) == 0);
    ostrevane_free_buffer(list);
    ostrevane_free_buffer(all);

    capture_begin();
    /* One unknown language refuses the whole request, though "de" alone is fine, and the message
       names only the bad one. */
    list = dependencies("de, xx", NULL, NULL, &code);
    log = capture_end();
    CHECK_INT(code, OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK(list == NULL);
    CHECK_INT(count_lines(log), 1);
    CHECK_CONTAINS(log, "(): ostrevane_get_g2p_dependencies: unsupported language \"xx\"\n");
    capture_begin();
    /* Not every option is let through: this one is unknown here and gives the general failure -1,
       where speed above was accepted. */
    list = dependencies("de", "zipvoice_num_step", "8", &code);
    log = capture_end();
    CHECK_INT(code, -1);
    CHECK_CONTAINS(log, "(): ostrevane_get_g2p_dependencies failed: Unknown G2P option: 'zipvoice_num_step'\n");
    CHECK_INT(ostrevane_get_g2p_dependencies("de", NULL, 0, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_get_g2p_dependencies("de", NULL, 1, &list), OSTREVANE_ERROR_INVALID_ARGUMENT);
}

void test_g2p(void) {
    /* Must come before the cases, which read the root. The case that expects handles from 0 has to
       follow at once, before any other creation. */
    snprintf(g2p_root, sizeof g2p_root, "%s/onnx/g2p", OSTREVANE_FIXTURE_DIR);
    converters_are_made_and_freed_by_handle();
    creations_from_memory_take_buffers_and_files();
    bad_creations_and_conversions_are_refused();
    file_names_must_be_assets();
    asset_lists_name_what_languages_need();
}
