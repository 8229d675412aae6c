#ifndef OSTREVANE_C_TEST_SUPPORT_H
#define OSTREVANE_C_TEST_SUPPORT_H

/* A small harness for the C test program: checks that count failures, and
 * standard error caught into a buffer so that the library's diagnostic lines
 * can be read back. */

#include <stddef.h>

extern int c_test_failures;

void c_test_fail(const char* file, int line, const char* what);

#define CHECK(condition)                                                    \
    do {                                                                    \
        if (!(condition)) c_test_fail(__FILE__, __LINE__, #condition);      \
    } while (0)

#define CHECK_INT(actual, expected)                                         \
    do {                                                                    \
        long long actual_ = (long long)(actual);                            \
        long long expected_ = (long long)(expected);                        \
        if (actual_ != expected_) c_test_fail_int(__FILE__, __LINE__, #actual, actual_, expected_); \
    } while (0)

void c_test_fail_int(const char* file, int line, const char* what, long long actual, long long expected);

/* Standard error goes to a temporary file until capture_end, which returns
 * what was written (valid until the next capture_end). */
void capture_begin(void);
const char* capture_end(void);

/* Whether the text holds the piece; a failed check prints both. */
int contains(const char* text, const char* piece);
#define CHECK_CONTAINS(text, piece)                                         \
    do {                                                                    \
        if (!contains((text), (piece))) c_test_fail_text(__FILE__, __LINE__, (text), (piece)); \
    } while (0)
void c_test_fail_text(const char* file, int line, const char* text, const char* piece);

/* The number of lines in the text. */
size_t count_lines(const char* text);

/* A whole file read into a malloc buffer (null when it cannot be read). */
unsigned char* read_file(const char* path, size_t* size);

/* 16-bit mono speech as floats in a malloc buffer: a headerless file
 * (raw) or the data chunk of a WAV file; null when it cannot be read. */
float* read_speech(const char* path, int wav, size_t* count);

/* Checks an output text against the expected one, byte for byte, and frees
 * it with ostrevane_free_buffer; the code must be 0. */
void check_text(const char* file, int line, int code, char* actual, const char* expected);
#define CHECK_TEXT(code, actual, expected) check_text(__FILE__, __LINE__, (code), (actual), (expected))

/* A manifest's file by name and size in bytes (-1: unknown, written null);
 * a table of them ends with a null name. */
typedef struct NamedSize {
    const char* name;
    long long size;
} NamedSize;

/* Appends one manifest group to out (a JSON text ending in "[" or "}"):
 * {"base_url":...,["role":...,]"files":[...]}. Each file's URL is the base
 * URL followed by its name, with a "/" between unless the base ends in one;
 * with a role, each name is written under "<role>/". */
void append_group(char* out, size_t capacity, const char* role, const char* base_url, const NamedSize* files);

/* The files of the English default recognition model with word timings. */
extern const NamedSize kEnglishTimed[];

/* The test groups, each in its own source. */
void test_frame(void);
void test_recognition(void);
void test_synthesis(void);
void test_catalogues(void);
void test_g2p(void);
void test_clips(void);
void test_embedding(void);
void test_kokoro(void);
void test_tts_lists(void);
void test_zipvoice_clone(void);

#endif
