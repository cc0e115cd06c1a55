// The C++ side of the C interface's test: what capi_test.c does through the
// C interface, done here through the C++ interface.

#include "capi_reference.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jx/jx.h>

namespace {

// Sends the library's memory requests to the plain C counter functions below, so that the balance
// is kept in a struct C code can read too. The counter is borrowed and must outlive the core that
// uses this provider.
class Provider : public jx::MemoryProvider {
public:
    explicit Provider(capi_counter* counter) : counter(counter) {}
    void* AllocMem(unsigned int size) override { return capi_counter_alloc(counter, size); }
    void FreeMem(void* p) override { capi_counter_free(counter, p); }

private:
    capi_counter* counter;
};

// Error codes and log lines go into the same text buffer, so their order relative to each other is
// recorded as well. The log is borrowed, like the counter above.
class Logger : public jx::Logger {
public:
    explicit Logger(capi_log* log) : log(log) {}
    void OnError(int code) override { capi_log_error(log, code); }
    void OnLog(jx::LogLevel level, const char* text) override { capi_log_line(log, level, text); }

private:
    capi_log* log;
};

// Adds a text whole or not at all. The test uses >= because the terminator needs a byte too: with
// 10 bytes free, 9 characters fit and 10 do not. A refused text only raises the flag, and a
// shorter one may still be added later.
void Append(capi_log* log, const char* text)
{
    size_t size = std::strlen(text);
    if (log->length + size >= sizeof log->text) {
        log->overflowed = 1;
        return;
    }
    // Copying size + 1 bytes brings the terminator along, so the buffer is a valid string after
    // every append. The length leaves it out, and the next text overwrites it.
    std::memcpy(log->text + log->length, text, size + 1);
    log->length += size;
}

}  // namespace

extern "C" {

// A line is stored as [level]text| in three appends. Only the number goes through snprintf, so a
// line of any length is not cut by the small local buffer, and percent signs in it remain plain
// text.
void capi_log_line(capi_log* log, int level, const char* line)
{
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "[%d]", level);
    Append(log, prefix);
    Append(log, line);
    Append(log, "|");
}

void capi_log_error(capi_log* log, int code)
{
    // Sixteen bytes are enough for any 32-bit code: the longest, -2147483648, has 11 characters,
    // and with the brackets, the bar and the terminator it takes 15.
    char text[16];
    std::snprintf(text, sizeof text, "<%d>|", code);
    Append(log, text);
}

void* capi_counter_alloc(capi_counter* counter, unsigned int size)
{
    ++counter->allocations;
    // The count is raised before the comparison, so a fail_at of 0 never matches. A refusal takes
    // the count back, which keeps it to requests let through and makes later ones fail as well:
    // with fail_at 3, two succeed and everything after them is refused.
    if (counter->allocations == counter->fail_at) {
        --counter->allocations;
        return nullptr;
    }
    return std::malloc(size);
}

void capi_counter_free(capi_counter* counter, void* p)
{
    // Freeing null releases nothing, so counting it would upset the comparison of allocations with
    // frees that ends each run.
    if (p != nullptr)
        ++counter->frees;
    std::free(p);
}

// Codes beyond the limit are dropped but still counted, so the count tells a reader that the trace
// was too long. For the same reason it must not be used unchecked as an index into codes.
void capi_trace_code(capi_trace* trace, int code)
{
    if (trace->count < CAPI_MAX_CODES)
        trace->codes[trace->count] = code;
    ++trace->count;
}

const char* reference_error_msg(int code) { return jx::GetErrorMsg(static_cast<jx::Error>(code)); }

const char* reference_build_time_stamp(void) { return jx::GetBuildTimeStamp(); }

