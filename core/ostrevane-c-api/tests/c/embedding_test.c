#include "ostrevane.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_test_support.h"

/* The stand-in embedding models (tests/fixtures/onnx/families/embedding.py):
 * the "gemma" graph's vector counts the ids it was run on, column i being id
 * i: 1 is eos, 2 bos, 4 the word-start mark, 5 + (c - '!') an ASCII
 * character. */
#define EMBEDDING_DIR OSTREVANE_FIXTURE_DIR "/onnx/embedding/"
/* embed accepts a vector of this length only, so the loops and fixed arrays below may index up to
   767 without asking for the size again. */
#define EMBEDDING_WIDTH 768
/* Holds for characters from '!' upwards. 'a' is 97 and '!' is 33, so ID_OF('a') is 5 + 64 = 69,
   and ID_OF('z') is 94. */
#define ID_OF(c) (5 + ((c) - '!'))

/* Shared by the folder form and the memory form. The text begins with the name of the reporting
   function, so both forms must refuse the variant through that same function for their checks to
   pass. */
static const char* const removed_fp32 =
    "reject_removed_embedding_variant(): The \"fp32\" embedding model variant is no longer supported. Use \"q4\" "
    "(the default) or \"q8\".\n";

/* The sentence's vector; fails the check and gives null when the call does. */
static float* embed(int32_t handle, const char* sentence) {
    /* With null and 0 as starting values, a call that fails without writing its outputs also ends
       in the null return, because 0 is not the expected width. */
    float* vector = NULL;
    uint64_t size = 0;
    CHECK_INT(ostrevane_calculate_embedding(handle, sentence, &vector, &size, NULL), 0);
    CHECK_INT(size, EMBEDDING_WIDTH);
    /* A non-null result has full width and belongs to the caller, who gives it back with
       ostrevane_free_embedding. */
    return size == EMBEDDING_WIDTH ? vector : NULL;
}

/* The bound is inclusive on both sides. A NaN in either value makes both comparisons false, so it
   counts as not near and cannot slip through a check. */
static int near(double a, double b, double tolerance) { return a - b <= tolerance && b - a <= tolerance; }

/* The square of the vector's Euclidean norm. */
static double squared_norm_of(const float* vector) {
    double sum = 0.0;
    size_t i;
    /* The cast makes each product a double product, so the 768 rounding errors stay far below the
       1e-6 the callers allow. */
    for (i = 0; i < EMBEDDING_WIDTH; ++i) sum += (double)vector[i] * vector[i];
    return sum;
}

