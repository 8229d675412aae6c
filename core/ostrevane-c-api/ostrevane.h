#ifndef OSTREVANE_H
#define OSTREVANE_H

/*
 * Ostrevane speech library: the C interface.
 *
 * Speech recognition (transcribers and their streams), speech synthesis
 * (one-shot and streamed) and sentence embeddings, offered through plain C:
 * integers, floats, pointers, NUL-terminated UTF-8 strings and the plain
 * records below. Valid as C (C99 and later) and as C++.
 *
 * Building against it: include "ostrevane.h" and link the shared library
 * libostrevane.so (for example `cc app.c -I<folder of ostrevane.h>
 * -L<folder of libostrevane.so> -lostrevane`). The library exports these
 * functions and nothing else.
 *
 * Handles
 *   A transcriber, a synthesizer, a G2P converter and an embedding model are
 *   named by a handle: a signed 32-bit number, 0 or more. Each family counts
 *   on its own from 0 (0 can name a transcriber and a synthesizer at once);
 *   a number is never handed out twice in the life of the process, also
 *   after its object was freed, and a failed creation uses none up. A stream
 *   is not a handle: it is a number inside its transcriber, 1, 2, 3, ...
 *
 * Result codes
 *   Every function that can fail returns a signed 32-bit code: 0 for
 *   success, a negative OSTREVANE_ERROR_* for a failure, and a creating
 *   function the new handle (0 or more) or a negative code.
 *   ostrevane_tts_next_chunk has three positive answers of its own.
 *   -1 (OSTREVANE_ERROR_UNKNOWN) means the work failed; the reason is on
 *   standard error, as one line "Thread <id>:<file>:<line>:<function>(): ..."
 *   -2 means the handle names no live object and always writes its line.
 *   -3 means an argument was refused before any work. A null pointer the
 *   call must read or write through, a flags word that must be 0 and is not,
 *   and an option array that is null with a count above 0 are refused
 *   without a line. A value refused for what it is (a number out of its
 *   range or not finite, a sample rate, an architecture, a file name, an
 *   option whose name or value is null) writes one line that names the
 *   argument or option and its value. No function ends the process or lets
 *   an exception out.
 *
 * Options
 *   Functions that take options take an array of ApiOption (name=value
 *   texts) and its count; a null array with count 0 is no options. Every
 *   option needs a name and a value (-3 otherwise, in every function). Names
 *   are matched in lower case; values are read by each option, and a number
 *   is checked to be finite and within the option's range before it is used
 *   (-3 naming the option; an integer option takes decimal digits only); a
 *   value that is no number at all fails the call with -1. The number must
 *   be the whole value, blanks around it aside: "5x" and an empty value are
 *   no number. "." is the decimal point whatever locale the host has set
 *   (setlocale): "0.5" is a half, and "0,5" is no number. The option
 *   "log_api_calls" in any list sets the process-wide tracing switch (off at
 *   start): while it is on, every traced call writes one line with its
 *   arguments to standard error.
 *
 * Who frees what
 *   Buffers handed to the caller (one-shot audio, JSON texts, phoneme
 *   strings, asset lists, clip samples, embeddings)
 *   are allocated with malloc and belong to the caller, who gives them back
 *   with ostrevane_free_buffer (or ostrevane_free_embedding for vectors).
 *   Views (Transcript and everything it points to, TtsChunkView, the text of
 *   ostrevane_transcript_to_string) belong to the library and stay valid as
 *   each function says; never free them. Buffers a caller hands to the
 *   memory loaders are not copied: they must stay valid and unchanged until
 *   the object made from them is freed.
 *
 * Threads
 *   Any thread may call any function; the library starts no threads of its
 *   own for the interface. Calls on transcribers run in parallel (freeing a
 *   transcriber waits for no one: it is destroyed when the last running call
 *   on it returns). The streaming synthesis calls all run one at a time,
 *   across every synthesizer, and creating or freeing a synthesizer waits for
 *   them. Conversions on one G2P converter may run on several threads at
 *   once; calls on one embedding model run one at a time. A synthesizer, a
 *   G2P converter or an embedding model must not be freed while a call on
 *   it runs.
 *   What a call hands out as a view serves one thread at a time, because
 *   the next call on the same handle rewrites it: a synthesizer's chunk view
 *   (rewritten by the next ostrevane_tts_next_chunk on that synthesizer), a
 *   transcriber's one-shot transcript (by the next
 *   ostrevane_transcribe_without_streaming on that transcriber), a stream's
 *   transcript (by the next call on that stream) and the text of
 *   ostrevane_transcript_to_string (by the next call from any thread). A
 *   caller that reads one of them on one thread while another thread makes
 *   such a call must serialise the two and copy what it keeps.
 *
 * Usage sketch (streamed synthesis)
 *   int32_t tts = ostrevane_create_tts_synthesizer_from_files(
 *       "en_us", NULL, 0, options, options_count, OSTREVANE_VERSION);
 *   ostrevane_tts_push_text(tts, "Good morning. Where to?");
 *   ostrevane_tts_end_input(tts);
 *   const TtsChunkView* chunk;
 *   while (ostrevane_tts_next_chunk(tts, 0, &chunk) == OSTREVANE_ERROR_NONE)
 *       play(chunk->samples, chunk->sample_count, chunk->sample_rate);
 *   ostrevane_free_tts_synthesizer(tts);
 *
 * Usage sketch (streamed recognition)
 *   int32_t asr = ostrevane_load_transcriber_from_files(
 *       folder, OSTREVANE_MODEL_ARCH_TINY_STREAMING, NULL, 0, OSTREVANE_VERSION);
 *   int32_t stream = ostrevane_create_stream(asr, 0);
 *   ostrevane_start_stream(asr, stream);
 *   ... for each piece of microphone audio:
 *       ostrevane_transcribe_add_audio_to_stream(asr, stream, samples, n, 16000, 0);
 *       Transcript* transcript;
 *       ostrevane_transcribe_stream(asr, stream, 0, &transcript);
 *   ostrevane_stop_stream(asr, stream);
 *   ostrevane_free_stream(asr, stream);
 *   ostrevane_free_transcriber(asr);
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define OSTREVANE_API __attribute__((visibility("default")))
#else
#define OSTREVANE_API
#endif

/* The interface version; pass it as ostrevane_version to the creators. */
#define OSTREVANE_VERSION 30000

