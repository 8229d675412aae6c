/* Runs the C test groups in one process and counts failed checks without stopping at them; main
   turns the count into the exit status. Failures are printed to standard output, because standard
   error may be redirected to a temporary file between capture_begin and capture_end. The other
   helpers load test data and build JSON text in a buffer the caller provides. The macro has to
   precede every include, as it makes the system headers declare POSIX functions such as fileno. */
#define _POSIX_C_SOURCE 200809L

#include "c_test_support.h"

#include "ostrevane.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int c_test_failures = 0;

void c_test_fail(const char* file, int line, const char* what) {
    fprintf(stdout, "%s:%d: check failed: %s\n", file, line, what);
    ++c_test_failures;
}

void c_test_fail_int(const char* file, int line, const char* what, long long actual, long long expected) {
    fprintf(stdout, "%s:%d: %s is %lld, expected %lld\n", file, line, what, actual, expected);
    ++c_test_failures;
}

void c_test_fail_text(const char* file, int line, const char* text, const char* piece) {
    fprintf(stdout, "%s:%d: expected to find \"%s\" in:\n%s\n", file, line, piece, text ? text : "(null)");
    ++c_test_failures;
}

/* Holds the real standard error between begin and end. There is one slot, so captures cannot be
   nested: a second begin would overwrite it. */
static int saved_stderr = -1;
static FILE* capture_file = NULL;
static char* captured = NULL;

void capture_begin(void) {
    /* Sends text still buffered to the real standard error, so it does not end up in the capture. */
    fflush(stderr);
    capture_file = tmpfile();
    if (capture_file == NULL) {
        perror("tmpfile");
        /* Status 2 marks a harness that could not work, apart from the 1 that main returns for
           failed checks. */
        exit(2);
    }
    saved_stderr = dup(fileno(stderr));
    /* Redirects the descriptor, not the stream, so output that bypasses this stderr object is
       caught too. */
    dup2(fileno(capture_file), fileno(stderr));
}

const char* capture_end(void) {
    long size;
    /* Has to come before the descriptor is restored, or buffered text would miss the file. */
    fflush(stderr);
    dup2(saved_stderr, fileno(stderr));
    close(saved_stderr);
    free(captured);
    fseek(capture_file, 0, SEEK_END);
    size = ftell(capture_file);
    rewind(capture_file);
    /* The extra zeroed byte terminates the text; an empty capture becomes an empty string. */
    captured = calloc((size_t)size + 1, 1);
    if (captured == NULL || fread(captured, 1, (size_t)size, capture_file) != (size_t)size) {
        fprintf(stdout, "cannot read the captured standard error\n");
        exit(2);
    }
    fclose(capture_file);
    return captured;
}

int contains(const char* text, const char* piece) { return text != NULL && strstr(text, piece) != NULL; }

size_t count_lines(const char* text) {
    size_t lines = 0;
    /* Counts newline characters, so an unfinished last line is left out: "a\nb" gives 1. */
    for (; *text != '\0'; ++text)
        if (*text == '\n') ++lines;
    return lines;
}

unsigned char* read_file(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    unsigned char* bytes;
    long length;
    if (file == NULL) return NULL;
    fseek(file, 0, SEEK_END);
    length = ftell(file);
    rewind(file);
    /* Asks for at least one byte, so that an empty file is not mistaken for a failed read. */
    bytes = malloc(length > 0 ? (size_t)length : 1);
    if (bytes == NULL || fread(bytes, 1, (size_t)length, file) != (size_t)length) {
        free(bytes);
        fclose(file);
        return NULL;
    }
    fclose(file);
    *size = (size_t)length;
    return bytes;
}

