/* The C interface, used from C: every call gives the code, the lines and the
 * bytes that the same call gives through the C++ interface. */

#include <jx/jx_c.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "capi_reference.h"

/* Tallies that CHECK updates and main reads at the end: failures decides the exit code, checks
   only goes into the summary line. */
static int failures = 0;
static int checks = 0;

/* Evaluates the condition once, counts it and reports a failure without stopping the test. Code
   after a CHECK therefore still runs when it failed and needs its own guard before using the
   checked value. The do/while (0) makes the macro one statement, so it can be the whole body of a
   loop or an if. */
#define CHECK(condition)                                                         \
    do {                                                                         \
        ++checks;                                                                \
        if (!(condition)) {                                                      \
            ++failures;                                                          \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
        }                                                                        \
    } while (0)

/* ------------------------------------------------------------------------- */
/* Inputs: a WAVE and a MOD file written in memory */

static void put16le(unsigned char* p, unsigned int v)
{
    /* The masks keep the low 16 bits and drop the rest without notice. 22050 is 0x5622 and is
       stored as 22 56. */
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}

/* Writes the low half first through put16le, so all four bytes come out in little-endian order:
   6036, which is 0x1794, becomes 94 17 00 00. */
static void put32le(unsigned char* p, unsigned long v)
{
    put16le(p, (unsigned int)(v & 0xFFFF));
    put16le(p + 2, (unsigned int)((v >> 16) & 0xFFFF));
}

/* The counterpart of put16le for the MOD file, whose 16-bit fields store the high byte first: 128
   becomes 00 80. */
static void put16be(unsigned char* p, unsigned int v)
{
    p[0] = (unsigned char)((v >> 8) & 0xFF);
    p[1] = (unsigned char)(v & 0xFF);
}

#define WAVE_FRAMES 3000
/* The 44 header bytes plus two bytes for each mono frame: 44 + 6000 = 6044. */
#define WAVE_SIZE (44 + 2 * WAVE_FRAMES)

/* Mono 16-bit PCM at 22050 Hz: a sawtooth, loud enough to clip when summed. */
static void build_wave(unsigned char* wave)
{
    int i;
    memcpy(wave, "RIFF", 4);
    /* The RIFF size leaves out the tag and the size field itself, hence 6044 - 8 = 6036. */
    put32le(wave + 4, WAVE_SIZE - 8);
    memcpy(wave + 8, "WAVEfmt ", 8);
    put32le(wave + 16, 16);
    /* Format tag 1 is uncompressed PCM; the 1 after it is the channel count. */
    put16le(wave + 20, 1);
    put16le(wave + 22, 1);
    put32le(wave + 24, 22050);
    /* Bytes per second, which has to agree with the fields around it: 22050 frames of 2 bytes
       each. The block size of 2 and the 16 bits per sample follow. */
    put32le(wave + 28, 44100);
    put16le(wave + 32, 2);
    put16le(wave + 34, 16);
    memcpy(wave + 36, "data", 4);
    put32le(wave + 40, 2 * WAVE_FRAMES);
    /* The product is cut to 16 bits and read back as signed, which makes the ramp: frame 62 gives
       32426, frame 63 gives 32949, which reads as -32587. One tooth is thus about 125 frames long. */
    for (i = 0; i < WAVE_FRAMES; ++i)
        put16le(wave + 44 + 2 * i, (unsigned int)((i * 523) & 0xFFFF));
}

#define MOD_SAMPLE_BYTES 256
/* Title 20 bytes, 31 sample records of 30, song length and restart byte, 128 orders and the 4-byte
   tag: 20 + 930 + 2 + 128 + 4 = 1084. */
#define MOD_HEADER 1084
/* 64 rows of 4 channels with 4 bytes per cell. */
#define MOD_PATTERN 1024
#define MOD_SIZE (MOD_HEADER + MOD_PATTERN + MOD_SAMPLE_BYTES)

/* Packs one note into its cell of the only pattern. The sample number is split over two bytes: its
   high nibble shares byte 0 with the top of the 12-bit period, its low nibble shares byte 2 with
   the effect. Row 0, channel 1 with sample 1, period 339 (0x153), effect 0xC and parameter 32
   lands at offset 1088 as 01 53 1C 20. Row and channel are not checked, so they must stay below 64
   and 4. */
static void mod_note(unsigned char* mod, int row, int channel, int sample, int period, int effect, int param)
{
    unsigned char* cell = mod + MOD_HEADER + (row * 4 + channel) * 4;
    cell[0] = (unsigned char)((sample & 0xF0) | ((period >> 8) & 0x0F));
    cell[1] = (unsigned char)(period & 0xFF);
    cell[2] = (unsigned char)(((sample & 0x0F) << 4) | (effect & 0x0F));
    cell[3] = (unsigned char)param;
}