/* ---- Result codes (ostrevane_error_to_string gives their texts) ---- */

#define OSTREVANE_ERROR_NONE 0                   /* "Success" */
#define OSTREVANE_ERROR_UNKNOWN (-1)             /* "Unknown error": the work failed, see standard error */
#define OSTREVANE_ERROR_INVALID_HANDLE (-2)      /* "Invalid handle" */
#define OSTREVANE_ERROR_INVALID_ARGUMENT (-3)    /* "Invalid argument" */
#define OSTREVANE_ERROR_STREAMING_IN_PROGRESS (-4) /* "A streaming generation is in progress" */
#define OSTREVANE_TTS_NO_SENTENCE_YET 1          /* "No complete sentence is buffered yet" */
#define OSTREVANE_TTS_END_OF_STREAM 2            /* "End of stream" */
#define OSTREVANE_TTS_CANCELLED 3                /* "Streaming generation was cancelled" */

/* ---- Recognition model architectures (model_arch) ---- */

#define OSTREVANE_MODEL_ARCH_TINY 0
#define OSTREVANE_MODEL_ARCH_BASE 1
#define OSTREVANE_MODEL_ARCH_TINY_STREAMING 2
#define OSTREVANE_MODEL_ARCH_BASE_STREAMING 3
#define OSTREVANE_MODEL_ARCH_SMALL_STREAMING 4
#define OSTREVANE_MODEL_ARCH_MEDIUM_STREAMING 5

/* ---- Flags of the transcribe calls ---- */

/* Transcribe the pending audio now, even when it is shorter than the
 * transcriber's "transcription_interval" (ostrevane_transcribe_stream). */
#define OSTREVANE_TRANSCRIBE_NOW 1
/* Lines updated by the call keep their audio; complete lines are read in the
 * spelling mode. */
#define OSTREVANE_TRANSCRIBE_SPELLING 2

/* ---- Records ---- */