float* read_speech(const char* path, int wav, size_t* count) {
    size_t size = 0, offset = 0, length, i;
    unsigned char* bytes = read_file(path, &size);
    float* samples;
    if (bytes == NULL) return NULL;
    length = size;
    if (wav) {
        /* The chunks after "RIFF....WAVE", each an id and a little-endian size. */
        offset = 12;
        length = 0;
        /* Continues while a whole 8-byte chunk header fits. If no data chunk turns up, length
           stays 0 and the result is a buffer with a count of 0. */
        while (offset + 8 <= size) {
            size_t chunk = (size_t)bytes[offset + 4] | (size_t)bytes[offset + 5] << 8 |
                           (size_t)bytes[offset + 6] << 16 | (size_t)bytes[offset + 7] << 24;
            if (memcmp(bytes + offset, "data", 4) == 0) {
                offset += 8;
                /* A chunk size that runs past the end of the file is cut to the bytes present. */
                length = chunk <= size - offset ? chunk : size - offset;
                break;
            }
            /* Chunks are padded to an even length: one of 5 bytes advances the offset by 8 + 5 + 1
               = 14. */
            offset += 8 + chunk + (chunk & 1);
        }
    }
    *count = length / 2;
    samples = malloc((*count > 0 ? *count : 1) * sizeof(float));
    if (samples == NULL) {
        free(bytes);
        return NULL;
    }
    for (i = 0; i < *count; ++i) {
        const unsigned char* p = bytes + offset + 2 * i;
        /* The cast to short restores the sign: bytes 00 80 make 0x8000, which becomes -32768 and
           then -1.0. */
        samples[i] = (float)(short)(p[0] | p[1] << 8) / 32768.0f;
    }
    free(bytes);
    return samples;
}

void check_text(const char* file, int line, int code, char* actual, const char* expected) {
    if (code != 0) c_test_fail_int(file, line, "code", code, 0);
    if (actual == NULL || strcmp(actual, expected) != 0) {
        fprintf(stdout, "%s:%d: expected\n%s\nbut got\n%s\n", file, line, expected, actual ? actual : "(null)");
        ++c_test_failures;
    }
    ostrevane_free_buffer(actual);
}

/* One file object of a manifest; size -1 is written as null. */
static void append_file(char* out, size_t capacity, const char* role, const char* base_url, const NamedSize* file) {
    size_t used = strlen(out);
    const size_t base_length = strlen(base_url);
    const char* between = base_length > 0 && base_url[base_length - 1] == '/' ? "" : "/";
    char size_text[32];
    if (file->size < 0)
        snprintf(size_text, sizeof size_text, "null");
    else
        snprintf(size_text, sizeof size_text, "%lld", file->size);
    /* The character before the end decides on the comma, so out must not be empty. The role
       prefixes the name but not the URL: role "clone" and file "a.bin" give the name "clone/a.bin"
       and a URL ending in "/a.bin". */
    snprintf(out + used, capacity - used,
             "%s{\"name\":\"%s%s%s\",\"url\":\"%s%s%s\",\"size\":%s,\"checksum\":\"\",\"checksum_type\":\"\"}",
             out[used - 1] == '[' ? "" : ",", role ? role : "", role ? "/" : "", file->name, base_url, between,
             file->name, size_text);
}

void append_group(char* out, size_t capacity, const char* role, const char* base_url, const NamedSize* files) {
    size_t used = strlen(out);
    snprintf(out + used, capacity - used, "%s{\"base_url\":\"%s\"", out[used - 1] == '[' ? "" : ",", base_url);
    /* Measured afresh after each piece, since snprintf returns the length it wanted, which is too
       large once the text is cut at capacity. */
    used = strlen(out);
    if (role != NULL) snprintf(out + used, capacity - used, ",\"role\":\"%s\"", role);
    used = strlen(out);
    snprintf(out + used, capacity - used, ",\"files\":[");
    for (; files->name != NULL; ++files) append_file(out, capacity, role, base_url, files);
    used = strlen(out);
    snprintf(out + used, capacity - used, "]}");
}

int main(void) {
    /* One process: each family's handles count from 0 here, so the groups
     * run in a fixed order. */
    test_frame();
    test_recognition();
    test_synthesis();
    test_catalogues();
    test_g2p();
    test_clips();
    test_embedding();
    test_kokoro();
    test_tts_lists();
    test_zipvoice_clone();
    if (c_test_failures != 0) {
        fprintf(stdout, "%d checks failed\n", c_test_failures);
        return 1;
    }
    fprintf(stdout, "all checks passed\n");
    return 0;
}