/* Four channels, one pattern, one looping sample: a few notes with a volume
 * slide and a speed change, so that the song engine and the mixer both work. */
static void build_mod(unsigned char* mod)
{
    /* The first sample record comes right after the 20-byte title. Within it the name takes 22
       bytes, then follow length, finetune, volume, loop start and loop length. */
    unsigned char* sample = mod + 20;
    int i;
    /* The zeros are part of the song: the other 30 samples are empty, the order list names pattern
       0, and each cell not filled below holds no note. This must come before the other writes. */
    memset(mod, 0, MOD_SIZE);
    memcpy(mod, "c interface", 11);
    memcpy(sample, "square", 6);
    /* MOD counts sample lengths and loops in 16-bit words, so 256 bytes are written as 128. The
       loop below runs from 0 over the same 128 words, the whole sample. */
    put16be(sample + 22, MOD_SAMPLE_BYTES / 2);
    sample[25] = 64;
    put16be(sample + 26, 0);
    put16be(sample + 28, MOD_SAMPLE_BYTES / 2);
    mod[950] = 1;   /* song length */
    mod[951] = 127; /* restart byte */
    /* This tag marks a module with 31 samples and 4 channels, the layout that MOD_HEADER and
       mod_note assume. */
    memcpy(mod + 1080, "M.K.", 4);
    mod_note(mod, 0, 0, 1, 428, 0, 0);
    /* Effect 0xC sets the volume, here to 32, half of the sample's 64. Further down 0xA with 0x04
       slides the volume down and 0xF with 3 sets the speed to 3 ticks a row. */
    mod_note(mod, 0, 1, 1, 339, 0xC, 32);
    mod_note(mod, 2, 2, 1, 285, 0xA, 0x04);
    mod_note(mod, 4, 3, 1, 214, 0xF, 3);
    mod_note(mod, 6, 0, 1, 254, 0, 0);
    /* Sample bytes are signed, so 0xB0 is -80 and 0x50 is 80. The level changes every 16 bytes,
       which gives eight full cycles in 256 bytes and a loop that joins without a break. */
    for (i = 0; i < MOD_SAMPLE_BYTES; ++i)
        mod[MOD_HEADER + MOD_PATTERN + i] = (unsigned char)(((i / 16) % 2) ? 0x50 : 0xB0);
}

/* ------------------------------------------------------------------------- */
/* Host callbacks */

static void* counter_alloc(void* user, unsigned int size) { return capi_counter_alloc((capi_counter*)user, size); }
/* The user pointer is the one stored in the provider or logger record, so each of these callbacks
   must be paired with a record whose user field has the type it casts to: a capi_counter for
   memory, a capi_log for lines and errors. */
static void counter_free(void* user, void* p) { capi_counter_free((capi_counter*)user, p); }
static void log_error(void* user, int code) { capi_log_error((capi_log*)user, code); }
static void log_line(void* user, jx_log_level level, const char* text) { capi_log_line((capi_log*)user, (int)level, text); }

/* A Core over a counting provider and a capturing logger. */
static jx_core* counted_core(capi_counter* counter, capi_log* log, jx_error* result)
{
    /* These three records are locals and end with this call, while the Core lives on. The counter
       and the log are reached through the user pointers on later calls, so the caller has to keep
       them until the Core is destroyed. */
    jx_memory_provider provider;
    jx_logger logger;
    jx_core_config config;
    jx_core* core = NULL;
    provider.alloc_mem = counter_alloc;
    provider.free_mem = counter_free;
    provider.user = counter;
    logger.on_error = log_error;
    logger.on_log = log_line;
    logger.user = log;
    /* Fills the whole configuration first; the two pointers must be set after it, or the defaults
       would replace them. */
    jx_core_get_default_config(&config);
    config.memory_provider = &provider;
    config.logger = &logger;
    *result = jx_core_create(&config, &core);
    return core;
}

/* ------------------------------------------------------------------------- */
/* Scenarios */

/* The library's free functions give the C++ results, for every code and for
 * ints that are no code at all. */
static void check_library_functions(void)
{
    int code;
    /* Compares pointers, not texts: both interfaces must hand out the very same string, or NULL on
       both sides for an int without a message. */
    for (code = -16; code <= 15; ++code)
        CHECK(jx_get_error_msg(code) == reference_error_msg(code));
    /* The loop above would also pass if both sides were wrong in the same way, so one message is
       compared with a fixed text. */
    CHECK(strcmp(jx_get_error_msg(JX_ERR_NO_FREE_CHANNELS), "No more free channels to play new sound/song") == 0);
    CHECK(jx_get_error_msg(1000) == NULL);
    /* The smallest int, written as a difference because 2147483648 does not fit an int as a
       literal. */
    CHECK(jx_get_error_msg(-2147483647 - 1) == NULL);
    CHECK(jx_get_build_time_stamp() == reference_build_time_stamp());
    CHECK(jx_get_version_number() == 513);
}