/* One option: a name and its value, both NUL-terminated. */
typedef struct ApiOption {
    const char* name;
    const char* value;
} ApiOption;

typedef struct TranscriptWord {
    const char* text;
    float start;      /* seconds from the stream's last start */
    float end;        /* seconds */
    float confidence; /* the recogniser gives 1.0 */
} TranscriptWord;

typedef struct TranscriptSpeakerSpan {
    float start_time; /* seconds */
    float duration;   /* seconds */
    uint64_t speaker_id;
    uint32_t speaker_index;
    uint64_t text_start; /* byte range of the line's text spoken in the span; both 0 when none */
    uint64_t text_end;
} TranscriptSpeakerSpan;

typedef struct TranscriptLine {
    const char* text;        /* null when the line has no text yet */
    const float* audio_data; /* 16000 Hz mono; null when audio_data_count is 0 */
    uint64_t audio_data_count;
    float start_time; /* seconds from the start of the stream's audio */
    float duration;   /* seconds */
    uint64_t id;      /* stable for the life of the line */
    uint8_t is_complete; /* the line has ended and will not change again */
    uint8_t is_updated;  /* changed in this call */
    uint8_t is_new;      /* first appeared in this call */
    uint8_t has_text_changed;
    uint8_t have_speakers_changed;
    const TranscriptSpeakerSpan* speaker_spans; /* null when speaker_span_count is 0 */
    uint64_t speaker_span_count;
    uint32_t last_transcription_latency_ms;
    const TranscriptWord* words; /* null when word_count is 0 */
    uint64_t word_count;
} TranscriptLine;

/* A stream's transcript (or the one-shot one), owned by the transcriber. A
 * stream's record keeps its address for the life of the stream; its contents
 * and every pointer inside stay valid until the next ostrevane_transcribe_stream,
 * ostrevane_start_stream or ostrevane_free_stream on that stream, or until the
 * transcriber is freed. The one-shot record is valid until the next
 * ostrevane_transcribe_without_streaming on the same transcriber. */
typedef struct Transcript {
    const TranscriptLine* lines; /* null when line_count is 0 */
    uint64_t line_count;
} Transcript;

/* One chunk of streamed speech, owned by the library: valid until the next
 * ostrevane_tts_next_chunk or ostrevane_free_tts_synthesizer on the same
 * handle. */
typedef struct TtsChunkView {
    const float* samples;     /* mono */
    size_t sample_count;      /* samples, not bytes */
    int32_t sample_rate;      /* Hz, the rate of the synthesizer's chunk source */
    const char* text;         /* the utterance's text on its first chunk, "" on later ones */
    uint64_t utterance_index; /* from 0 within the generation */
    uint8_t is_last;          /* 1 on the last chunk of its utterance */
} TtsChunkView;

/* ---- Frame ---- */

/* 30000. */
OSTREVANE_API int32_t ostrevane_get_version(void);
/* The static text of a code; "Unknown error" for a value that is no code. */
OSTREVANE_API const char* ostrevane_error_to_string(int32_t code);
/* free() of a buffer the library handed out; null does nothing. */
OSTREVANE_API void ostrevane_free_buffer(void* buffer);
/* free() of an embedding vector the library handed out; null does nothing. */
OSTREVANE_API void ostrevane_free_embedding(float* embedding);

/* ---- Recognition ---- */

/* Loads the model folder at path. Options are the transcriber's (for
 * example "skip_transcription" for no model, "transcription_interval",
 * "vad_threshold" from 0 to 1, "vad_hop_size" from 1 to 512,
 * "vad_look_behind_sample_count" from the hop to 480000 (30 s at 16 kHz),
 * "keyterms", "return_audio_data"; times in seconds from 0 to 3600). Returns the handle, -3 for a model_arch that is
 * none of OSTREVANE_MODEL_ARCH_* (also with "skip_transcription") or a
 * number option out of range, or -1 with "Failed to load transcriber:
 * <reason>". Every loader checks model_arch and its options so. */
OSTREVANE_API int32_t ostrevane_load_transcriber_from_files(const char* path, int32_t model_arch,
                                                            const ApiOption* options, size_t options_count,
                                                            int32_t ostrevane_version);