static void handles_count_from_zero_and_vectors_count_the_ids(void) {
    /* These exact numbers hold only while no embedding model has been created earlier in the
       process. A null variant means the default, q4, so the two handles run different weight files
       of one folder. */
    const int32_t first = ostrevane_create_embedding_model(EMBEDDING_DIR "gemma", 0, NULL);
    const int32_t second = ostrevane_create_embedding_model(EMBEDDING_DIR "gemma", 0, "q8");
    /* 3000 letters and the terminator need 3001 bytes. The longer text needs 3004 and has room to
       spare. */
    char* long_a = malloc(3001);
    char* longer_a = malloc(3101);
    float *empty, *cut, *cut_again;
    size_t i;
    CHECK_INT(first, 0);
    CHECK_INT(second, 1);

    /* The empty sentence is run as [2, 1]. */
    empty = embed(first, "");
    /* Ids 2 and 1 occur once each, so the counts have the norm sqrt(2), and each component is
       1/sqrt(2), whose square is 0.5. The total of 1 then shows that nothing else was counted. */
    if (empty != NULL) {
        CHECK(empty[1] == empty[2] && near((double)empty[1] * empty[1], 0.5, 1e-6));
        CHECK(near(squared_norm_of(empty), 1.0, 1e-6));
    }

    /* 3000 letters are cut to 2048 ids: bos, the mark, 2045 letters, eos. A
     * sentence that differs only past the cut gives the same vector. */
    memset(long_a, 'a', 3000);
    long_a[3000] = '\0';
    memset(longer_a, 'a', 3000);
    /* Four bytes take in the space, both letters and the literal's own terminator, so no separate
       '\0' is written. */
    memcpy(longer_a + 3000, " zz", 4);
    /* The two texts run on different variants, so the equality loop below asks for two things at
       once: the same cut, and the same numbers from both graphs. */
    cut = embed(second, long_a);
    cut_again = embed(first, longer_a);
    if (cut != NULL && cut_again != NULL) {
        /* Squares: 2045^2 for the letter, 1 for each of bos, mark and eos. */
        const double whole = 2045.0 * 2045.0 + 3.0;
        CHECK(near((double)cut[ID_OF('a')] * cut[ID_OF('a')], 2045.0 * 2045.0 / whole, 1e-6));
        /* 1/whole is about 2.4e-7, so the 1e-6 used above would also accept a zero here. The
           tighter 1e-9 proves that the three special ids really were counted. */
        CHECK(cut[1] == cut[2] && cut[2] == cut[4] && near((double)cut[1] * cut[1], 1.0 / whole, 1e-9));
        /* long_a has no 'z', so this component has to be 0. The loop below carries that over to
           cut_again, whose text does end in "zz", and so shows that its tail was dropped. */
        CHECK(cut[ID_OF('z')] == 0.0f);
        for (i = 0; i < EMBEDDING_WIDTH; ++i) CHECK(cut[i] == cut_again[i]);
    }
    /* Vectors are released one by one, apart from their models. Any of the three may be null here
       if its embed call failed, and ostrevane_free_embedding takes null. */
    ostrevane_free_embedding(empty);
    ostrevane_free_embedding(cut);
    ostrevane_free_embedding(cut_again);
    free(long_a);
    free(longer_a);
    ostrevane_free_embedding_model(first);
    ostrevane_free_embedding_model(second);
}

/* Checks the similarity first on vectors with a known angle, then on extreme values, then on
   refused input. One output variable is reused throughout, so the order of calls and checks
   matters. */
