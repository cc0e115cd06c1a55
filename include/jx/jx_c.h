#ifndef JX_JX_C_H
#define JX_JX_C_H

/*
 * The C interface of jx, for hosts written in C and for language bindings.
 * Every function forwards to the operation of the C++ interface of the same
 * name (jx_player_set_volume is AudioPlayer::SetVolume): it returns the same
 * code and reports the same lines to the logger. Objects are opaque; a handle
 * to a player, sound or module is valid from the call that made it until the
 * call that destroys or frees it, and none of them may be null.
 *
 * Plain C99; usable from C++ as well.
 */

#include <jx/export.h>

#ifdef __cplusplus
#define JX_C_NOEXCEPT noexcept
extern "C" {
#else
#define JX_C_NOEXCEPT
#endif

/* Every operation returns one of these; failures are negative. */
typedef enum jx_error {
    JX_ERR_OK = 0,
    JX_ERR_OUT_OF_MEMORY = -1,
    JX_ERR_INVALID_PARAMETER = -2,
    JX_ERR_NOT_AVAILABLE = -3,
    JX_ERR_CANT_EXECUTE = -4,
    JX_ERR_CANT_OPEN_FILE = -5,
    JX_ERR_CANT_CLOSE_FILE = -6,
    JX_ERR_FILE_IO = -7,
    JX_ERR_INVALID_FILE_FORMAT = -8,
    JX_ERR_INVALID_DATA = -9,
    JX_ERR_OS_API = -10,
    JX_ERR_INVALID_HANDLE = -11,
    JX_ERR_NO_FREE_CHANNELS = -12,
    JX_ERR_UNKNOWN = -13
} jx_error;

typedef enum jx_log_level {
    JX_LOG_ERROR = 1,
    JX_LOG_WARNING = 2,
    JX_LOG_INFO = 3
} jx_log_level;

/* Loop modes of jx_sound_set_loop. */
typedef enum jx_loop_mode {
    JX_LOOP_NONE = 0,
    JX_LOOP_FORWARD = 1,
    JX_LOOP_PINGPONG = 2
} jx_loop_mode;

typedef enum jx_interpolation {
    JX_INTERPOLATION_NONE = 1,
    JX_INTERPOLATION_LINEAR = 2
} jx_interpolation;

/* Output drivers. JX_DRIVER_WAVEOUT plays through the sound device from a
 * worker thread of the player's own; JX_DRIVER_PULL opens no device and
 * starts no thread: the host takes the output with jx_player_render. */
enum {
    JX_DRIVER_WAVEOUT = 3,
    JX_DRIVER_PULL = 4
};

/* Load options of jx_player_set_load_options, a bit set. */
enum {
    JX_LOAD_IT_COMPRESSED_SAMPLES = 0x1,
    JX_LOAD_IT_DISABLED_CHANNELS = 0x2,
    JX_LOAD_XM_MODULES = 0x4,
    JX_LOAD_S3M_MODULES = 0x8,
    JX_LOAD_DECODED_SOUNDS = 0x10
};

/* What a module holds: jx_module_get_format. */
enum {
    JX_MODULE_FORMAT_MOD = 1,
    JX_MODULE_FORMAT_IT = 2,
    JX_MODULE_FORMAT_XM = 3,
    JX_MODULE_FORMAT_S3M = 4,
    JX_MODULE_FORMAT_STREAM = 5
};

/* jx_module_get_length: a song that has not ended after JX_LENGTH_LIMIT_MS. */
enum {
    JX_LENGTH_ENDLESS = -1,
    JX_LENGTH_LIMIT_MS = 3600000
};

/* Events of jx_player_poll_event and the opt-ins of jx_player_set_event_mask;
 * the rules are those of AudioPlayer's events. */
typedef enum jx_event_type {
    JX_EVENT_NONE = 0,
    JX_EVENT_ENDED = 1,
    JX_EVENT_LOOPED = 2,
    JX_EVENT_ORDER = 3,
    JX_EVENT_ROW = 4
} jx_event_type;

enum {
    JX_EVENT_MASK_ORDER = 0x1,
    JX_EVENT_MASK_ROW = 0x2,
    JX_EVENT_QUEUE_CAPACITY = 1024
};

typedef struct jx_core jx_core;
typedef struct jx_player jx_player;
typedef struct jx_sound jx_sound;
typedef struct jx_module jx_module;

/* Host allocator. Both functions are required. Called from the host's
 * threads and from the player's output worker, possibly at once. */
typedef struct jx_memory_provider {
    /* A block of at least size bytes, or NULL. */
    void* (*alloc_mem)(void* user, unsigned int size);
    void (*free_mem)(void* user, void* p);
    void* user;
} jx_memory_provider;

/* Host log sink and error hook; either function may be NULL to ignore it.
 * Called from the host's threads and from the player's output worker. */
typedef struct jx_logger {
    /* Once for every reported failure, with its negative code. */
    void (*on_error)(void* user, int code);
    /* One formatted line; text is only valid during the call. */
    void (*on_log)(void* user, jx_log_level level, const char* text);
    void* user;
} jx_logger;

/* The functions and user pointers are copied by jx_core_create: the records
 * themselves need not outlive the call, but what their user pointers refer
 * to must outlive the core. */
typedef struct jx_core_config {
    const jx_memory_provider* memory_provider; /* NULL: malloc and free */
    const jx_logger* logger;                   /* NULL: nothing is logged */
} jx_core_config;

/* A zero field asks for the default of jx_player_get_default_config. */
typedef struct jx_player_config {
    int output_driver;  /* JX_DRIVER_WAVEOUT or JX_DRIVER_PULL */
    int buffer_length;  /* milliseconds of output buffering */
    int frequency;      /* output rate in Hz, 4000..96000 */
    int bits;           /* 16, or any other value for 8-bit output */
    int channels;       /* 2, or any other value for mono */
    int num_slots;      /* voice slots, 1..1024 */
    int interpolation;  /* JX_INTERPOLATION_NONE or JX_INTERPOLATION_LINEAR */
} jx_player_config;

/* Library */

/* NULL for JX_ERR_OK and for any value that is not a code. */
JX_API const char* jx_get_error_msg(int code) JX_C_NOEXCEPT;
/* "Mmm dd yyyy hh:mm:ss" of the build. */
JX_API const char* jx_get_build_time_stamp(void) JX_C_NOEXCEPT;
JX_API int jx_get_version_number(void) JX_C_NOEXCEPT;
/* Milliseconds of a steady clock, despite the name. */
JX_API long jx_get_microseconds(void) JX_C_NOEXCEPT;

/* Core: the library context. Create it first, destroy it last. */

/* Fills config with no provider and no logger. */
JX_API void jx_core_get_default_config(jx_core_config* config) JX_C_NOEXCEPT;
/* config may be NULL; *core is written only on success. A provider
 * without both of its functions is JX_ERR_INVALID_PARAMETER. */
JX_API jx_error jx_core_create(const jx_core_config* config, jx_core** core) JX_C_NOEXCEPT;
/* Destroys a core that jx_core_create made, and nothing else. */
JX_API jx_error jx_core_destroy(jx_core* core) JX_C_NOEXCEPT;
/* file and line name the calling source line; they may be NULL and 0. */
JX_API void* jx_core_alloc_mem(jx_core* core, unsigned int size, const char* file, int line) JX_C_NOEXCEPT;
JX_API void jx_core_free_mem(jx_core* core, void* p, const char* file, int line) JX_C_NOEXCEPT;
JX_API void jx_core_on_error(jx_core* core, int code) JX_C_NOEXCEPT;
JX_API const char* jx_core_get_error_msg(jx_core* core, int code) JX_C_NOEXCEPT;
/* Hands text to the logger as one line, cut to 255 characters. */
JX_API void jx_core_on_log(jx_core* core, jx_log_level level, const char* text) JX_C_NOEXCEPT;

/* Player */

JX_API jx_error jx_player_get_default_config(jx_player_config* config) JX_C_NOEXCEPT;
/* config may be NULL; *player is written only on success. */
JX_API jx_error jx_player_create(jx_core* core, const jx_player_config* config, jx_player** player) JX_C_NOEXCEPT;
JX_API jx_error jx_player_destroy(jx_player* player) JX_C_NOEXCEPT;
JX_API jx_error jx_player_release_finished_slots(jx_player* player) JX_C_NOEXCEPT;
JX_API jx_error jx_player_load_module_memory(jx_player* player, const void* data, int size,
                                             jx_module** module) JX_C_NOEXCEPT;
JX_API jx_error jx_player_load_module_file(jx_player* player, const char* file_name,
                                           jx_module** module) JX_C_NOEXCEPT;
JX_API jx_error jx_player_load_sound_memory(jx_player* player, const void* data, int size,
                                            jx_sound** sound) JX_C_NOEXCEPT;
JX_API jx_error jx_player_load_sound_file(jx_player* player, const char* file_name,
                                          jx_sound** sound) JX_C_NOEXCEPT;
JX_API jx_error jx_player_free_module_resource(jx_player* player, jx_module* module) JX_C_NOEXCEPT;
JX_API jx_error jx_player_free_sound_resource(jx_player* player, jx_sound* sound) JX_C_NOEXCEPT;
JX_API jx_error jx_player_set_interpolation(jx_player* player, int mode) JX_C_NOEXCEPT;
JX_API jx_error jx_player_get_interpolation(jx_player* player, int* mode) JX_C_NOEXCEPT;
/* Each pointer may be NULL. */
JX_API jx_error jx_player_get_output_format(jx_player* player, int* frequency, int* channels,
                                            int* bits) JX_C_NOEXCEPT;
JX_API jx_error jx_player_get_num_slots(jx_player* player, int* count) JX_C_NOEXCEPT;
JX_API jx_error jx_player_get_num_playing_inputs(jx_player* player, int* count) JX_C_NOEXCEPT;
JX_API jx_error jx_player_pause_output(jx_player* player, int reserved) JX_C_NOEXCEPT;
JX_API jx_error jx_player_resume_output(jx_player* player) JX_C_NOEXCEPT;
/* paused and loop: zero for false, anything else for true. */
JX_API jx_error jx_player_play_module(jx_player* player, jx_module* module, int paused, int loop,
                                      unsigned int* handle) JX_C_NOEXCEPT;
JX_API jx_error jx_player_play_sound(jx_player* player, jx_sound* sound, int paused,
                                     unsigned int* handle) JX_C_NOEXCEPT;
/* *valid receives 1 or 0. */
JX_API jx_error jx_player_is_valid_handle(jx_player* player, unsigned int handle, int* valid) JX_C_NOEXCEPT;
JX_API jx_error jx_player_stop_copies(jx_player* player, jx_sound* sound) JX_C_NOEXCEPT;
JX_API jx_error jx_player_stop(jx_player* player, unsigned int handle) JX_C_NOEXCEPT;
JX_API jx_error jx_player_stop_all(jx_player* player) JX_C_NOEXCEPT;
JX_API jx_error jx_player_set_volume(jx_player* player, unsigned int handle, unsigned char volume) JX_C_NOEXCEPT;
JX_API jx_error jx_player_get_volume(jx_player* player, unsigned int handle, int* volume) JX_C_NOEXCEPT;
JX_API jx_error jx_player_set_frequency(jx_player* player, unsigned int handle, int frequency) JX_C_NOEXCEPT;
JX_API jx_error jx_player_get_frequency(jx_player* player, unsigned int handle, int* frequency) JX_C_NOEXCEPT;
JX_API jx_error jx_player_set_pan(jx_player* player, unsigned int handle, unsigned char pan) JX_C_NOEXCEPT;
JX_API jx_error jx_player_get_pan(jx_player* player, unsigned int handle, int* pan) JX_C_NOEXCEPT;
JX_API jx_error jx_player_pause(jx_player* player, unsigned int handle) JX_C_NOEXCEPT;
JX_API jx_error jx_player_resume(jx_player* player, unsigned int handle) JX_C_NOEXCEPT;
JX_API jx_error jx_player_set_sfx_master_volume(jx_player* player, int volume) JX_C_NOEXCEPT;
JX_API jx_error jx_player_get_sfx_master_volume(jx_player* player, int* volume) JX_C_NOEXCEPT;
JX_API jx_error jx_player_set_master_volume(jx_player* player, int volume) JX_C_NOEXCEPT;
JX_API jx_error jx_player_get_master_volume(jx_player* player, int* volume) JX_C_NOEXCEPT;
/* JX_DRIVER_PULL only: fills buffer with the next frames frames in the
 * format of jx_player_get_output_format. */
JX_API jx_error jx_player_render(jx_player* player, void* buffer, int frames) JX_C_NOEXCEPT;
/* The JX_LOAD_ options for what the player loads from then on. */
JX_API jx_error jx_player_set_load_options(jx_player* player, unsigned int options) JX_C_NOEXCEPT;

/* Songs and sounds as they play: position, seeking, mutes and events. The
 * player renders on its worker thread (or in jx_player_render) and records
 * events into a fixed queue without calling the host; the host drains it
 * with jx_player_poll_event from any thread, never from inside its logger
 * or memory provider. A full queue drops and counts new events:
 * jx_player_get_lost_events hands out the count and starts it again. */

/* Each pointer may be NULL. */
JX_API jx_error jx_player_get_song_position(jx_player* player, unsigned int handle, int* order, int* pattern,
                                            int* row) JX_C_NOEXCEPT;
JX_API jx_error jx_player_get_play_time(jx_player* player, unsigned int handle, int* milliseconds) JX_C_NOEXCEPT;
JX_API jx_error jx_player_get_sound_position(jx_player* player, unsigned int handle, int* frame) JX_C_NOEXCEPT;
JX_API jx_error jx_player_seek_order(jx_player* player, unsigned int handle, int order, int row) JX_C_NOEXCEPT;
JX_API jx_error jx_player_seek_time(jx_player* player, unsigned int handle, int milliseconds) JX_C_NOEXCEPT;
/* muted: zero for false, anything else for true; *muted receives 1 or 0. */
JX_API jx_error jx_player_set_channel_mute(jx_player* player, unsigned int handle, int channel,
                                           int muted) JX_C_NOEXCEPT;
JX_API jx_error jx_player_get_channel_mute(jx_player* player, unsigned int handle, int channel,
                                           int* muted) JX_C_NOEXCEPT;
JX_API jx_error jx_player_set_event_mask(jx_player* player, unsigned int handle, unsigned int mask) JX_C_NOEXCEPT;
/* *type receives JX_EVENT_NONE when the queue is empty; every pointer but
 * type may be NULL. */
JX_API jx_error jx_player_poll_event(jx_player* player, int* type, unsigned int* handle, int* order,
                                     int* row) JX_C_NOEXCEPT;
JX_API jx_error jx_player_get_lost_events(jx_player* player, unsigned int* count) JX_C_NOEXCEPT;

/* Sound: -1 leaves a value unchanged; volume, pan and priority are 0..255. */

JX_API jx_error jx_sound_set_defaults(jx_sound* sound, int frequency, int volume, int pan,
                                      int priority) JX_C_NOEXCEPT;
/* Each pointer may be NULL. */
JX_API jx_error jx_sound_get_defaults(jx_sound* sound, int* frequency, int* volume, int* pan,
                                      int* priority) JX_C_NOEXCEPT;
JX_API jx_error jx_sound_get_format(jx_sound* sound, int* channels, int* bits) JX_C_NOEXCEPT;
/* end -1 stands for the sound's length. */
JX_API jx_error jx_sound_set_loop(jx_sound* sound, int loop_mode, int start, int end) JX_C_NOEXCEPT;
JX_API jx_error jx_sound_get_loop(jx_sound* sound, int* loop_mode, int* start, int* end) JX_C_NOEXCEPT;
JX_API jx_error jx_sound_get_length(jx_sound* sound, int* frames) JX_C_NOEXCEPT;

/* Module: -1 leaves a value unchanged. */

JX_API jx_error jx_module_set_defaults(jx_module* module, int volume, int priority) JX_C_NOEXCEPT;
JX_API jx_error jx_module_get_defaults(jx_module* module, int* volume, int* priority) JX_C_NOEXCEPT;

/* What a module holds. Strings live as long as the module; an index outside
 * 0..count-1 is JX_ERR_INVALID_PARAMETER. */
JX_API jx_error jx_module_get_format(jx_module* module, int* format) JX_C_NOEXCEPT;
JX_API jx_error jx_module_get_title(jx_module* module, const char** title) JX_C_NOEXCEPT;
JX_API jx_error jx_module_get_num_channels_used(jx_module* module, int* count) JX_C_NOEXCEPT;
JX_API jx_error jx_module_get_num_orders(jx_module* module, int* count) JX_C_NOEXCEPT;
JX_API jx_error jx_module_get_num_patterns(jx_module* module, int* count) JX_C_NOEXCEPT;
JX_API jx_error jx_module_get_num_instruments(jx_module* module, int* count) JX_C_NOEXCEPT;
JX_API jx_error jx_module_get_num_samples(jx_module* module, int* count) JX_C_NOEXCEPT;
JX_API jx_error jx_module_get_instrument_name(jx_module* module, int index, const char** name) JX_C_NOEXCEPT;
JX_API jx_error jx_module_get_sample_name(jx_module* module, int index, const char** name) JX_C_NOEXCEPT;
/* Milliseconds of the song played once, or JX_LENGTH_ENDLESS. */
JX_API jx_error jx_module_get_length(jx_module* module, int* milliseconds) JX_C_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