/* The legacy loader of four buffers: refused with -3 for callers that pass
 * a version of 30000 or more (use ostrevane_load_transcriber_from_memory_files). */
OSTREVANE_API int32_t ostrevane_load_transcriber_from_memory(
    const uint8_t* encoder_model_data, size_t encoder_model_data_size, const uint8_t* decoder_model_data,
    size_t decoder_model_data_size, const uint8_t* tokenizer_data, size_t tokenizer_data_size,
    const uint8_t* spelling_model_data, size_t spelling_model_data_size, int32_t model_arch,
    const ApiOption* options, size_t options_count, int32_t ostrevane_version);

/* The model's files as named buffers: three parallel arrays of file_count
 * entries. Each name must be one of the canonical asset names
 * ("encoder_model.ort", "tokenizer.bin", ...; a wrong one is refused with -3
 * and the list on standard error). An entry with a null pointer or size 0 is
 * read from the file of that name in the working folder. -3 for a null
 * array with file_count above 0 or a null name. */
OSTREVANE_API int32_t ostrevane_load_transcriber_from_memory_files(const char* const* filenames,
                                                                   const uint8_t* const* memory,
                                                                   const size_t* memory_sizes, size_t file_count,
                                                                   int32_t model_arch, const ApiOption* options,
                                                                   size_t options_count,
                                                                   int32_t ostrevane_version);

/* Removes the handle at once; the transcriber, its streams and transcripts
 * go when the last call still working on it returns. Unknown handles are
 * ignored. */
OSTREVANE_API void ostrevane_free_transcriber(int32_t transcriber_handle);

/* Key terms taken from a context text (at most max_terms; below 1 means
 * 200), or given as a comma-separated list; either replaces the current
 * terms, null or empty removes them. Both need a streaming model (-1
 * otherwise; a transcriber without a model keeps them unused). */
OSTREVANE_API int32_t ostrevane_transcriber_set_context(int32_t transcriber_handle, const char* context,
                                                        int32_t max_terms);
OSTREVANE_API int32_t ostrevane_transcriber_set_keyterms(int32_t transcriber_handle, const char* keyterms);

/* Transcribes a whole buffer of audio_length mono samples at sample_rate Hz
 * (4000 to 768000). *out_transcript (when out_transcript is not null)
 * receives the one-shot transcript. -3 for null audio with a length above 0,
 * and with its line for a rate outside that range. */
OSTREVANE_API int32_t ostrevane_transcribe_without_streaming(int32_t transcriber_handle, const float* audio_data,
                                                             size_t audio_length, int32_t sample_rate,
                                                             int32_t flags, Transcript** out_transcript);

/* Streams keep what they have heard: each line of a stream's transcript
 * holds its audio (audio_data, 16000 floats a second: some 230 MB an hour of
 * speech) until the stream is started again or freed, so a stream that runs
 * for hours without ostrevane_start_stream grows by that much. A transcriber
 * loaded with the option "return_audio_data" set to "false" gives the audio
 * of completed lines back instead and hands out lines without audio (those a
 * call with OSTREVANE_TRANSCRIBE_SPELLING updates aside); their texts stay
 * until the restart. */

/* A new stream (1, 2, 3, ... within the transcriber), not yet started;
 * flags are unused. */
OSTREVANE_API int32_t ostrevane_create_stream(int32_t transcriber_handle, int32_t flags);
/* Empties the stream's transcript, with every line's text and audio, and
 * (re)starts it: audio may be added. */
OSTREVANE_API int32_t ostrevane_start_stream(int32_t transcriber_handle, int32_t stream_handle);
/* Stops accepting audio; the next ostrevane_transcribe_stream transcribes
 * what is pending and completes every line. */
OSTREVANE_API int32_t ostrevane_stop_stream(int32_t transcriber_handle, int32_t stream_handle);
/* Copies audio_length samples at sample_rate Hz (4000 to 768000) into a
 * started stream (-1 when it is not started). -3 for null audio with a
 * length above 0, and with its line for a rate outside that range; flags are
 * unused. */
OSTREVANE_API int32_t ostrevane_transcribe_add_audio_to_stream(int32_t transcriber_handle, int32_t stream_handle,
                                                               const float* new_audio_data, size_t audio_length,
                                                               int32_t sample_rate, int32_t flags);