// Walks through loading, defaults, playback control and cleanup, writing return codes and selected
// results to the trace. The sequence itself is what gets compared, so a step added, removed or
// moved here needs the same change in capi_test.c. The trace is appended to, so the caller has to
// hand it over initialised.
void reference_control(const capi_files* files, int driver, capi_trace* trace)
{
    // The counter, provider and logger are locals that the core refers to by pointer. They stay
    // alive until this function returns, which is after the core is destroyed.
    capi_counter counter = {0, 0, 0};
    Provider provider(&counter);
    Logger logger(&trace->log);
    jx::CoreConfig coreConfig;
    coreConfig.memoryProvider = &provider;
    coreConfig.logger = &logger;
    jx::Core* core = nullptr;
    capi_trace_code(trace, jx::Core::Create(&coreConfig, &core));

    jx::audio::AudioPlayerConfig config;
    jx::audio::AudioPlayer* player = nullptr;
    // Only the code of this first attempt is kept. The player used from here on comes from the
    // second Create, which reuses the config with the caller's driver.
    config.outputDriver = 1;
    capi_trace_code(trace, jx::audio::AudioPlayer::Create(core, &config, &player));
    config.outputDriver = driver;
    config.frequency = 22050;
    capi_trace_code(trace, jx::audio::AudioPlayer::Create(core, &config, &player));

    jx::audio::Sound* sound = nullptr;
    jx::audio::Module* module = nullptr;
    capi_trace_code(trace, player->LoadSoundResource(files->garbage, files->garbage_size, &sound));
    capi_trace_code(trace, player->LoadSoundResource("/nonexistent/jx/none.wav", &sound));
    capi_trace_code(trace, player->LoadModuleResource(files->garbage, files->garbage_size, &module));
    capi_trace_code(trace, player->LoadSoundResource(files->wave, files->wave_size, &sound));
    capi_trace_code(trace, sound->SetDefaults(8000, 300, 10, 10));
    capi_trace_code(trace, sound->SetLoop(jx::audio::LOOP_FORWARD, 10, 1 << 20));
    int frequency = 0, volume = 0, pan = 0, priority = 0;
    capi_trace_code(trace, sound->GetDefaults(&frequency, &volume, &pan, &priority));
    // Read back after a call with a volume of 300, these two values record how much of a partly
    // bad request was applied.
    capi_trace_code(trace, frequency);
    capi_trace_code(trace, volume);

    unsigned int handle = 0;
    capi_trace_code(trace, player->Play(sound, true, &handle));
    capi_trace_code(trace, static_cast<int>(handle));
    capi_trace_code(trace, player->SetVolume(handle, 77));
    capi_trace_code(trace, player->SetPan(handle, 30));
    capi_trace_code(trace, player->SetFrequency(handle, 11025));
    capi_trace_code(trace, player->GetPan(handle, &pan));
    capi_trace_code(trace, pan);
    capi_trace_code(trace, player->Stop(handle ^ (1u << 10)));  // another issue of the same slot
    capi_trace_code(trace, player->IsValidHandle(handle, nullptr));
    bool valid = false;
    capi_trace_code(trace, player->IsValidHandle(handle, &valid));
    capi_trace_code(trace, valid);
    // Four bytes hold one frame of 16-bit stereo.
    char frame[4];
    capi_trace_code(trace, player->Render(frame, 1));  // not a pull player
    capi_trace_code(trace, player->SetLoadOptions(jx::audio::AudioPlayer::LOAD_IT_COMPRESSED_SAMPLES | 0x4));
    capi_trace_code(trace, player->SetLoadOptions(jx::audio::AudioPlayer::LOAD_IT_COMPRESSED_SAMPLES |
                                                  jx::audio::AudioPlayer::LOAD_IT_DISABLED_CHANNELS));

    capi_trace_code(trace, player->LoadModuleResource(files->mod, files->mod_size, &module));
    capi_trace_code(trace, module->SetDefaults(100, 50));
    capi_trace_code(trace, module->GetDefaults(&volume, &priority));
    // Packs two results into one trace entry: volume 100 and priority 50 give 50100.
    capi_trace_code(trace, volume + 1000 * priority);
    unsigned int music = 0;
    capi_trace_code(trace, player->Play(module, true, true, &music));
    capi_trace_code(trace, static_cast<int>(music));
    capi_trace_code(trace, player->StopCopies(sound));
    // The handle belongs to the sound whose copies were just stopped, so this records what
    // resuming such a voice returns.
    capi_trace_code(trace, player->Resume(handle));
    capi_trace_code(trace, player->StopAll());

    capi_trace_code(trace, player->FreeModuleResource(module));
    capi_trace_code(trace, player->FreeSoundResource(sound));
    capi_trace_code(trace, player->Destroy());

    char longLine[300];
    std::memset(longLine, 'x', sizeof longLine - 1);
    // Copies 7 characters without their terminator, so the x's carry on behind them and the string
    // is 299 characters long. It is then passed as an argument to %s, which prints its own %s and
    // %d literally.
    std::memcpy(longLine, "50%s %d", 7);  // a text, not a format
    longLine[sizeof longLine - 1] = '\0';
    core->OnLog(jx::LOG_WARNING, "%s", longLine);
    core->OnError(jx::ERR_FILE_IO);
    capi_trace_code(trace, core->Destroy());
    // Has to come after the core is destroyed, since the core's own memory is taken from the same
    // provider. The entry is 1 when as many blocks were freed as were handed out.
    capi_trace_code(trace, counter.allocations == counter.frees);
}