/* Creation: defaults, failures of the host's provider at each of the C
 * interface's own allocations, and records the C interface refuses. */
static void check_core_creation(void)
{
    capi_counter counter;
    capi_log log;
    jx_core* core = NULL;
    /* A recognisable non-null value that is only compared. Finding it again after a refused
       creation shows that the out parameter was not written. */
    jx_core* untouched = (jx_core*)&counter;
    jx_error result;
    jx_memory_provider half;
    jx_core_config config;
    long fail_at;

    /* Without a configuration there is no host logger, so the two calls on the logger below have
       to cope with nobody listening. */
    CHECK(jx_core_create(NULL, &core) == JX_ERR_OK && core != NULL);
    CHECK(jx_core_get_error_msg(core, JX_ERR_UNKNOWN) == jx_get_error_msg(JX_ERR_UNKNOWN));
    jx_core_on_log(core, JX_LOG_INFO, "nobody listens");
    jx_core_on_error(core, JX_ERR_UNKNOWN);
    CHECK(jx_core_destroy(core) == JX_ERR_OK);

    /* The Core's block, then the bridge to the host's callbacks. */
    for (fail_at = 1; fail_at <= 2; ++fail_at) {
        memset(&counter, 0, sizeof counter);
        memset(&log, 0, sizeof log);
        /* Has to follow the memset, which would otherwise set it back to 0, meaning that no
           allocation fails. */
        counter.fail_at = fail_at;
        core = untouched;
        {
            jx_core* made = counted_core(&counter, &log, &result);
            CHECK(result == JX_ERR_OUT_OF_MEMORY);
            CHECK(made == NULL);
        }
        /* On the second pass the Core's block has already been handed out when the bridge fails,
           so equal counts mean that it was given back. */
        CHECK(counter.allocations == counter.frees);
        CHECK(log.length == 0);
    }

    memset(&counter, 0, sizeof counter);
    /* A provider that can allocate but not free. It must be refused before anything is taken from
       it, which the allocation count of 0 shows. */
    half.alloc_mem = counter_alloc;
    half.free_mem = NULL;
    half.user = &counter;
    jx_core_get_default_config(&config);
    config.memory_provider = &half;
    core = untouched;
    CHECK(jx_core_create(&config, &core) == JX_ERR_INVALID_PARAMETER);
    CHECK(core == untouched);
    CHECK(counter.allocations == 0);
}

/* A logger with only a line sink, and memory from the Core through the
 * host's provider. */
static void check_partial_logger_and_core_memory(void)
{
    capi_counter counter;
    capi_log log;
    jx_memory_provider provider;
    jx_logger logger;
    jx_core_config config;
    jx_core* core = NULL;
    void* block;
    memset(&counter, 0, sizeof counter);
    memset(&log, 0, sizeof log);
    provider.alloc_mem = counter_alloc;
    provider.free_mem = counter_free;
    provider.user = &counter;
    logger.on_error = NULL;
    logger.on_log = log_line;
    logger.user = &log;
    config.memory_provider = &provider;
    config.logger = &logger;
    CHECK(jx_core_create(&config, &core) == JX_ERR_OK);
    block = jx_core_alloc_mem(core, 100, __FILE__, __LINE__);
    /* Two blocks were taken at creation, the Core's and the bridge; this one is the third. */
    CHECK(block != NULL && counter.allocations == 3);
    jx_core_free_mem(core, block, NULL, 0);
    /* There is no error sink, so this code must be dropped: the text compared at the end holds the
       line alone, with its own newline kept before the closing bar. */
    jx_core_on_error(core, JX_ERR_FILE_IO);
    jx_core_on_log(core, JX_LOG_ERROR, "one line\n");
    CHECK(jx_core_destroy(core) == JX_ERR_OK);
    CHECK(counter.allocations == 3 && counter.frees == 3);
    CHECK(strcmp(log.text, "[1]one line\n|") == 0);
}