/* Transcribes the pending audio when there is at least the transcription
 * interval of it (or flags has OSTREVANE_TRANSCRIBE_NOW, or the stream was
 * stopped) and hands out the stream's transcript through out_transcript
 * (may be null). */
OSTREVANE_API int32_t ostrevane_transcribe_stream(int32_t transcriber_handle, int32_t stream_handle,
                                                  int32_t flags, Transcript** out_transcript);
/* Destroys the stream and its transcript; an unknown stream gives 0. */
OSTREVANE_API int32_t ostrevane_free_stream(int32_t transcriber_handle, int32_t stream_handle);

/* "<n> lines\n", then "<start>s: <text>\n" per line ("%.1f"; "<null>" for a
 * line without text); "0 lines\n" for null. One process-wide text, replaced
 * by the next call from any thread. */
OSTREVANE_API const char* ostrevane_transcript_to_string(const Transcript* transcript);

/* ---- Sentence embeddings ----
 * A sentence in, a unit-length vector of floats out: vectors of sentences
 * alike in meaning point alike, and ostrevane_calculate_embedding_distance
 * tells how much. The model's folder holds "model_q4.ort" (variant "q4", the
 * default) or "model_quantized.ort" ("q8", also named "quantized"), and
 * "tokenizer.bin"; ORT-format weights only. The variants "fp32", "fp16" and
 * "q4f16" are no longer published and are refused with -3. Calls on one
 * model run one at a time; calls on different models in parallel. */

/* model_arch 0 (the one architecture). Returns the handle; -3 for a null
 * model_path or a removed variant; -1 with "Failed to create embedding model:
 * <reason>" for another architecture, an unknown variant (letter case
 * counts) or a folder that cannot be loaded. */
OSTREVANE_API int32_t ostrevane_create_embedding_model(const char* model_path, int32_t model_arch,
                                                       const char* model_variant);

/* The same from named buffers (three parallel arrays of filenames_count
 * entries): the entry named exactly "tokenizer.bin" is the vocabulary, the
 * last other entry with bytes the weights (its name and the variant play no
 * further part). The buffers are read during the call only. -3 for a count
 * of 0, a null array or name, a removed variant, or no weight buffer ("No
 * embedding model buffer supplied"); -1 with "Failed to create embedding
 * model from memory: <reason>". */
OSTREVANE_API int32_t ostrevane_create_embedding_model_from_memory(int32_t model_arch, const char* model_variant,
                                                                   const char* const* filenames,
                                                                   size_t filenames_count,
                                                                   const uint8_t* const* memory,
                                                                   const size_t* memory_sizes);

/* The sentence's vector, as it stands (a caller who wants a task prefix
 * writes it into the sentence): *out_embedding receives a malloc block of
 * *out_embedding_size floats, the model's width; free it with
 * ostrevane_free_embedding. model_name is only traced. -3 for a null
 * sentence or output pointer (nothing written); otherwise the outputs are
 * null and 0 until success: -2 for an unknown handle, -1 when the model gives
 * no vector. */
OSTREVANE_API int32_t ostrevane_calculate_embedding(int32_t handle, const char* sentence, float** out_embedding,
                                                    uint64_t* out_embedding_size, const char* model_name);

/* The cosine similarity of two vectors of embedding_size floats, in [-1, 1]
 * for any finite values, however large or small: 1 for one direction, 0 for
 * orthogonal vectors or a vector of zeros, -1 for opposite ones. The handle
 * must name a live model. -3 for a null pointer or a size of 0, and with its
 * line for an element that is NaN or infinite. */
OSTREVANE_API int32_t ostrevane_calculate_embedding_distance(int32_t handle, const float* embedding_a,
                                                             const float* embedding_b, uint64_t embedding_size,
                                                             float* out_similarity);

/* Destroys the model; unknown handles are ignored. Vectors handed out stay
 * the caller's. */
OSTREVANE_API void ostrevane_free_embedding_model(int32_t handle);

/* {"models":[{"name":...,"english_name":...,"download_url":...,"variants":[...],
 * "default_variant":...}]} as one line in a malloc buffer (free it with
 * ostrevane_free_buffer). -3 for a null out_json. */
