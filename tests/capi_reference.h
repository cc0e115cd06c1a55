#ifndef JX_TEST_CAPI_REFERENCE_H
#define JX_TEST_CAPI_REFERENCE_H

/* The C++ side of the C interface's test: the same steps as the C test takes,
 * through the C++ interface, so that the two can be compared result by
 * result, line by line and byte by byte. Callable from C. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a logger saw, as one text: "[level]line|" for every line and
 * "<code>|" for every error code, in order. */
typedef struct capi_log {
    char text[16384];
    size_t length;
    int overflowed;
} capi_log;

void capi_log_line(capi_log* log, int level, const char* line);
void capi_log_error(capi_log* log, int code);

/* Counts blocks out and back; fails the allocation numbered fail_at (from 1),
 * or none when fail_at is 0. */
typedef struct capi_counter {
    long allocations;
    long frees;
    long fail_at;
} capi_counter;

void* capi_counter_alloc(capi_counter* counter, unsigned int size);
void capi_counter_free(capi_counter* counter, void* p);

/* The inputs of a scenario: a WAVE file, a MOD file and bytes that are
 * neither, in memory (the load lines name their addresses). */
typedef struct capi_files {
    const char* garbage;
    int garbage_size;
    const unsigned char* wave;
    int wave_size;
    const unsigned char* mod;
    int mod_size;
} capi_files;

#define CAPI_MAX_CODES 64

/* The results of a scenario: every code in call order, every line. */
typedef struct capi_trace {
    int codes[CAPI_MAX_CODES];
    int count;
    capi_log log;
} capi_trace;

void capi_trace_code(capi_trace* trace, int code);

/* The failing and succeeding calls of the C test's control scenario, on a
 * player with the given output driver. */
void reference_control(const capi_files* files, int driver, capi_trace* trace);

/* The output format of a pull player, and the frames of each stretch its
 * render scenario takes: a paused sound, the sound, the sound and a module,
 * the module paused, the module alone. */
typedef struct capi_output {
    int frequency;
    int bits;
    int channels;
    int interpolation;
} capi_output;

enum {
    CAPI_RENDER_PAUSED = 300,
    CAPI_RENDER_SOUND = 1700,
    CAPI_RENDER_BOTH = 5000,
    CAPI_RENDER_MODULE_PAUSED = 700,
    CAPI_RENDER_MODULE = 4000,
    CAPI_RENDER_FRAMES = CAPI_RENDER_PAUSED + CAPI_RENDER_SOUND + CAPI_RENDER_BOTH + CAPI_RENDER_MODULE_PAUSED +
                         CAPI_RENDER_MODULE
};

/* Plays a sound and a module through a pull player of the given format and
 * writes the CAPI_RENDER_FRAMES frames it renders to out. */
void reference_render(const capi_files* files, const capi_output* output, unsigned char* out, capi_trace* trace);

/* Asks a song and a sound played through a pull player what they hold and
 * where they are, seeks, mutes and drains the events, with failing calls
 * among them. */
void reference_song(const capi_files* files, capi_trace* trace);

/* The library's free functions, through the C++ interface. */
const char* reference_error_msg(int code);
const char* reference_build_time_stamp(void);

#ifdef __cplusplus
}
#endif

#endif