/* The C side of reference_control, step for step. */
static void control(const capi_files* files, int driver, capi_trace* trace)
{
    capi_counter counter = {0, 0, 0};
    jx_error result;
    jx_core* core = NULL;
    jx_player_config config;
    jx_player* player = NULL;
    jx_sound* sound = NULL;
    jx_module* module = NULL;
    int frequency = 0, volume = 0, pan = 0, priority = 0, valid = 0;
    unsigned int handle = 0, music = 0;
    char long_line[300];
    {
        /* The results take slots of the trace in call order, and the checks pick some by number:
           slot 0 is the Core, 1 the refused player, 2 the real one. A step added here must also be
           added to reference_control, and one placed early shifts those numbers. */
        jx_core* made = counted_core(&counter, &trace->log, &result);
        capi_trace_code(trace, result);
        core = made;
    }

    memset(&config, 0, sizeof config);
    /* This value is meant to be refused; the check looks for its "Invalid output driver specified"
       line. The configuration is then reused with the real driver. */
    config.output_driver = 1;
    capi_trace_code(trace, jx_player_create(core, &config, &player));
    config.output_driver = driver;
    config.frequency = 22050;
    capi_trace_code(trace, jx_player_create(core, &config, &player));

    capi_trace_code(trace, jx_player_load_sound_memory(player, files->garbage, files->garbage_size, &sound));
    capi_trace_code(trace, jx_player_load_sound_file(player, "/nonexistent/jx/none.wav", &sound));
    capi_trace_code(trace, jx_player_load_module_memory(player, files->garbage, files->garbage_size, &module));
    capi_trace_code(trace, jx_player_load_sound_memory(player, files->wave, files->wave_size, &sound));
    capi_trace_code(trace, jx_sound_set_defaults(sound, 8000, 300, 10, 10));
    /* The loop end of 1048576 lies far beyond the 3000 frames of the sound. The outcome is
       recorded whatever it is, since it only has to equal the C++ one. */
    capi_trace_code(trace, jx_sound_set_loop(sound, JX_LOOP_FORWARD, 10, 1 << 20));
    capi_trace_code(trace, jx_sound_get_defaults(sound, &frequency, &volume, &pan, &priority));
    capi_trace_code(trace, frequency);
    capi_trace_code(trace, volume);

    /* The sound starts paused, so the settings below are made before it is heard. */
    capi_trace_code(trace, jx_player_play_sound(player, sound, 1, &handle));
    capi_trace_code(trace, (int)handle);
    capi_trace_code(trace, jx_player_set_volume(player, handle, 77));
    capi_trace_code(trace, jx_player_set_pan(player, handle, 30));
    capi_trace_code(trace, jx_player_set_frequency(player, handle, 11025));
    capi_trace_code(trace, jx_player_get_pan(player, handle, &pan));
    capi_trace_code(trace, pan);
    /* Flipping one bit gives a handle other than the one just returned. The call is there for the
       code it yields, and the real handle is kept for the next steps. */
    capi_trace_code(trace, jx_player_stop(player, handle ^ (1u << 10)));
    capi_trace_code(trace, jx_player_is_valid_handle(player, handle, NULL));
    capi_trace_code(trace, jx_player_is_valid_handle(player, handle, &valid));
    capi_trace_code(trace, valid);
    /* This scenario also runs with the pull driver, and then one frame really is written. The 300
       bytes of long_line have ample room for it, and its text is only built later. */
    capi_trace_code(trace, jx_player_render(player, long_line, 1)); /* not a pull player */
    /* The extra bit makes the options 0x5, the value expected in the logged line. The call after
       it combines two known options. */
    capi_trace_code(trace, jx_player_set_load_options(player, JX_LOAD_IT_COMPRESSED_SAMPLES | 0x4));
    capi_trace_code(trace, jx_player_set_load_options(player, JX_LOAD_IT_COMPRESSED_SAMPLES |
                                                                  JX_LOAD_IT_DISABLED_CHANNELS));

    capi_trace_code(trace, jx_player_load_module_memory(player, files->mod, files->mod_size, &module));
    capi_trace_code(trace, jx_module_set_defaults(module, 100, 50));
    capi_trace_code(trace, jx_module_get_defaults(module, &volume, &priority));
    /* Two values share one of the CAPI_MAX_CODES slots: volume 100 and priority 50 are recorded as
       50100. */
    capi_trace_code(trace, volume + 1000 * priority);
    capi_trace_code(trace, jx_player_play_module(player, module, 1, 1, &music));
    capi_trace_code(trace, (int)music);
    capi_trace_code(trace, jx_player_stop_copies(player, sound));
    capi_trace_code(trace, jx_player_resume(player, handle));
    capi_trace_code(trace, jx_player_stop_all(player));

    /* Resources go first, then the player, then the Core, so that each is released while its owner
       still exists. */
    capi_trace_code(trace, jx_player_free_module_resource(player, module));
    capi_trace_code(trace, jx_player_free_sound_resource(player, sound));
    capi_trace_code(trace, jx_player_destroy(player));

    memset(long_line, 'x', sizeof long_line - 1);
    /* Copies seven characters without their terminator, so the x's go on behind them. The percent
       signs show that the text is passed on as data and not used as a format; with 299 characters
       it is also longer than the logger passes on. */
    memcpy(long_line, "50%s %d", 7);
    long_line[sizeof long_line - 1] = '\0';
    jx_core_on_log(core, JX_LOG_WARNING, long_line);
    jx_core_on_error(core, JX_ERR_FILE_IO);
    capi_trace_code(trace, jx_core_destroy(core));
    /* Read after the Core is gone, so that its own blocks count too. This must stay the last code:
       the check takes the final slot and expects 1. */
    capi_trace_code(trace, counter.allocations == counter.frees);
}