OSTREVANE_API int32_t ostrevane_get_embedding_catalog(char** out_json);

/* The manifest of the model's files (null or blank: "embeddinggemma-300m";
 * names are exact) for the option "variant" or "model_variant" (else the
 * model's default), in the manifest JSON of the catalogue functions. -3 with
 * its reason for an unknown model or variant or a withdrawn variant, for a
 * null out_json, or for a null options array with a count above 0. */
OSTREVANE_API int32_t ostrevane_get_embedding_dependencies(const char* model, const ApiOption* options,
                                                           size_t options_count, char** out_json);

/* ---- Synthesis ---- */

/* Makes a synthesizer for the language (null or empty: "en_us"; the options
 * "lang" or "language" win). The synthesizer finds its files through its
 * options ("tts_root", "voice", ...); the file list is only traced. Returns
 * the handle, -3 for a number option out of its range (for example
 * "num_step" from 1 to 300, "clone_sample_rate" from 4000 to 768000 Hz), or
 * -1 with "Failed to create TTS synthesizer: <reason>". */
OSTREVANE_API int32_t ostrevane_create_tts_synthesizer_from_files(const char* language,
                                                                  const char* const* filenames,
                                                                  size_t filenames_count, const ApiOption* options,
                                                                  size_t options_count, int32_t ostrevane_version);

/* The same from named buffers: names beginning "kokoro/", "piper/",
 * "zipvoice/", "quavel/" or "clone_asr/" are the synthesizer's assets, every
 * other name a G2P asset. A null buffer or size 0 makes the name a path. -3
 * for a null array with filenames_count above 0 or a null name. */
OSTREVANE_API int32_t ostrevane_create_tts_synthesizer_from_memory(
    const char* language, const char* const* filenames, size_t filenames_count, const uint8_t* const* memory,
    const size_t* memory_sizes, const ApiOption* options, size_t options_count, int32_t ostrevane_version);

/* Speaks the whole text: *out_audio_data receives a malloc buffer of
 * *out_audio_data_size samples (null and 0 for none; free it with
 * ostrevane_free_buffer), *out_sample_rate 24000. Per-call options: "speed"
 * (0.1 to 10), "normalize_audio", "output_volume" (0 to 10); the same
 * ranges hold for the creators' options. -4 while the synthesizer streams. */
OSTREVANE_API int32_t ostrevane_text_to_speech(int32_t handle, const char* text, const ApiOption* options,
                                               size_t options_count, float** out_audio_data,
                                               size_t* out_audio_data_size, int32_t* out_sample_rate);
/* The same for a phoneme string; -1 on a synthesizer that reads text only
 * (Quavel) or while it streams. */
OSTREVANE_API int32_t ostrevane_phonemes_to_speech(int32_t handle, const char* phonemes, const ApiOption* options,
                                                   size_t options_count, float** out_audio_data,
                                                   size_t* out_audio_data_size, int32_t* out_sample_rate);
/* Waits for a running streaming call, then destroys the synthesizer and its
 * chunk view. Unknown handles are ignored. */
OSTREVANE_API void ostrevane_free_tts_synthesizer(int32_t handle);

/* ---- Streaming synthesis ----
 * Push text (any number of times), end the input, then pull chunks until
 * OSTREVANE_TTS_END_OF_STREAM. Pulling may begin early: chunks come as soon
 * as a sentence is complete, and OSTREVANE_TTS_NO_SENTENCE_YET asks for more
 * text (or the end of input). To stop early: ostrevane_tts_cancel, then one
 * ostrevane_tts_next_chunk, which answers OSTREVANE_TTS_CANCELLED. */