// Renders five consecutive stretches into out, with player settings changed between them. The
// buffer must hold the sum of the five CAPI_RENDER_ counts in frames, in the format the player
// reports.
void reference_render(const capi_files* files, const capi_output* output, unsigned char* out, capi_trace* trace)
{
    capi_counter counter = {0, 0, 0};
    Provider provider(&counter);
    Logger logger(&trace->log);
    jx::CoreConfig coreConfig;
    coreConfig.memoryProvider = &provider;
    coreConfig.logger = &logger;
    jx::Core* core = nullptr;
    capi_trace_code(trace, jx::Core::Create(&coreConfig, &core));

    jx::audio::AudioPlayerConfig config;
    config.outputDriver = jx::audio::DRIVER_PULL;
    config.frequency = output->frequency;
    config.bits = output->bits;
    config.channels = output->channels;
    config.interpolation = output->interpolation;
    jx::audio::AudioPlayer* player = nullptr;
    capi_trace_code(trace, jx::audio::AudioPlayer::Create(core, &config, &player));
    int frequency = 0, channels = 0, bits = 0;
    capi_trace_code(trace, player->GetOutputFormat(&frequency, &channels, &bits));
    capi_trace_code(trace, frequency);
    capi_trace_code(trace, channels);
    capi_trace_code(trace, bits);
    // Computed from the format the player returned, not from the one requested, so the steps
    // through out match what Render writes. Two channels of 16 bits give 4 bytes.
    const int frameBytes = channels * bits / 8;

    jx::audio::Sound* sound = nullptr;
    jx::audio::Module* module = nullptr;
    capi_trace_code(trace, player->LoadSoundResource(files->wave, files->wave_size, &sound));
    capi_trace_code(trace, player->LoadModuleResource(files->mod, files->mod_size, &module));
    capi_trace_code(trace, sound->SetLoop(jx::audio::LOOP_PINGPONG, 100, -1));

    unsigned int handle = 0, music = 0;
    capi_trace_code(trace, player->Play(sound, true, &handle));
    capi_trace_code(trace, player->SetVolume(handle, 200));
    capi_trace_code(trace, player->SetPan(handle, 60));
    capi_trace_code(trace, player->SetFrequency(handle, 30000));
    capi_trace_code(trace, player->Render(out, CAPI_RENDER_PAUSED));
    // The paused stretch takes up its full share of the buffer, so the audible part starts at a
    // fixed offset.
    out += CAPI_RENDER_PAUSED * frameBytes;
    capi_trace_code(trace, player->Resume(handle));
    capi_trace_code(trace, player->Render(out, CAPI_RENDER_SOUND));
    out += CAPI_RENDER_SOUND * frameBytes;

    capi_trace_code(trace, player->Play(module, false, false, &music));
    capi_trace_code(trace, player->SetMasterVolume(200));
    capi_trace_code(trace, player->Render(out, CAPI_RENDER_BOTH));
    out += CAPI_RENDER_BOTH * frameBytes;
    capi_trace_code(trace, player->SetSFXMasterVolume(100));
    // With the music paused, the next stretch contains the sound alone, at a new effects volume
    // and without interpolation. Afterwards the music resumes and the sound stops, which leaves
    // the module alone for the last one.
    capi_trace_code(trace, player->Pause(music));
    capi_trace_code(trace, player->SetInterpolation(jx::audio::INTERPOLATION_NONE));
    capi_trace_code(trace, player->Render(out, CAPI_RENDER_MODULE_PAUSED));
    out += CAPI_RENDER_MODULE_PAUSED * frameBytes;
    capi_trace_code(trace, player->Resume(music));
    capi_trace_code(trace, player->Stop(handle));
    capi_trace_code(trace, player->Render(out, CAPI_RENDER_MODULE));
    int playing = 0;
    capi_trace_code(trace, player->GetNumPlayingInputs(&playing));
    capi_trace_code(trace, playing);
    capi_trace_code(trace, player->Render(nullptr, 1));

    capi_trace_code(trace, player->FreeModuleResource(module));
    capi_trace_code(trace, player->FreeSoundResource(sound));
    capi_trace_code(trace, player->Destroy());
    capi_trace_code(trace, core->Destroy());
    capi_trace_code(trace, counter.allocations == counter.frees);
}