/* The C side of reference_render, step for step. */
static void render(const capi_files* files, const capi_output* output, unsigned char* out, capi_trace* trace)
{
    capi_counter counter = {0, 0, 0};
    jx_error result;
    jx_core* core = NULL;
    jx_player_config config;
    jx_player* player = NULL;
    jx_sound* sound = NULL;
    jx_module* module = NULL;
    int frequency = 0, channels = 0, bits = 0, frame_bytes, playing = 0;
    unsigned int handle = 0, music = 0;
    {
        jx_core* made = counted_core(&counter, &trace->log, &result);
        capi_trace_code(trace, result);
        core = made;
    }

    memset(&config, 0, sizeof config);
    config.output_driver = JX_DRIVER_PULL;
    /* Fields left at 0 ask for the player's defaults, which is what the all-zero output format
       relies on. */
    config.frequency = output->frequency;
    config.bits = output->bits;
    config.channels = output->channels;
    config.interpolation = output->interpolation;
    capi_trace_code(trace, jx_player_create(core, &config, &player));
    /* The format is asked back because the requested one may be zeros. Channels and bits go into
       slots 4 and 5, where check_render_matches_cpp reads them. */
    capi_trace_code(trace, jx_player_get_output_format(player, &frequency, &channels, &bits));
    capi_trace_code(trace, frequency);
    capi_trace_code(trace, channels);
    capi_trace_code(trace, bits);
    /* The size of one frame as the player really renders it: 2 channels of 16 bits are 4 bytes, 1
       channel of 8 bits is 1 byte. */
    frame_bytes = channels * bits / 8;

    capi_trace_code(trace, jx_player_load_sound_memory(player, files->wave, files->wave_size, &sound));
    capi_trace_code(trace, jx_player_load_module_memory(player, files->mod, files->mod_size, &module));
    /* The loop keeps the sound going. Played at 30000 Hz into a 22050 Hz output it uses about 1.36
       source frames per output frame, so the 6700 frames of the next two audible stretches need
       about 9100, three times what the file holds. */
    capi_trace_code(trace, jx_sound_set_loop(sound, JX_LOOP_PINGPONG, 100, -1));

    capi_trace_code(trace, jx_player_play_sound(player, sound, 1, &handle));
    capi_trace_code(trace, jx_player_set_volume(player, handle, 200));
    capi_trace_code(trace, jx_player_set_pan(player, handle, 60));
    capi_trace_code(trace, jx_player_set_frequency(player, handle, 30000));
    capi_trace_code(trace, jx_player_render(player, out, CAPI_RENDER_PAUSED));
    /* Moves on past each stretch, even a silent one, so that each begins at a fixed offset that
       the checks can compute. */
    out += CAPI_RENDER_PAUSED * frame_bytes;
    capi_trace_code(trace, jx_player_resume(player, handle));
    capi_trace_code(trace, jx_player_render(player, out, CAPI_RENDER_SOUND));
    out += CAPI_RENDER_SOUND * frame_bytes;

    capi_trace_code(trace, jx_player_play_module(player, module, 0, 0, &music));
    capi_trace_code(trace, jx_player_set_master_volume(player, 200));
    capi_trace_code(trace, jx_player_render(player, out, CAPI_RENDER_BOTH));
    out += CAPI_RENDER_BOTH * frame_bytes;
    capi_trace_code(trace, jx_player_set_sfx_master_volume(player, 100));
    capi_trace_code(trace, jx_player_pause(player, music));
    capi_trace_code(trace, jx_player_set_interpolation(player, JX_INTERPOLATION_NONE));
    /* Only the module is paused here. The sound goes on, now with its own master volume and
       without interpolation. */
    capi_trace_code(trace, jx_player_render(player, out, CAPI_RENDER_MODULE_PAUSED));
    out += CAPI_RENDER_MODULE_PAUSED * frame_bytes;
    capi_trace_code(trace, jx_player_resume(player, music));
    /* With the sound stopped, the last stretch holds the module alone. */
    capi_trace_code(trace, jx_player_stop(player, handle));
    capi_trace_code(trace, jx_player_render(player, out, CAPI_RENDER_MODULE));
    capi_trace_code(trace, jx_player_get_num_playing_inputs(player, &playing));
    capi_trace_code(trace, playing);
    /* A missing buffer, asked for one frame; only the returned code matters. */
    capi_trace_code(trace, jx_player_render(player, NULL, 1));

    capi_trace_code(trace, jx_player_free_module_resource(player, module));
    capi_trace_code(trace, jx_player_free_sound_resource(player, sound));
    capi_trace_code(trace, jx_player_destroy(player));
    capi_trace_code(trace, jx_core_destroy(core));
    capi_trace_code(trace, counter.allocations == counter.frees);
}