/* Appends text to the generation, opening one; -3 for null text. */
OSTREVANE_API int32_t ostrevane_tts_push_text(int32_t handle, const char* text);
/* Makes the buffered text an utterance now; more text may follow. */
OSTREVANE_API int32_t ostrevane_tts_flush(int32_t handle);
/* Flushes and marks the input as finished. */
OSTREVANE_API int32_t ostrevane_tts_end_input(int32_t handle);
/* flags must be 0. 0 with *out_chunk set; 1, 2 or 3 with *out_chunk null. */
OSTREVANE_API int32_t ostrevane_tts_next_chunk(int32_t handle, int32_t flags, const TtsChunkView** out_chunk);
/* Drops the generation, if any; the next ostrevane_tts_next_chunk gives 3. */
OSTREVANE_API int32_t ostrevane_tts_cancel(int32_t handle);
/* 1 while a generation exists, 0 otherwise. */
OSTREVANE_API int32_t ostrevane_tts_is_streaming(int32_t handle);

/* ---- G2P (text to phonemes) ----
 * A converter for one language or dialect ("en_us", "de", "pt_br", ...; null
 * or empty means "en_us", the option "language" or "lang" wins). Its asset
 * files are found under the root ("g2p_root", "tts_root", "model_root" or
 * "path_root"; the working folder when none is given), by the relative paths
 * that ostrevane_get_g2p_dependencies lists. */

/* Each file name is an asset key and its own path under the root (and wins
 * over an option naming the same asset); it must be one of the paths that
 * ostrevane_get_g2p_dependencies lists (-3 with its line for any other, an
 * absolute one or one with a ".." part). Options are read after the trace,
 * so "log_api_calls" here acts from the next call on. Returns the handle,
 * -3 for a null array with a count above 0 or a null name, or -1 with
 * "Failed to create grapheme phonemizer from files: <reason>" (an
 * unsupported language, a missing asset, an unknown option). */
OSTREVANE_API int32_t ostrevane_create_grapheme_to_phonemizer_from_files(const char* language,
                                                                         const char* const* filenames,
                                                                         size_t filenames_count,
                                                                         const ApiOption* options,
                                                                         size_t options_count,
                                                                         int32_t ostrevane_version);

/* The same from named buffers (three parallel arrays of filenames_count
 * entries); an entry with a null pointer or size 0 is read from the file of
 * its name under the root, and an option naming the same asset wins. The
 * buffers are read during the call only. */
OSTREVANE_API int32_t ostrevane_create_grapheme_to_phonemizer_from_memory(
    const char* language, const char* const* filenames, size_t filenames_count, const uint8_t* const* memory,
    const size_t* memory_sizes, const ApiOption* options, size_t options_count, int32_t ostrevane_version);

/* The text's IPA: *out_phonemes receives a malloc string (free it with
 * ostrevane_free_buffer) and *out_phonemes_count its length in bytes; an
 * empty result gives null and 0. The options are only traced (and checked
 * as every option array is). -3 for a null text or output pointer, -2 for an
 * unknown handle, -1 when the conversion fails or its copy cannot be
 * allocated. Conversions run in parallel, on one converter as on several. */
OSTREVANE_API int32_t ostrevane_text_to_phonemes(int32_t handle, const char* text, const ApiOption* options,
                                                 size_t options_count, char** out_phonemes,
                                                 uint64_t* out_phonemes_count);

/* Destroys the converter; unknown handles are ignored. Not while a
 * conversion on it runs. */
OSTREVANE_API void ostrevane_free_grapheme_to_phonemizer(int32_t handle);

/* The asset paths the comma-separated languages need (null or empty: every
 * language), joined by "," as plain text in a malloc buffer; then the asset
 * options given ("oov_onnx_override", ...). -3 with "unsupported language"
 * for a language no converter knows, -1 for a refused option. */
OSTREVANE_API int32_t ostrevane_get_g2p_dependencies(const char* languages, const ApiOption* options,
                                                     size_t options_count, char** out_dependencies);

/* ---- Utterances and speech clips ---- */

/* A clip cut from a recording, for a cloned voice. The caller frees samples
 * (and transcript, when set) with ostrevane_free_buffer. */
typedef struct SpeechClip {
    float* samples;        /* 16000 Hz mono; null when no clip was cut */
    uint64_t sample_count;
    float start;           /* seconds from the recording's start */
    float duration;        /* seconds; for ostrevane_extract_speech_clip the speech inside the window */
    int32_t found;         /* 1 when a clip was cut */
    char* transcript;      /* the clip's text, or null */
} SpeechClip;