static void similarity_of_vectors(void) {
    /* "quantized" is accepted as a variant name too, beside "q4" and "q8". */
    const int32_t handle = ostrevane_create_embedding_model(EMBEDDING_DIR "gemma", 0, "quantized");
    float* guard = embed(handle, "the guard");
    /* Both phrases hold the letters a, d, e, g, h, r, t and u once each, and one space, so their
       id counts are equal. */
    float* anagram = embed(handle, "hug dater");
    float* sword = embed(handle, "sword");
    float opposite[EMBEDDING_WIDTH];
    float zeros[EMBEDDING_WIDTH];
    float huge[EMBEDDING_WIDTH];
    float huge_opposite[EMBEDDING_WIDTH];
    float tiny[EMBEDDING_WIDTH];
    /* -5 lies outside the range of a cosine, so a call that reports success without writing a
       result is caught by the first check. */
    float similarity = -5.0f;
    const char* log;
    size_t i;
    CHECK(handle >= 0);
    if (guard == NULL || anagram == NULL || sword == NULL) return;
    for (i = 0; i < EMBEDDING_WIDTH; ++i) {
        opposite[i] = -guard[i];
        zeros[i] = 0.0f;
    }

    CHECK_INT(ostrevane_calculate_embedding_distance(handle, guard, guard, EMBEDDING_WIDTH, &similarity), 0);
    CHECK(near(similarity, 1.0, 1e-5));
    /* The same letters in another order: the stand-in counts, so one direction. */
    CHECK_INT(ostrevane_calculate_embedding_distance(handle, guard, anagram, EMBEDDING_WIDTH, &similarity), 0);
    CHECK(near(similarity, 1.0, 1e-5));
    CHECK_INT(ostrevane_calculate_embedding_distance(handle, guard, opposite, EMBEDDING_WIDTH, &similarity), 0);
    CHECK(near(similarity, -1.0, 1e-5));
    /* A zero vector has norm 0, and dividing by it would give NaN. The call must succeed instead
       and give exactly 0. */
    CHECK_INT(ostrevane_calculate_embedding_distance(handle, zeros, guard, EMBEDDING_WIDTH, &similarity), 0);
    CHECK(similarity == 0.0f);
    /* The two share bos, eos, the mark, 'r' and 'd', which puts the result above 0. The letters
       they do not share keep it clear of 1. */
    CHECK_INT(ostrevane_calculate_embedding_distance(handle, guard, sword, EMBEDDING_WIDTH, &similarity), 0);
    CHECK(similarity > 0.0f && similarity < 0.9f);

    /* Values near the ends of the float range still have a direction. */
    for (i = 0; i < EMBEDDING_WIDTH; ++i) {
        /* Squared as floats these values would be lost: 3e38 squared is about 9e76, beyond the
           float maximum of about 3.4e38, and 1e-30 squared is 1e-60, which becomes 0. As doubles
           both squares and their sums fit. */
        huge[i] = i % 2 == 0 ? 3e38f : -3e38f;
        tiny[i] = i % 3 == 0 ? 1e-30f : 0.0f;
        huge_opposite[i] = -huge[i];
    }
    CHECK_INT(ostrevane_calculate_embedding_distance(handle, huge, huge, EMBEDDING_WIDTH, &similarity), 0);
    CHECK(near(similarity, 1.0, 1e-6));
    CHECK_INT(ostrevane_calculate_embedding_distance(handle, huge, huge_opposite, EMBEDDING_WIDTH, &similarity), 0);
    CHECK(near(similarity, -1.0, 1e-6));
    CHECK_INT(ostrevane_calculate_embedding_distance(handle, tiny, tiny, EMBEDDING_WIDTH, &similarity), 0);
    CHECK(near(similarity, 1.0, 1e-6));
    /* tiny is non-zero at 256 places, 0, 3, 6 and so on. Half of them are even and half odd, so
       the signs in huge cancel and the true value is 0. The check asks only that the result stays
       within a cosine's range. */
    CHECK_INT(ostrevane_calculate_embedding_distance(handle, tiny, huge, EMBEDDING_WIDTH, &similarity), 0);
    CHECK(similarity >= -1.0f && similarity <= 1.0f);

    /* A NaN or an infinity is refused, naming where it is. */
    similarity = -5.0f;
    /* The index and the argument's name both appear in the message, so the NaN goes into the
       second vector at 3 and the infinity into the first at 0, to tell the two reports apart. */
    huge[3] = nanf("");
    capture_begin();
    CHECK_INT(ostrevane_calculate_embedding_distance(handle, guard, huge, EMBEDDING_WIDTH, &similarity),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK_CONTAINS(log, "(): ostrevane_calculate_embedding_distance: embedding_b[3] is nan, not a finite number\n");
    tiny[0] = -INFINITY;
    capture_begin();
    CHECK_INT(ostrevane_calculate_embedding_distance(handle, tiny, guard, EMBEDDING_WIDTH, &similarity),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK_CONTAINS(log, "embedding_a[0] is -inf, not a finite number\n");
    /* Still the value set before the two refused calls: a refusal does not write the output. */
    CHECK(similarity == -5.0f);

    /* A zero length and null pointers are refused with the same code as a NaN, but without a word
       in the log. */
    capture_begin();
    CHECK_INT(ostrevane_calculate_embedding_distance(handle, guard, guard, 0, &similarity),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_calculate_embedding_distance(handle, NULL, guard, 1, &similarity),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_calculate_embedding_distance(handle, guard, guard, 1, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK(strcmp(log, "") == 0);

    /* The comparison runs no model, but the handle must name one. */
    capture_begin();
    /* No model has been given the number 77 by now. The other arguments are good, so the handle is
       the only reason left for the refusal. */
    CHECK_INT(ostrevane_calculate_embedding_distance(77, guard, guard, EMBEDDING_WIDTH, &similarity),
              OSTREVANE_ERROR_INVALID_HANDLE);
    log = capture_end();
    CHECK_CONTAINS(log, "(): Ostrevane embedding model handle is invalid: handle 77\n");
    CHECK_INT(count_lines(log), 1);

    ostrevane_free_embedding(guard);
    ostrevane_free_embedding(anagram);
    ostrevane_free_embedding(sword);
    ostrevane_free_embedding_model(handle);
}

static void creations_refuse_with_their_reasons(void) {
    /* One row for each creation, with the code and a piece of the log it must give. A null
       diagnostic stands for removed_fp32, since a pointer variable is not a constant expression
       and cannot initialise a static table in C. The "Q4" row shows that variant names are
       case-sensitive. */
    static const struct {
        const char* path;
        int32_t model_arch;
        const char* variant;
        int32_t code;
        const char* diagnostic;
    } cases[] = {
        {NULL, 0, NULL, OSTREVANE_ERROR_INVALID_ARGUMENT, "(): Invalid model_path: nullptr\n"},
        {EMBEDDING_DIR "gemma", 0, "fp32", OSTREVANE_ERROR_INVALID_ARGUMENT, NULL},
        {EMBEDDING_DIR "gemma", 1, NULL, -1, "(): Failed to create embedding model: Unknown embedding model architecture\n"},
        {EMBEDDING_DIR "gemma", 0, "Q4", -1,
         "(): Failed to create embedding model: Failed to load embedding model from: " EMBEDDING_DIR "gemma\n"},
        {EMBEDDING_DIR "onnx_only", 0, "q4", -1, "Re-download this model directory to get model_q4.ort.\n"},
        {EMBEDDING_DIR "missing", 0, "q8", -1, "Failed to load embedding model from: " EMBEDDING_DIR "missing\n"},
    };
    size_t i;
    for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const char* log;
        /* Capturing anew for each row keeps the text of one refusal from satisfying the check of
           the next. */
        capture_begin();
        CHECK_INT(ostrevane_create_embedding_model(cases[i].path, cases[i].model_arch, cases[i].variant),
                  cases[i].code);
        log = capture_end();
        CHECK_CONTAINS(log, cases[i].diagnostic != NULL ? cases[i].diagnostic : removed_fp32);
        /* A bad argument is reported in exactly one line. The failures with -1 are left uncounted,
           because deeper layers may add lines of their own, as the check after the loop shows for
           "Q4". */
        if (cases[i].code == OSTREVANE_ERROR_INVALID_ARGUMENT) CHECK_INT(count_lines(log), 1);
    }
    /* The table saw only the outer message for this variant. The cause is written separately by
       load(), and the result code has been checked already. */
    capture_begin();
    ostrevane_create_embedding_model(EMBEDDING_DIR "gemma", 0, "Q4");
    CHECK_CONTAINS(capture_end(), ":load(): Unknown model variant: Q4\n");
}

static void memory_form_tells_the_tokenizer_from_the_weights(void) {
    size_t weights_size = 0, tokenizer_size = 0;
    unsigned char* weights = read_file(EMBEDDING_DIR "gemma/model_q4.ort", &weights_size);
    unsigned char* tokenizer = read_file(EMBEDDING_DIR "gemma/tokenizer.bin", &tokenizer_size);
    /* The three arrays run in parallel: entry i is one file's name, bytes and length. The third
       slot is filled only for the null-name case. */
    const char* names[3];
    const uint8_t* memory[3];
    size_t sizes[3];
    const char* log;
    int32_t handle;
    CHECK(weights != NULL && tokenizer != NULL);
    if (weights == NULL || tokenizer == NULL) return;

    /* Any name but "tokenizer.bin" with bytes is the weights; the variant
     * plays no part here. */
    names[0] = "tokenizer.bin";
    memory[0] = tokenizer;
    sizes[0] = tokenizer_size;
    names[1] = "weights.ort";
    memory[1] = weights;
    sizes[1] = weights_size;
    /* The folder form refuses this same "Q4", because there the variant has to pick a file. Here
       the weights are handed over directly. */
    handle = ostrevane_create_embedding_model_from_memory(0, "Q4", names, 2, memory, sizes);
    CHECK(handle >= 0);
    if (handle >= 0) {
        float* vector = embed(handle, "");
        /* Component 2 is bos. For the empty sentence it is 1/sqrt(2), so a square of 0.5 shows
           that the graph and the tokenizer from the buffers work together. */
        if (vector != NULL) CHECK(near((double)vector[2] * vector[2], 0.5, 1e-6));
        ostrevane_free_embedding(vector);
        ostrevane_free_embedding_model(handle);
    }

    /* A folder part makes another name: both entries count as weights, the
     * later wins, and no tokenizer was supplied. */
    names[0] = "dir/tokenizer.bin";
    names[1] = "model_q4.ort";
    capture_begin();
    CHECK_INT(ostrevane_create_embedding_model_from_memory(0, NULL, names, 2, memory, sizes), -1);
    log = capture_end();
    CHECK_CONTAINS(log, "Tokenizer data is null or empty\n");
    CHECK_CONTAINS(log, "(): Failed to create embedding model from memory: Failed to load embedding model from memory\n");

    /* Without weight bytes, or with a null name: refused before any work. */
    names[0] = "tokenizer.bin";
    /* The pointer in memory[1] stays non-null, so a length of 0 is enough for an entry to count as
       having no bytes. */
    sizes[1] = 0;
    capture_begin();
    CHECK_INT(ostrevane_create_embedding_model_from_memory(0, NULL, names, 2, memory, sizes),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK_CONTAINS(log, "(): No embedding model buffer supplied\n");
    CHECK_INT(count_lines(log), 1);
    /* The weights are made whole again, so that the null third name is the only fault in the next
       call. */
    sizes[1] = weights_size;
    names[2] = NULL;
    memory[2] = weights;
    sizes[2] = weights_size;
    capture_begin();
    /* A null name, a count of 0, and null name or size arrays are refused silently, unlike the
       missing weights above, which get a line. */
    CHECK_INT(ostrevane_create_embedding_model_from_memory(0, NULL, names, 3, memory, sizes),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_create_embedding_model_from_memory(0, NULL, names, 0, memory, sizes),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_create_embedding_model_from_memory(0, NULL, NULL, 2, memory, sizes),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_create_embedding_model_from_memory(0, NULL, names, 2, memory, NULL),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK(strcmp(log, "") == 0);

    capture_begin();
    /* The one variant check the memory form does keep: a removed variant is refused with the
       folder form's message, even though the buffers are good. */
    CHECK_INT(ostrevane_create_embedding_model_from_memory(0, "fp32", names, 2, memory, sizes),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_CONTAINS(capture_end(), removed_fp32);
    free(weights);
    free(tokenizer);
}

/* Follows the two output arguments through each kind of failure, then checks what freeing does to
   a handle and to the numbering. */
static void calls_on_freed_or_failing_models(void) {
    const int32_t handle = ostrevane_create_embedding_model(EMBEDDING_DIR "gemma", 0, NULL);
    const int32_t failing = ostrevane_create_embedding_model(EMBEDDING_DIR "failing", 0, NULL);
    int32_t again;
    /* An address and a size that no call would produce. They tell outputs left alone, still
       sentinel and 99, from outputs that were cleared to null and 0. */
    float sentinel[1] = {0.0f};
    float* vector = sentinel;
    uint64_t size = 99;
    const char* log;
    CHECK(handle >= 0 && failing >= 0);

    /* A null sentence is caught before the outputs are touched. */
    CHECK_INT(ostrevane_calculate_embedding(handle, NULL, &vector, &size, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK(vector == sentinel && size == 99);
    CHECK_INT(ostrevane_calculate_embedding(handle, "x", NULL, &size, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_calculate_embedding(handle, "x", &vector, NULL, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);

    /* A graph that fails gives -1, not an empty vector. */
    capture_begin();
    CHECK_INT(ostrevane_calculate_embedding(failing, "x", &vector, &size, "gemma"), -1);
    log = capture_end();
    /* Here the outputs were cleared, so a caller is left with nothing to free after a failed run. */
    CHECK(vector == NULL && size == 0);
    CHECK_CONTAINS(log, "ORT Error: ");
    CHECK_CONTAINS(log, "(): Failed to calculate embedding: the model gave no vector\n");

    /* Freed, a handle is refused; freeing it again, or any unknown handle,
     * is quiet. */
    ostrevane_free_embedding_model(handle);
    /* The failing run cleared both, so they are set again. Otherwise the check below would pass
       even if the refused calls wrote nothing. */
    vector = sentinel;
    size = 99;
    capture_begin();
    CHECK_INT(ostrevane_calculate_embedding(handle, "x", &vector, &size, NULL), OSTREVANE_ERROR_INVALID_HANDLE);
    CHECK_INT(ostrevane_calculate_embedding(-1, "x", &vector, &size, NULL), OSTREVANE_ERROR_INVALID_HANDLE);
    log = capture_end();
    CHECK(vector == NULL && size == 0);
    /* One line for each of the two refused calls. */
    CHECK_INT(count_lines(log), 2);
    CHECK_CONTAINS(log, "handle is invalid: handle -1\n");
    capture_begin();
    ostrevane_free_embedding_model(handle);
    ostrevane_free_embedding_model(-4);
    ostrevane_free_embedding_model(9999);
    log = capture_end();
    CHECK(strcmp(log, "") == 0);
    /* A freed number is not given out again. */
    again = ostrevane_create_embedding_model(EMBEDDING_DIR "gemma", 0, NULL);
    /* failing was created after handle, so its number is the higher one. Reusing the freed number
       would give a value below failing. */
    CHECK(again > failing);
    ostrevane_free_embedding_model(again);
    ostrevane_free_embedding_model(failing);
}

static void calls_are_traced_while_tracing_is_on(void) {
    ApiOption on[2];
    ApiOption off[1];
    const char* names[2] = {"tokenizer.bin", "model_q4.ort"};
    const uint8_t* memory[2];
    /* Three bytes for the tokenizer and none for the weights: the sizes show up in the trace, and
       the missing weights have the creation refused. */
    size_t sizes[2] = {3, 0};
    static const uint8_t bytes[3] = {1, 2, 3};
    float* vector = NULL;
    uint64_t size = 0;
    const char* log;
    memory[0] = bytes;
    memory[1] = NULL;

    /* A refused synthesizer creation turns tracing on all the same. */
    on[0].name = "log_api_calls";
    on[0].value = "true";
    on[1].name = "no_such_option";
    on[1].value = "x";
    /* This call is made only for its effect on the switch, so its result is ignored and its log is
       dropped. */
    capture_begin();
    ostrevane_create_tts_synthesizer_from_files(NULL, NULL, 0, on, 2, OSTREVANE_VERSION);
    capture_end();

    capture_begin();
    /* All four calls fail or free nothing, yet each must leave a trace line, so the line is
       written before the arguments are judged. */
    CHECK_INT(ostrevane_create_embedding_model(EMBEDDING_DIR "missing", 0, NULL), -1);
    CHECK_INT(ostrevane_create_embedding_model_from_memory(1, NULL, names, 2, memory, sizes),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    /* Both the handle and the sentence are bad. The code shows that the null sentence is found
       first. */
    CHECK_INT(ostrevane_calculate_embedding(-3, NULL, &vector, &size, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    ostrevane_free_embedding_model(12);
    log = capture_end();
    /* The variant was passed as null but is traced as q4, so the default is filled in before the
       line is written. */
    CHECK_CONTAINS(log, "(): ostrevane_create_embedding_model(model_path=" EMBEDDING_DIR
                        "missing, model_arch=0, model_variant=q4)\n");
    CHECK_CONTAINS(log, "(): ostrevane_create_embedding_model_from_memory(model_arch=1, model_variant=q4, "
                        "filenames_count=2)\n");
    CHECK_CONTAINS(log, "():   file[0] = tokenizer.bin (3 bytes)\n");
    CHECK_CONTAINS(log, "():   file[1] = model_q4.ort (0 bytes)\n");
    /* The addresses of the outputs differ from run to run, so the line is matched in two pieces
       around them. */
    CHECK_CONTAINS(log, "(): ostrevane_calculate_embedding(handle=-3, sentence=(null), out_embedding=");
    CHECK_CONTAINS(log, ", model_name=(null))\n");
    CHECK_CONTAINS(log, "(): ostrevane_free_embedding_model(handle=12)\n");

    off[0].name = "log_api_calls";
    off[0].value = "0";
    capture_begin();
    /* The null arrays have this call refused, but its option is applied all the same. Tracing has
       to end up off, because the next case compares whole logs with the empty string. */
    ostrevane_create_tts_synthesizer_from_memory("en", NULL, 1, NULL, NULL, off, 1, OSTREVANE_VERSION);
    ostrevane_free_embedding_model(12);
    log = capture_end();
    CHECK(strcmp(log, "") == 0);
}

/* The embedding model's folder under the download service. */
#define EMBEDDING_URL OSTREVANE_DOWNLOAD_SERVICE "/model/embeddinggemma-300m"

/* The JSON a call handed out against the expected text, byte for byte; frees it. */
static void expect_json(int line, int32_t code, char* json, const char* expected) {
    /* line is the caller's, so a failure points at the call being checked and not at this helper. */
    if (code != 0) c_test_fail_int(__FILE__, line, "code", code, 0);
    if (json == NULL || strcmp(json, expected) != 0) {
        fprintf(stdout, "%s:%d: expected\n%s\nbut got\n%s\n", __FILE__, line, expected, json != NULL ? json : "(null)");
        ++c_test_failures;
    }
    /* Runs after a mismatch too, so callers must not use json again until another call has filled
       it. */
    ostrevane_free_buffer(json);
}

static void the_catalogue_and_the_manifests(void) {
    /* The two manifests differ only in the weights file, its URL and its size; the tokenizer entry
       is the same. Variant q8 goes with the file model_quantized.ort. */
    static const char* const q4 =
        "{\"groups\":[{\"base_url\":\"" EMBEDDING_URL "\",\"files\":["
        "{\"name\":\"model_q4.ort\",\"url\":\"" EMBEDDING_URL "/model_q4.ort\",\"size\":197683216,"
        "\"checksum\":\"\",\"checksum_type\":\"\"},"
        "{\"name\":\"tokenizer.bin\",\"url\":\"" EMBEDDING_URL "/tokenizer.bin\",\"size\":2578500,"
        "\"checksum\":\"\",\"checksum_type\":\"\"}]}]}";
    static const char* const q8 =
        "{\"groups\":[{\"base_url\":\"" EMBEDDING_URL "\",\"files\":["
        "{\"name\":\"model_quantized.ort\",\"url\":\"" EMBEDDING_URL "/model_quantized.ort\",\"size\":309797160,"
        "\"checksum\":\"\",\"checksum_type\":\"\"},"
        "{\"name\":\"tokenizer.bin\",\"url\":\"" EMBEDDING_URL "/tokenizer.bin\",\"size\":2578500,"
        "\"checksum\":\"\",\"checksum_type\":\"\"}]}]}";
    char* json = NULL;
    ApiOption options[3];
    const char* log;
    int32_t code;

    code = ostrevane_get_embedding_catalog(&json);
    expect_json(__LINE__, code, json,
                "{\"models\":[{\"name\":\"embeddinggemma-300m\",\"english_name\":\"Embedding Gemma 300M\","
                "\"download_url\":\"" EMBEDDING_URL "\",\"variants\":[\"q4\",\"q8\"],\"default_variant\":\"q4\"}]}");

    /* A null name and no options select the default model and its default variant, as the
       catalogue above states them. */
    code = ostrevane_get_embedding_dependencies(NULL, NULL, 0, &json);
    expect_json(__LINE__, code, json, q4);
    /* The name is trimmed, option names normalised, and a later variant wins. */
    options[0].name = "variant";
    options[0].value = "q4";
    /* Counts as the same option as "variant" once normalised. Its value is trimmed too: " q8\t"
       becomes q8 and replaces the q4 before it. */
    options[1].name = "Model-Variant";
    options[1].value = " q8\t";
    options[2].name = "log_api_calls";
    options[2].value = "1";
    capture_begin();
    code = ostrevane_get_embedding_dependencies(" embeddinggemma-300m\t", options, 3, &json);
    expect_json(__LINE__, code, json, q8);
    /* "log_api_calls" is passed over here: tracing stays off. */
    CHECK_INT(ostrevane_get_version(), 30000);
    log = capture_end();
    CHECK(strcmp(log, "") == 0);

    options[0].name = "variant";
    options[0].value = "q16";
    /* Any non-null address will do: it proves that the refused call sets the output to null. It is
       not a buffer and must never reach ostrevane_free_buffer. */
    json = (char*)options;
    capture_begin();
    CHECK_INT(ostrevane_get_embedding_dependencies("embeddinggemma-300m", options, 1, &json),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK(json == NULL);
    /* Model names are matched by case, unlike option names. No variant was asked for, so the
       message shows an empty one. */
    CHECK_INT(ostrevane_get_embedding_dependencies("EmbeddingGemma-300M", NULL, 0, &json),
              OSTREVANE_ERROR_INVALID_ARGUMENT);
    options[0].value = "fp16";
    CHECK_INT(ostrevane_get_embedding_dependencies(NULL, options, 1, &json), OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK_CONTAINS(log, "(): ostrevane_get_embedding_dependencies: unknown model \"embeddinggemma-300m\" or variant "
                        "\"q16\"\n");
    CHECK_CONTAINS(log, "(): ostrevane_get_embedding_dependencies: unknown model \"EmbeddingGemma-300M\" or variant "
                        "\"\"\n");
    CHECK_CONTAINS(log, "(): The \"fp16\" embedding model variant is no longer supported. Use \"q4\" (the default) "
                        "or \"q8\".\n");
    /* Three refused calls, one line each. The removed fp16 gets its own text instead of the one
       for unknown names. */
    CHECK_INT(count_lines(log), 3);

    capture_begin();
    /* A null output, or a null option list with a count of 1, is refused without a log line. */
    CHECK_INT(ostrevane_get_embedding_catalog(NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_get_embedding_dependencies(NULL, NULL, 0, NULL), OSTREVANE_ERROR_INVALID_ARGUMENT);
    CHECK_INT(ostrevane_get_embedding_dependencies(NULL, NULL, 1, &json), OSTREVANE_ERROR_INVALID_ARGUMENT);
    log = capture_end();
    CHECK(strcmp(log, "") == 0);
}

/* The first case needs handles 0 and 1 and so has to stay first. The later ones test only for
   handles that are not negative or compare them with each other, so they do not depend on how many
   came before. */
void test_embedding(void) {
    handles_count_from_zero_and_vectors_count_the_ids();
    similarity_of_vectors();
    creations_refuse_with_their_reasons();
    memory_form_tells_the_tokenizer_from_the_weights();
    calls_on_freed_or_failing_models();
    calls_are_traced_while_tracing_is_on();
    the_catalogue_and_the_manifests();
}