/* The C side of reference_song, step for step. */
static void song(const capi_files* files, capi_trace* trace)
{
    capi_counter counter = {0, 0, 0};
    jx_error result;
    jx_core* core = NULL;
    jx_player_config config;
    jx_player* player = NULL;
    jx_sound* sound = NULL;
    jx_module* module = NULL;
    int value = 0, order = 0, pattern = 0, row = 0, type = 0, muted = 0;
    const char* text = NULL;
    unsigned int handle = 0, music = 0, from = 0, lost = 0;
    /* Holds 4410 frames at the default 4 bytes each, a tenth of a second at 44100 Hz. Both renders
       write to it and its bytes are not compared, since this scenario is about codes and values. */
    static unsigned char out[4410 * 4];
    {
        jx_core* made = counted_core(&counter, &trace->log, &result);
        capi_trace_code(trace, result);
        core = made;
    }
    memset(&config, 0, sizeof config);
    config.output_driver = JX_DRIVER_PULL;
    capi_trace_code(trace, jx_player_create(core, &config, &player));
    capi_trace_code(trace, jx_player_load_sound_memory(player, files->wave, files->wave_size, &sound));
    capi_trace_code(trace, jx_player_load_module_memory(player, files->mod, files->mod_size, &module));

    /* The length lands in slot 5 and the format in slot 7, which check_song_matches_cpp reads by
       number. */
    capi_trace_code(trace, jx_sound_get_length(sound, &value));
    capi_trace_code(trace, value);
    capi_trace_code(trace, jx_module_get_format(module, &value));
    capi_trace_code(trace, value);
    capi_trace_code(trace, jx_module_get_title(module, &text));
    /* Records the first character of the title and not the pointer, which would differ between the
       two runs. */
    capi_trace_code(trace, text[0]);
    capi_trace_code(trace, jx_module_get_num_channels_used(module, &value));
    capi_trace_code(trace, value);
    /* The first three of these four counts are overwritten before being recorded, so only their
       return codes are compared; the sample count is compared by value. */
    capi_trace_code(trace, jx_module_get_num_orders(module, &value));
    capi_trace_code(trace, jx_module_get_num_patterns(module, &value));
    capi_trace_code(trace, jx_module_get_num_instruments(module, &value));
    capi_trace_code(trace, jx_module_get_num_samples(module, &value));
    capi_trace_code(trace, value);
    capi_trace_code(trace, jx_module_get_sample_name(module, 0, &text));
    capi_trace_code(trace, jx_module_get_instrument_name(module, 0, &text));
    capi_trace_code(trace, jx_module_get_length(module, &value));
    capi_trace_code(trace, value);

    capi_trace_code(trace, jx_player_play_sound(player, sound, 0, &handle));
    capi_trace_code(trace, jx_player_play_module(player, module, 0, 1, &music));
    capi_trace_code(trace, jx_player_set_event_mask(player, music, JX_EVENT_MASK_ROW));
    capi_trace_code(trace, jx_player_set_event_mask(player, music, 8));
    /* The flag is 7 and not 1, so the value read back shows how a nonzero flag is reported. */
    capi_trace_code(trace, jx_player_set_channel_mute(player, music, 1, 7));
    capi_trace_code(trace, jx_player_get_channel_mute(player, music, 1, &muted));
    capi_trace_code(trace, muted);
    /* The module has four channels, so channel 9 does not exist. */
    capi_trace_code(trace, jx_player_set_channel_mute(player, music, 9, 1));
    capi_trace_code(trace, jx_player_render(player, out, 4410));
    capi_trace_code(trace, jx_player_get_song_position(player, music, &order, &pattern, &row));
    /* Packs the position into one slot: order 1, pattern 2, row 3 would be 10203. A row stays
       below 64 and so never runs into the pattern's digits. */
    capi_trace_code(trace, order * 10000 + pattern * 100 + row);
    /* A sound's handle where a song is expected; further down the song's handle is used to ask for
       a sound position. Only the codes of these two calls are recorded. */
    capi_trace_code(trace, jx_player_get_song_position(player, handle, &order, &pattern, &row));
    capi_trace_code(trace, jx_player_get_play_time(player, music, &value));
    capi_trace_code(trace, value);
    capi_trace_code(trace, jx_player_get_sound_position(player, handle, &value));
    capi_trace_code(trace, value);
    capi_trace_code(trace, jx_player_get_sound_position(player, music, &value));
    capi_trace_code(trace, jx_player_seek_order(player, music, 0, 40));
    /* The song has a single order, number 0, so this seek points past its end. */
    capi_trace_code(trace, jx_player_seek_order(player, music, 1, 0));
    capi_trace_code(trace, jx_player_seek_time(player, music, 300));
    capi_trace_code(trace, jx_player_seek_time(player, handle ^ (1u << 10), 300));
    capi_trace_code(trace, jx_player_render(player, out, 4410));
    capi_trace_code(trace, jx_player_poll_event(player, &type, &from, &order, &row));
    capi_trace_code(trace, type * 1000 + row);
    /* Asks for the type alone, and the next call for nothing, so that each out parameter is also
       tried as NULL. */
    capi_trace_code(trace, jx_player_poll_event(player, &type, NULL, NULL, NULL));
    capi_trace_code(trace, type);
    capi_trace_code(trace, jx_player_poll_event(player, NULL, NULL, NULL, NULL));
    capi_trace_code(trace, jx_player_get_lost_events(player, &lost));
    capi_trace_code(trace, (int)lost);

    capi_trace_code(trace, jx_player_free_module_resource(player, module));
    capi_trace_code(trace, jx_player_free_sound_resource(player, sound));
    capi_trace_code(trace, jx_player_destroy(player));
    capi_trace_code(trace, jx_core_destroy(core));
    capi_trace_code(trace, counter.allocations == counter.frees);
}