// Covers queries on a loaded sound and module, then song position, channel muting, seeking and
// events. The variables are reused, so a call that fails without writing its output would put the
// previous value into the trace.
void reference_song(const capi_files* files, capi_trace* trace)
{
    capi_counter counter = {0, 0, 0};
    Provider provider(&counter);
    Logger logger(&trace->log);
    jx::CoreConfig coreConfig;
    coreConfig.memoryProvider = &provider;
    coreConfig.logger = &logger;
    jx::Core* core = nullptr;
    capi_trace_code(trace, jx::Core::Create(&coreConfig, &core));
    jx::audio::AudioPlayerConfig config;
    config.outputDriver = jx::audio::DRIVER_PULL;
    jx::audio::AudioPlayer* player = nullptr;
    capi_trace_code(trace, jx::audio::AudioPlayer::Create(core, &config, &player));
    jx::audio::Sound* sound = nullptr;
    jx::audio::Module* module = nullptr;
    capi_trace_code(trace, player->LoadSoundResource(files->wave, files->wave_size, &sound));
    capi_trace_code(trace, player->LoadModuleResource(files->mod, files->mod_size, &module));

    int value = 0, order = 0, pattern = 0, row = 0, type = 0;
    const char* text = nullptr;
    capi_trace_code(trace, sound->GetLength(&value));
    capi_trace_code(trace, value);
    capi_trace_code(trace, module->GetFormat(&value));
    capi_trace_code(trace, value);
    capi_trace_code(trace, module->GetTitle(&text));
    capi_trace_code(trace, text[0]);
    capi_trace_code(trace, module->GetNumChannelsUsed(&value));
    capi_trace_code(trace, value);
    capi_trace_code(trace, module->GetNumOrders(&value));
    capi_trace_code(trace, module->GetNumPatterns(&value));
    capi_trace_code(trace, module->GetNumInstruments(&value));
    capi_trace_code(trace, module->GetNumSamples(&value));
    // Of the four counts just queried only the last reaches the trace; for orders, patterns and
    // instruments just the return codes do.
    capi_trace_code(trace, value);
    capi_trace_code(trace, module->GetSampleName(0, &text));
    capi_trace_code(trace, module->GetInstrumentName(0, &text));
    capi_trace_code(trace, module->GetLength(&value));
    capi_trace_code(trace, value);

    unsigned int handle = 0, music = 0, from = 0, lost = 0;
    capi_trace_code(trace, player->Play(sound, false, &handle));
    capi_trace_code(trace, player->Play(module, false, true, &music));
    capi_trace_code(trace, player->SetEventMask(music, jx::audio::AudioPlayer::EVENT_MASK_ROW));
    capi_trace_code(trace, player->SetEventMask(music, 8));
    capi_trace_code(trace, player->SetChannelMute(music, 1, true));
    bool muted = false;
    capi_trace_code(trace, player->GetChannelMute(music, 1, &muted));
    capi_trace_code(trace, muted);
    capi_trace_code(trace, player->SetChannelMute(music, 9, true));
    // Room for 4410 frames of up to 4 bytes, 17640 in all. Both renders overwrite it from the
    // start because the samples are not examined here; rendering only moves playback on.
    static unsigned char out[4410 * 4];
    capi_trace_code(trace, player->Render(out, 4410));
    capi_trace_code(trace, player->GetSongPosition(music, &order, &pattern, &row));
    // Order 1, pattern 2 and row 3 become 10203. The digits can be told apart as long as pattern
    // and row stay below 100.
    capi_trace_code(trace, order * 10000 + pattern * 100 + row);
    // A sound's handle is given to a song query here, and further down the music handle to a sound
    // query. Only the return codes are recorded for these two.
    capi_trace_code(trace, player->GetSongPosition(handle, &order, &pattern, &row));
    capi_trace_code(trace, player->GetPlayTime(music, &value));
    capi_trace_code(trace, value);
    capi_trace_code(trace, player->GetSoundPosition(handle, &value));
    capi_trace_code(trace, value);
    capi_trace_code(trace, player->GetSoundPosition(music, &value));
    capi_trace_code(trace, player->SeekOrder(music, 0, 40));
    capi_trace_code(trace, player->SeekOrder(music, 1, 0));
    capi_trace_code(trace, player->SeekTime(music, 300));
    // Flipping bit 10 gives a handle that differs from the one Play issued, so the code for a seek
    // on a handle of another issue is recorded.
    capi_trace_code(trace, player->SeekTime(handle ^ (1u << 10), 300));
    capi_trace_code(trace, player->Render(out, 4410));
    capi_trace_code(trace, player->PollEvent(&type, &from, &order, &row));
    // Event type and row in one number: type 1 at row 5 would be 1005. The next poll asks for the
    // type only and passes null for the rest.
    capi_trace_code(trace, type * 1000 + row);
    capi_trace_code(trace, player->PollEvent(&type, nullptr, nullptr, nullptr));
    capi_trace_code(trace, type);
    capi_trace_code(trace, player->PollEvent(nullptr, nullptr, nullptr, nullptr));
    capi_trace_code(trace, player->GetLostEvents(&lost));
    capi_trace_code(trace, static_cast<int>(lost));

    // Resources are freed while their player still exists, and the player goes before the core.
    // The balance is taken last, when nothing should be left to free.
    capi_trace_code(trace, player->FreeModuleResource(module));
    capi_trace_code(trace, player->FreeSoundResource(sound));
    capi_trace_code(trace, player->Destroy());
    capi_trace_code(trace, core->Destroy());
    capi_trace_code(trace, counter.allocations == counter.frees);
}

}  // extern "C"
