/* A C program of the library's with a fresh home folder: it makes a
 * synthesizer and a transcriber, speaks and hears once, and then finds
 * nothing of the speech runtime's in that folder, nor a log of the runtime's
 * for its process in the temporary folder. The folder, made inside argv[1],
 * becomes HOME (and on Windows LOCALAPPDATA, APPDATA and USERPROFILE) before
 * the first call of the library. CTest runs it without the variables of CI
 * services, under which the runtime keeps quiet by itself. */

#define _POSIX_C_SOURCE 200809L

#include "ostrevane.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

static int failures = 0;

static void check(int condition, const char* what) {
    if (!condition) {
        printf("check failed: %s\n", what);
        ++failures;
    }
}

/* A new folder inside `parent`, named for this process, in `folder`; 0 when
 * it cannot be made. */
static int make_home(const char* parent, char* folder, size_t capacity) {
#ifdef _WIN32
    snprintf(folder, capacity, "%s\\home-%d", parent, _getpid());
    if (_mkdir(folder) != 0) return 0;
#else
    snprintf(folder, capacity, "%s/home-%ld", parent, (long)getpid());
    if (mkdir(folder, 0700) != 0) return 0;
#endif
    return 1;
}

static void use_home(const char* folder) {
#ifdef _WIN32
    const char* names[] = {"HOME", "LOCALAPPDATA", "APPDATA", "USERPROFILE"};
    size_t i;
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        SetEnvironmentVariableA(names[i], folder);
        _putenv_s(names[i], folder);
    }
#else
    setenv("HOME", folder, 1);
#endif
}

/* Prints each entry of the folder; the count of them. */
static int list_entries(const char* folder) {
    int count = 0;
#ifdef _WIN32
    char pattern[1024];
    WIN32_FIND_DATAA found;
    HANDLE search;
    snprintf(pattern, sizeof pattern, "%s\\*", folder);
    search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0) continue;
        printf("left in the home folder: %s\n", found.cFileName);
        ++count;
    } while (FindNextFileA(search, &found));
    FindClose(search);
#else
    DIR* dir = opendir(folder);
    struct dirent* entry;
    if (dir == NULL) return 0;
    while ((entry = readdir(dir)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        printf("left in the home folder: %s\n", entry->d_name);
        ++count;
    }
    closedir(dir);
#endif
    return count;
}

/* Whether the runtime wrote its log for this process since `since`. */
static int runtime_log_written(time_t since) {
#ifdef _WIN32
    (void)since;
    return 0;
#else
    char path[64];
    struct stat status;
    snprintf(path, sizeof path, "/tmp/mat-debug-%ld.log", (long)getpid());
    if (stat(path, &status) != 0 || status.st_mtime < since) return 0;
    printf("the runtime wrote %s\n", path);
    return 1;
#endif
}

static void speak_once(void) {
    char root[512];
    ApiOption options[2];
    float* audio = NULL;
    size_t count = 0;
    int32_t rate = 0;
    int32_t tts;
    snprintf(root, sizeof root, "%s/onnx/quavel_small", OSTREVANE_FIXTURE_DIR);
    options[0].name = "tts_root";
    options[0].value = root;
    options[1].name = "voice";
    options[1].value = "quavel_tarvo";
    tts = ostrevane_create_tts_synthesizer_from_files("en", NULL, 0, options, 2, OSTREVANE_VERSION);
    check(tts >= 0, "the synthesizer is made");
    if (tts < 0) return;
    check(ostrevane_text_to_speech(tts, "Good day to you.", NULL, 0, &audio, &count, &rate) == 0, "it speaks");
    check(count > 0, "it gives audio");
    ostrevane_free_buffer(audio);
    ostrevane_free_tts_synthesizer(tts);
}

static void hear_once(void) {
    char folder[512];
    static float silence[16000];
    Transcript* transcript = NULL;
    int32_t asr;
    snprintf(folder, sizeof folder, "%s/onnx/recognition/streaming", OSTREVANE_FIXTURE_DIR);
    asr = ostrevane_load_transcriber_from_files(folder, OSTREVANE_MODEL_ARCH_MEDIUM_STREAMING, NULL, 0,
                                                OSTREVANE_VERSION);
    check(asr >= 0, "the transcriber is loaded");
    if (asr < 0) return;
    check(ostrevane_transcribe_without_streaming(asr, silence, 16000, 16000, 0, &transcript) == 0, "it hears");
    ostrevane_free_transcriber(asr);
}

int main(int argc, char** argv) {
    const time_t started = time(NULL) - 1;
    char home[1024];
    if (argc != 2) {
        printf("usage: runtime_files_test FOLDER\n");
        return 2;
    }
    if (!make_home(argv[1], home, sizeof home)) {
        printf("cannot make a home folder in %s\n", argv[1]);
        return 2;
    }
    use_home(home);
    speak_once();
    hear_once();
    check(list_entries(home) == 0, "the home folder holds nothing");
    check(!runtime_log_written(started), "the runtime left no log for this process");
#ifdef _WIN32
    if (failures == 0) _rmdir(home);
#else
    if (failures == 0) rmdir(home);
#endif
    if (failures != 0) {
        printf("%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