static void check_same_trace(const capi_trace* c, const capi_trace* cpp)
{
    int i;
    CHECK(c->count == cpp->count && c->count <= CAPI_MAX_CODES);
    /* Bounded by both counts and by the array, because a failed CHECK on the counts does not stop
       the loop from running. */
    for (i = 0; i < c->count && i < cpp->count && i < CAPI_MAX_CODES; ++i) {
        /* The CHECK sits inside the comparison so that the step number and both values are printed
           first; matching steps do not add to the tally. */
        if (c->codes[i] != cpp->codes[i]) {
            fprintf(stderr, "step %d: C gives %d, C++ %d\n", i, c->codes[i], cpp->codes[i]);
            CHECK(c->codes[i] == cpp->codes[i]);
        }
    }
    /* A log that ran full is cut short, and two cut logs could compare equal although they differ
       further on. */
    CHECK(!c->log.overflowed && !cpp->log.overflowed);
    if (strcmp(c->log.text, cpp->log.text) != 0) {
        fprintf(stderr, "C log:\n%s\nC++ log:\n%s\n", c->log.text, cpp->log.text);
        CHECK(strcmp(c->log.text, cpp->log.text) == 0);
    }
}

/* Failing and succeeding control calls give the C++ codes and lines. */
static void check_control_matches_cpp(const capi_files* files, int driver)
{
    /* Static because each trace holds more than 16 KB of text. The contents survive from one call
       to the next, so both are cleared before use. */
    static capi_trace c, cpp;
    memset(&c, 0, sizeof c);
    memset(&cpp, 0, sizeof cpp);
    control(files, driver, &c);
    reference_control(files, driver, &cpp);
    check_same_trace(&c, &cpp);
    CHECK(c.codes[2] == JX_ERR_OK);                       /* the player was made */
    CHECK(c.codes[c.count - 1] == 1);                     /* every block came back */
    CHECK(strstr(c.log.text, "[1]Invalid output driver specified|") != NULL);
    CHECK(strstr(c.log.text, "[1]Invalid load options specified: 0x5\n|") != NULL);
    {
        /* The host's text reaches the logger as it is, cut to 255 characters. */
        const char* line = strstr(c.log.text, "[2]50%s %dxxx");
        /* Three characters of "[2]" and 255 of text stand before the first bar, which puts it at
           offset 258. */
        CHECK(line != NULL && strchr(line, '|') - line == 3 + 255);
        /* The error code must follow the line directly, as the two were reported in that order. */
        CHECK(line != NULL && strncmp(strchr(line, '|'), "|<-7>|", 6) == 0);
    }
}

/* Whether any byte of the stretch differs from the format's silence. */
static int sounds(const unsigned char* bytes, size_t size, int bits)
{
    size_t i;
    for (i = 0; i < size; ++i) {
        /* 16-bit samples are signed and rest at 0; 8-bit samples are unsigned and rest at 0x80. */
        if (bytes[i] != (bits == 16 ? 0x00 : 0x80))
            return 1;
    }
    return 0;
}

