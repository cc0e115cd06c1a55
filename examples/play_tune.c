/* A small host in C: builds a plucked tone as a WAVE file in memory and plays
 * a short tune with it through the sound device, with the library's warnings
 * and errors on stderr. */

#define _POSIX_C_SOURCE 199309L

#include <jx/jx_c.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define RATE 22050                    /* the tone's sample rate */
#define FRAMES (RATE * 2 / 5)         /* 0.4 seconds */
#define WAVE_BYTES (44 + 2 * FRAMES)

static void put16(unsigned char* p, unsigned int v)
{
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}

static void put32(unsigned char* p, unsigned long v)
{
    put16(p, (unsigned int)(v & 0xFFFF));
    put16(p + 2, (unsigned int)(v >> 16));
}

/* A mono 16-bit PCM WAVE of a triangle wave at 441 Hz (50 frames a period)
 * that fades out linearly. */
static void tone_wave(unsigned char* wave)
{
    long i;
    memcpy(wave, "RIFF", 4);
    put32(wave + 4, WAVE_BYTES - 8);
    memcpy(wave + 8, "WAVEfmt ", 8);
    put32(wave + 16, 16);
    put16(wave + 20, 1); /* PCM */
    put16(wave + 22, 1); /* mono */
    put32(wave + 24, RATE);
    put32(wave + 28, RATE * 2);
    put16(wave + 32, 2);
    put16(wave + 34, 16);
    memcpy(wave + 36, "data", 4);
    put32(wave + 40, 2 * FRAMES);
    for (i = 0; i < FRAMES; ++i) {
        long phase = i % 50;
        long triangle = phase < 25 ? phase * 2 - 25 : 75 - phase * 2; /* -25..25 */
        long sample = triangle * 1000 * (FRAMES - i) / FRAMES;
        put16(wave + 44 + 2 * i, (unsigned int)(sample & 0xFFFF));
    }
}

static void sleep_ms(long ms)
{
    struct timespec pause;
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&pause, NULL);
}

static void on_log(void* user, jx_log_level level, const char* text)
{
    (void)user;
    if (level != JX_LOG_INFO)
        fputs(text, stderr);
}

static int check(jx_error result, const char* what)
{
    if (result != JX_ERR_OK) {
        fprintf(stderr, "play_tune: %s failed: %s\n", what, jx_get_error_msg(result));
        return 0;
    }
    return 1;
}

int main(void)
{
    /* Frequencies for the notes of the tune, from the tone's 22050 Hz. */
    static const int tune[] = {22050, 27781, 33037, 44100, 33037, 27781, 22050, 16518};
    static unsigned char wave[WAVE_BYTES];
    jx_logger logger;
    jx_core_config core_config;
    jx_core* core = NULL;
    jx_player* player = NULL;
    jx_sound* tone = NULL;
    int ok;
    size_t i;

    logger.on_error = NULL;
    logger.on_log = on_log;
    logger.user = NULL;
    jx_core_get_default_config(&core_config);
    core_config.logger = &logger;
    if (!check(jx_core_create(&core_config, &core), "creating the library context"))
        return 1;
    if (!check(jx_player_create(core, NULL, &player), "opening the sound device")) {
        jx_core_destroy(core);
        return 1;
    }

    tone_wave(wave);
    ok = check(jx_player_load_sound_memory(player, wave, WAVE_BYTES, &tone), "loading the tone");
    if (ok) {
        printf("Playing a short tune...\n");
        fflush(stdout);
        for (i = 0; i < sizeof tune / sizeof tune[0]; ++i) {
            unsigned int note = 0;
            /* Started paused, so that it begins with its frequency and pan. */
            if (jx_player_play_sound(player, tone, 1, &note) != JX_ERR_OK)
                continue;
            jx_player_set_frequency(player, note, tune[i]);
            jx_player_set_pan(player, note, (unsigned char)(32 + i * 27));
            jx_player_resume(player, note);
            sleep_ms(180);
            jx_player_release_finished_slots(player);
        }
        sleep_ms(400); /* let the last note and the queued blocks play out */
        jx_player_free_sound_resource(player, tone);
    }
    jx_player_destroy(player);
    jx_core_destroy(core);
    return ok ? 0 : 1;
}