/* How the synthesizer would cut the text into utterances, as a JSON array of
 * strings in a malloc buffer ("[]" for null or blank text). Options:
 * "split_on_colon" (a boolean, default true) and "min_codepoints" (0 or
 * more; shorter pieces are joined to the next). -3 with its line for a
 * negative or non-finite minimum, -1 for a value that is no number or no
 * boolean. */
OSTREVANE_API int32_t ostrevane_tts_split_utterances(const char* language, const char* text,
                                                     const ApiOption* options, size_t options_count,
                                                     char** out_json);

/* The window of the recording (audio_length samples at sample_rate Hz,
 * 4000 to 768000) that holds the most speech, as 16000 Hz samples in
 * *out_clip. Options, with their defaults and ranges:
 * "clip_duration_seconds" (4; above 0 and at most 3600),
 * "minimum_speech_seconds" (2; 0 to 3600), "vad_threshold" (0.5; 0 to 1),
 * "tail_pad_seconds" (0; 0 to 3600). Returns 0 also when no window holds the
 * minimum speech (found 0, no samples, start and duration filled in). The
 * synthesizer handle is only checked (-2 when it names none). -3 for a null
 * out_clip, no audio or a rate below 1, and with its line for a rate or an
 * option value out of range. */
OSTREVANE_API int32_t ostrevane_extract_speech_clip(const float* audio, size_t audio_length, int32_t sample_rate,
                                                    int32_t tts_handle, const ApiOption* options,
                                                    size_t options_count, SpeechClip* out_clip);

/* ---- Catalogues and manifests ----
 * The library downloads nothing: these describe the published models and
 * where a downloader fetches them. Every JSON text is one line in a malloc
 * buffer (free it with ostrevane_free_buffer). A manifest is
 * {"groups":[{"base_url":...,"role":... (only when set),"files":[{"name":...,
 * "url":...,"size":<bytes or null>,"checksum":...,"checksum_type":...}]}]}. */

/* {"languages":[{"code":...,"english_name":...,"models":[{"model_arch":...,
 * "download_url":...,"is_default":true|false}]}]}. */
OSTREVANE_API int32_t ostrevane_get_stt_catalog(char** out_json);

/* The manifest of the language's recognition model (a code or English name,
 * any case). Options: "model_arch" (else the language's default),
 * "include_spelling" or "spelling", "spelling_model_path", "word_timestamps".
 * -3 with its reason for an empty or unknown language, an architecture the
 * language lacks or an invalid "model_arch"; -1 for a bad boolean. */
OSTREVANE_API int32_t ostrevane_get_stt_dependencies(const char* language, const ApiOption* options,
                                                     size_t options_count, char** out_json);

/* The manifest of the diarization models. */
OSTREVANE_API int32_t ostrevane_get_diarization_dependencies(char** out_json);

/* ---- Voices and synthesis files ----
 * Both take the synthesizer's options ("voice", "tts_root", the asset
 * names, ...; the working folder is the root when none is given) and a
 * comma-separated list of languages; null, empty or only commas and blanks
 * means every language. A voice id beginning "kokoro_", "piper_",
 * "zipvoice_" or "quavel_" chooses that engine, otherwise it is chosen as
 * the synthesizer would choose it. -3 with "unsupported language" for a
 * language no G2P converter knows, or "no TTS layout" for one the engine
 * cannot speak; -1 for a refused option. */

/* {"<language>":[{"id":...,"state":"found"|"missing"}],...}: the voices of
 * each language with engine prefixes, in the order asked (a language asked
 * twice is a member twice); every language gives those that can be spoken. */
OSTREVANE_API int32_t ostrevane_get_tts_voices(const char* languages, const ApiOption* options,
                                               size_t options_count, char** out_json);

/* The manifest of the G2P and synthesis assets the languages need, each
 * once, as one group under the synthesis download folder; with the ZipVoice
 * engine, then the groups of the recogniser that transcribes a clone's clip
 * (role "clone_asr", names under "clone_asr/"), one per base language. */
OSTREVANE_API int32_t ostrevane_get_tts_dependencies(const char* languages, const ApiOption* options,
                                                     size_t options_count, char** out_dependencies_json);

#ifdef __cplusplus
}
#endif

#endif /* OSTREVANE_H */