/* A sound and a module played through the pull driver give the bytes of the
 * C++ interface, in each output format. */
static void check_render_matches_cpp(const capi_files* files)
{
    static const capi_output outputs[] = {
        {22050, 16, 2, JX_INTERPOLATION_LINEAR},
        {11025, 8, 1, JX_INTERPOLATION_NONE},
        {0, 0, 0, 0}, /* the defaults: 44100 Hz, 16-bit stereo */
    };
    /* Sized for the widest format, 4 bytes a frame: 11700 frames make 46800 bytes. */
    static unsigned char c_bytes[CAPI_RENDER_FRAMES * 4], cpp_bytes[CAPI_RENDER_FRAMES * 4];
    static capi_trace c, cpp;
    size_t i;
    for (i = 0; i < sizeof outputs / sizeof outputs[0]; ++i) {
        size_t frame_bytes;
        memset(&c, 0, sizeof c);
        memset(&cpp, 0, sizeof cpp);
        /* The two buffers get different fillings, so a byte that neither side writes makes the
           comparison below fail. */
        memset(c_bytes, 0x55, sizeof c_bytes);
        memset(cpp_bytes, 0xAA, sizeof cpp_bytes);
        render(files, &outputs[i], c_bytes, &c);
        reference_render(files, &outputs[i], cpp_bytes, &cpp);
        check_same_trace(&c, &cpp);
        frame_bytes = (size_t)(c.codes[4] * c.codes[5] / 8); /* channels, bits */
        CHECK(frame_bytes > 0 && frame_bytes <= 4);
        /* The CHECK before it does not stop the test. A frame size of 0 or above 4 would make the
           comparisons meaningless or run past the buffers. */
        if (frame_bytes == 0 || frame_bytes > 4)
            continue;
        CHECK(memcmp(c_bytes, cpp_bytes, CAPI_RENDER_FRAMES * frame_bytes) == 0);
        /* Silence while the sound waits paused, sound once it plays. */
        CHECK(!sounds(c_bytes, CAPI_RENDER_PAUSED * frame_bytes, c.codes[5]));
        CHECK(sounds(c_bytes + CAPI_RENDER_PAUSED * frame_bytes, CAPI_RENDER_SOUND * frame_bytes, c.codes[5]));
        /* The last stretch begins at frame 11700 - 4000 = 7700, where only the module still plays. */
        CHECK(sounds(c_bytes + (CAPI_RENDER_FRAMES - CAPI_RENDER_MODULE) * frame_bytes,
                     CAPI_RENDER_MODULE * frame_bytes, c.codes[5]));
    }
}

/* The song operations give the C++ codes, values and lines. */
static void check_song_matches_cpp(const capi_files* files)
{
    static capi_trace c, cpp;
    memset(&c, 0, sizeof c);
    memset(&cpp, 0, sizeof cpp);
    song(files, &c);
    reference_song(files, &cpp);
    check_same_trace(&c, &cpp);
    CHECK(c.codes[5] == WAVE_FRAMES);         /* the sound's length */
    CHECK(c.codes[7] == JX_MODULE_FORMAT_MOD);
    CHECK(c.codes[c.count - 1] == 1);          /* every block came back */
    CHECK(strstr(c.log.text, "jx::audio::SoundOutput::SetEventMask") != NULL);
}

int main(void)
{
    /* Both sides of a comparison get these same buffers. The load lines contain their addresses,
       so separate copies would make the logs differ. */
    static unsigned char wave[WAVE_SIZE];
    static unsigned char mod[MOD_SIZE];
    static const char garbage[] = "neither a sound nor a song";
    capi_files files;
    files.garbage = garbage;
    /* Includes the terminating zero: 26 characters give 27 bytes. */
    files.garbage_size = sizeof garbage;
    build_wave(wave);
    build_mod(mod);
    files.wave = wave;
    files.wave_size = WAVE_SIZE;
    files.mod = mod;
    files.mod_size = MOD_SIZE;

    check_library_functions();
    check_core_creation();
    check_partial_logger_and_core_memory();
    check_control_matches_cpp(&files, JX_DRIVER_WAVEOUT);
    check_control_matches_cpp(&files, JX_DRIVER_PULL);
    check_render_matches_cpp(&files);
    check_song_matches_cpp(&files);

    /* A nonzero exit code tells the caller of the test that at least one check failed. */
    if (failures != 0) {
        printf("capi_test: %d of %d checks failed\n", failures, checks);
        return 1;
    }
    printf("capi_test: all %d checks passed\n", checks);
    return 0;
}
