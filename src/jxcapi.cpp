// The C interface: every function converts its arguments and forwards to the
// C++ operation of the same name, so codes and log lines are those of the C++
// interface. The opaque C types are the C++ objects themselves.

#include <jx/jx_c.h>

#include <new>

#include <jx/jx.h>

namespace jx {
namespace {

// The C enumerations are copies of the C++ ones, compared as the ints they are.
constexpr bool Same(int c, int cpp) { return c == cpp; }
// Results cross by a plain cast in ToC, so each C value has to equal its C++ counterpart. A
// mismatch stops the build here.
static_assert(Same(JX_ERR_OK, ERR_OK) && Same(JX_ERR_OUT_OF_MEMORY, ERR_OUT_OF_MEMORY) &&
                  Same(JX_ERR_INVALID_PARAMETER, ERR_INVALID_PARAMETER) &&
                  Same(JX_ERR_NOT_AVAILABLE, ERR_NOT_AVAILABLE) && Same(JX_ERR_CANT_EXECUTE, ERR_CANT_EXECUTE) &&
                  Same(JX_ERR_CANT_OPEN_FILE, ERR_CANT_OPEN_FILE) &&
                  Same(JX_ERR_CANT_CLOSE_FILE, ERR_CANT_CLOSE_FILE) && Same(JX_ERR_FILE_IO, ERR_FILE_IO) &&
                  Same(JX_ERR_INVALID_FILE_FORMAT, ERR_INVALID_FILE_FORMAT) &&
                  Same(JX_ERR_INVALID_DATA, ERR_INVALID_DATA) && Same(JX_ERR_OS_API, ERR_OS_API) &&
                  Same(JX_ERR_INVALID_HANDLE, ERR_INVALID_HANDLE) &&
                  Same(JX_ERR_NO_FREE_CHANNELS, ERR_NO_FREE_CHANNELS) && Same(JX_ERR_UNKNOWN, ERR_UNKNOWN),
              "error codes");
// HostBridge::OnLog casts a level to the C type and jx_core_on_log casts one back, both without a
// table.
static_assert(Same(JX_LOG_ERROR, LOG_ERROR) && Same(JX_LOG_WARNING, LOG_WARNING) && Same(JX_LOG_INFO, LOG_INFO),
              "log levels");
// The sound loop calls pass the mode as a bare int, so the numbers themselves must agree.
static_assert(Same(JX_LOOP_NONE, audio::LOOP_NONE) && Same(JX_LOOP_FORWARD, audio::LOOP_FORWARD) &&
                  Same(JX_LOOP_PINGPONG, audio::LOOP_PINGPONG),
              "loop modes");
// The mode travels unconverted through both interpolation calls and the player configuration.
static_assert(Same(JX_INTERPOLATION_NONE, audio::INTERPOLATION_NONE) &&
                  Same(JX_INTERPOLATION_LINEAR, audio::INTERPOLATION_LINEAR),
              "interpolation modes");
// output_driver is copied as a number between the two configuration structures.
static_assert(Same(JX_DRIVER_WAVEOUT, audio::DRIVER_WAVEOUT) && Same(JX_DRIVER_PULL, audio::DRIVER_PULL),
              "output drivers");
// jx_player_set_load_options hands these over as one mask, so every bit must stand in the same
// place on both sides.
static_assert(Same(JX_LOAD_IT_COMPRESSED_SAMPLES, audio::AudioPlayer::LOAD_IT_COMPRESSED_SAMPLES) &&
                  Same(JX_LOAD_IT_DISABLED_CHANNELS, audio::AudioPlayer::LOAD_IT_DISABLED_CHANNELS) &&
                  Same(JX_LOAD_XM_MODULES, audio::AudioPlayer::LOAD_XM_MODULES) &&
                  Same(JX_LOAD_S3M_MODULES, audio::AudioPlayer::LOAD_S3M_MODULES) &&
                  Same(JX_LOAD_DECODED_SOUNDS, audio::AudioPlayer::LOAD_DECODED_SOUNDS),
              "load options");
// Formats and lengths are written straight into the host's int, which the host then compares with
// the JX_ names.
static_assert(Same(JX_MODULE_FORMAT_MOD, audio::MODULE_FORMAT_MOD) && Same(JX_MODULE_FORMAT_IT, audio::MODULE_FORMAT_IT) &&
                  Same(JX_MODULE_FORMAT_XM, audio::MODULE_FORMAT_XM) &&
                  Same(JX_MODULE_FORMAT_S3M, audio::MODULE_FORMAT_S3M) &&
                  Same(JX_MODULE_FORMAT_STREAM, audio::MODULE_FORMAT_STREAM) &&
                  Same(JX_LENGTH_ENDLESS, audio::Module::LENGTH_ENDLESS) &&
                  Same(JX_LENGTH_LIMIT_MS, audio::Module::LENGTH_LIMIT_MS),
              "module formats and lengths");
// jx_player_poll_event hands out event types and jx_player_set_event_mask takes in mask bits,
// neither with a translation.
static_assert(Same(JX_EVENT_NONE, audio::AudioPlayer::EVENT_NONE) &&
                  Same(JX_EVENT_ENDED, audio::AudioPlayer::EVENT_ENDED) &&
                  Same(JX_EVENT_LOOPED, audio::AudioPlayer::EVENT_LOOPED) &&
                  Same(JX_EVENT_ORDER, audio::AudioPlayer::EVENT_ORDER) &&
                  Same(JX_EVENT_ROW, audio::AudioPlayer::EVENT_ROW) &&
                  Same(JX_EVENT_MASK_ORDER, audio::AudioPlayer::EVENT_MASK_ORDER) &&
                  Same(JX_EVENT_MASK_ROW, audio::AudioPlayer::EVENT_MASK_ROW) &&
                  Same(JX_EVENT_QUEUE_CAPACITY, audio::AudioPlayer::EVENT_QUEUE_CAPACITY),
              "events");

// The host's C callbacks behind the C++ provider and logger. The overrides are
// noexcept: should a host function compiled as C++ throw, the program ends
// there instead of unwinding through the library and the host's C frames.
class HostBridge final : public MemoryProvider, public Logger {
public:
    // Copies the host's structures by value, so they need not outlive the call that passes them. A
    // structure that was not given stays zeroed, which leaves its callbacks null.
    HostBridge(const jx_memory_provider* provider, const jx_logger* sink)
        : memory(), log(), hasMemory(provider != nullptr), hasLog(sink != nullptr)
    {
        if (hasMemory)
            memory = *provider;
        if (hasLog)
            log = *sink;
    }

    // The callback pointers are not tested here. jx_core_create refuses a provider that lacks
    // either one, and a bridge is installed as provider only where the host gave one.
    void* AllocMem(unsigned int size) noexcept override { return memory.alloc_mem(memory.user, size); }
    void FreeMem(void* p) noexcept override { memory.free_mem(memory.user, p); }

    void OnError(int code) noexcept override
    {
        // A logger may leave out either callback; what would have gone to it is then dropped.
        if (log.on_error != nullptr)
            log.on_error(log.user, code);
    }
    void OnLog(LogLevel level, const char* text) noexcept override
    {
        if (log.on_log != nullptr)
            log.on_log(log.user, static_cast<jx_log_level>(level), text);
    }

    // Makes this bridge the provider and logger of core, for what the host gave.
    void Serve(Core* core)
    {
        // The two casts yield different base parts of the same bridge, so the stored pointers can
        // differ in value although they belong to one object.
        core->memoryProvider = hasMemory ? static_cast<MemoryProvider*>(this) : nullptr;
        core->logger = hasLog ? static_cast<Logger*>(this) : nullptr;
    }

    // The bridge that serves core, or null when the host gave neither.
    static HostBridge* Of(Core* core)
    {
        // The cast leads from the base part back to the whole bridge. This holds only for a
        // pointer that was stored from a HostBridge; a provider of another class would be misread.
        // Where both pointers are set, either one leads to the same bridge.
        if (core->memoryProvider != nullptr)
            return static_cast<HostBridge*>(core->memoryProvider);
        if (core->logger != nullptr)
            return static_cast<HostBridge*>(core->logger);
        return nullptr;
    }

private:
    jx_memory_provider memory;
    jx_logger log;
    // memory and log are held by value and cannot be null themselves, so these flags record what
    // the host gave.
    bool hasMemory;
    bool hasLog;
};

Core* ToCpp(jx_core* core) { return reinterpret_cast<Core*>(core); }
audio::AudioPlayer* ToCpp(jx_player* player) { return reinterpret_cast<audio::AudioPlayer*>(player); }
// The cast adjusts no address, so the handle must hold the very audio::Sound pointer that HandOut
// gave out. BaseSound lists Object before Sound among its bases, so the address of a BaseSound may
// be a different one.
audio::Sound* ToCpp(jx_sound* sound) { return reinterpret_cast<audio::Sound*>(sound); }
audio::Module* ToCpp(jx_module* module) { return reinterpret_cast<audio::Module*>(module); }

// Every result of the C++ interface is one of the codes of jx_error.
jx_error ToC(int result) { return static_cast<jx_error>(result); }

// Runs make, a C++ call that hands out a new object, with a place for the
// object, or with null where the host gave none so that the call reports it;
// the host's place is written only where the C++ call wrote its own.
template <typename Object, typename CObject, typename Make>
jx_error HandOut(CObject** out, Make make)
{
    // Callers spell out Object, since it cannot be deduced from the arguments. It must be the type
    // to which ToCpp later casts the C pointer back.
    Object* made = nullptr;
    Error result = make(out != nullptr ? &made : nullptr);
    // After a failure made is ignored and the host's variable keeps its old value.
    if (result == ERR_OK)
        *out = reinterpret_cast<CObject*>(made);
    return ToC(result);
}

}  // namespace
}  // namespace jx

using jx::ToC;
using jx::ToCpp;
using jx::audio::AudioPlayer;
using jx::audio::AudioPlayerConfig;

// ---------------------------------------------------------------------------
// Library

const char* jx_get_error_msg(int code) noexcept
{
    // A C caller may pass any int; only values of jx::Error may become one.
    if (code < jx::ERR_UNKNOWN || code > jx::ERR_OK)
        return nullptr;
    // The host gets null for a number outside the range, so it has to test the result before
    // printing it.
    return jx::GetErrorMsg(static_cast<jx::Error>(code));
}
const char* jx_get_build_time_stamp(void) noexcept { return jx::GetBuildTimeStamp(); }
int jx_get_version_number(void) noexcept { return jx::GetVersionNumber(); }
long jx_get_microseconds(void) noexcept { return jx::GetMicroseconds(); }

// ---------------------------------------------------------------------------
// Core

void jx_core_get_default_config(jx_core_config* config) noexcept
{
    // config must point to a structure. Left with both fields null, it makes jx_core_create build
    // a Core without a bridge.
    config->memory_provider = nullptr;
    config->logger = nullptr;
}

// Without host callbacks the Core is created directly. Otherwise a HostBridge carries them and has
// to live as long as the Core: it starts on the stack, is copied into a block allocated from the
// new Core, and is taken apart again by jx_core_destroy.
jx_error jx_core_create(const jx_core_config* config, jx_core** core) noexcept
{
    // A null config counts as one with neither provider nor logger.
    const jx_memory_provider* provider = config != nullptr ? config->memory_provider : nullptr;
    const jx_logger* logger = config != nullptr ? config->logger : nullptr;
    if (provider != nullptr && (provider->alloc_mem == nullptr || provider->free_mem == nullptr))
        return JX_ERR_INVALID_PARAMETER;  // no Core yet: nothing can be logged
    // No bridge is made on this path, so HostBridge::Of has none to find and jx_core_destroy goes
    // straight to Destroy.
    if (provider == nullptr && logger == nullptr)
        return jx::HandOut<jx::Core>(core, [](jx::Core** made) { return jx::Core::Create(nullptr, made); });

    // The bridge lives in a block of the Core's own. Until that block exists a
    // copy on the stack serves, so that the Core itself comes from the host's
    // provider too.
    jx::HostBridge standIn(provider, logger);
    jx::CoreConfig cppConfig;
    // The logger is left out of this configuration; Serve installs it once the bridge has its
    // block.
    cppConfig.memoryProvider = provider != nullptr ? &standIn : nullptr;
    jx::Core* made = nullptr;
    jx::Error result = jx::Core::Create(&cppConfig, &made);
    if (result != jx::ERR_OK)
        return ToC(result);
    // With a host provider this request goes through standIn, so the memory of the bridge comes
    // from the host as well.
    void* block = made->AllocMem(sizeof(jx::HostBridge), __FILE__, __LINE__);
    if (block == nullptr) {
        // standIn is still alive here, as it must be while the Core has it as provider.
        made->Destroy();
        return JX_ERR_OUT_OF_MEMORY;  // as Core::Create: the Core that would log is gone
    }
    (new (block) jx::HostBridge(standIn))->Serve(made);
    *core = reinterpret_cast<jx_core*>(made);
    // The Core now refers to the bridge in its own block, so standIn may end with this function.
    return JX_ERR_OK;
}

jx_error jx_core_destroy(jx_core* core) noexcept
{
    jx::Core* cpp = ToCpp(core);
    jx::HostBridge* bridge = jx::HostBridge::Of(cpp);
    if (bridge == nullptr)
        return ToC(cpp->Destroy());
    // The block of the bridge goes first, through a copy on the stack that
    // then frees the Core.
    jx::HostBridge standIn(*bridge);
    // Must come before the bridge is destroyed: the FreeMem below would otherwise run through an
    // object that is already gone, and free the block that holds it.
    standIn.Serve(cpp);
    // The bridge was built by placement new, so its destructor is called by hand and its block
    // goes back through FreeMem instead of delete.
    bridge->~HostBridge();
    cpp->FreeMem(bridge, __FILE__, __LINE__);
    // standIn lives in this stack frame and so lasts until Destroy has returned.
    return ToC(cpp->Destroy());
}

// The host supplies file and line, so the C++ side receives a place in the host's source and not
// one in this wrapper.
void* jx_core_alloc_mem(jx_core* core, unsigned int size, const char* file, int line) noexcept
{
    return ToCpp(core)->AllocMem(size, file, line);
}

void jx_core_free_mem(jx_core* core, void* p, const char* file, int line) noexcept
{
    ToCpp(core)->FreeMem(p, file, line);
}

void jx_core_on_error(jx_core* core, int code) noexcept { ToCpp(core)->OnError(code); }

const char* jx_core_get_error_msg(jx_core* core, int code) noexcept { return ToCpp(core)->GetErrorMsg(code); }

void jx_core_on_log(jx_core* core, jx_log_level level, const char* text) noexcept
{
    // The text is an argument to "%s" and not the format itself, so a percent sign in it is plain
    // text: "50% done" comes through whole.
    ToCpp(core)->OnLog(static_cast<jx::LogLevel>(level), "%s", text);
}

// ---------------------------------------------------------------------------
// Player

jx_error jx_player_get_default_config(jx_player_config* config) noexcept
{
    // A local structure receives the C++ defaults. A null config is passed on as null, so that the
    // C++ call itself judges it.
    AudioPlayerConfig cpp;
    jx::Error result = AudioPlayer::GetDefaultConfig(config != nullptr ? &cpp : nullptr);
    if (result == jx::ERR_OK) {
        // The two structures are separate types and are copied field by field, so a new setting
        // needs a line here and another in jx_player_create.
        config->output_driver = cpp.outputDriver;
        config->buffer_length = cpp.bufferLength;
        config->frequency = cpp.frequency;
        config->bits = cpp.bits;
        config->channels = cpp.channels;
        config->num_slots = cpp.numSlots;
        config->interpolation = cpp.interpolation;
    }
    return ToC(result);
}

jx_error jx_player_create(jx_core* core, const jx_player_config* config, jx_player** player) noexcept
{
    AudioPlayerConfig cpp;
    if (config != nullptr) {
        cpp.outputDriver = config->output_driver;
        cpp.bufferLength = config->buffer_length;
        cpp.frequency = config->frequency;
        cpp.bits = config->bits;
        cpp.channels = config->channels;
        cpp.numSlots = config->num_slots;
        cpp.interpolation = config->interpolation;
    }
    // A null config goes on as null, leaving its meaning to AudioPlayer::Create; the initial
    // values in cpp are not used then.
    AudioPlayerConfig* given = config != nullptr ? &cpp : nullptr;
    // The lambda captures by reference, which works because HandOut calls it before returning.
    return jx::HandOut<AudioPlayer>(
        player, [&](AudioPlayer** made) { return AudioPlayer::Create(ToCpp(core), given, made); });
}

jx_error jx_player_destroy(jx_player* player) noexcept { return ToC(ToCpp(player)->Destroy()); }

jx_error jx_player_release_finished_slots(jx_player* player) noexcept
{
    return ToC(ToCpp(player)->ReleaseFinishedSlots());
}

jx_error jx_player_load_module_memory(jx_player* player, const void* data, int size, jx_module** module) noexcept
{
    // Data and size select the memory overload of LoadModuleResource; the file function below
    // passes a name alone. The two sound loaders are paired in the same way.
    return jx::HandOut<jx::audio::Module>(
        module, [&](jx::audio::Module** made) { return ToCpp(player)->LoadModuleResource(data, size, made); });
}

jx_error jx_player_load_module_file(jx_player* player, const char* file_name, jx_module** module) noexcept
{
    return jx::HandOut<jx::audio::Module>(
        module, [&](jx::audio::Module** made) { return ToCpp(player)->LoadModuleResource(file_name, made); });
}

jx_error jx_player_load_sound_memory(jx_player* player, const void* data, int size, jx_sound** sound) noexcept
{
    return jx::HandOut<jx::audio::Sound>(
        sound, [&](jx::audio::Sound** made) { return ToCpp(player)->LoadSoundResource(data, size, made); });
}

jx_error jx_player_load_sound_file(jx_player* player, const char* file_name, jx_sound** sound) noexcept
{
    return jx::HandOut<jx::audio::Sound>(
        sound, [&](jx::audio::Sound** made) { return ToCpp(player)->LoadSoundResource(file_name, made); });
}

jx_error jx_player_free_module_resource(jx_player* player, jx_module* module) noexcept
{
    return ToC(ToCpp(player)->FreeModuleResource(ToCpp(module)));
}

jx_error jx_player_free_sound_resource(jx_player* player, jx_sound* sound) noexcept
{
    return ToC(ToCpp(player)->FreeSoundResource(ToCpp(sound)));
}

// The mode is not checked here; what happens to an unknown number is up to SetInterpolation.
jx_error jx_player_set_interpolation(jx_player* player, int mode) noexcept
{
    return ToC(ToCpp(player)->SetInterpolation(mode));
}

jx_error jx_player_get_interpolation(jx_player* player, int* mode) noexcept
{
    return ToC(ToCpp(player)->GetInterpolation(mode));
}

jx_error jx_player_get_output_format(jx_player* player, int* frequency, int* channels, int* bits) noexcept
{
    return ToC(ToCpp(player)->GetOutputFormat(frequency, channels, bits));
}

jx_error jx_player_get_num_slots(jx_player* player, int* count) noexcept
{
    return ToC(ToCpp(player)->GetNumSlots(count));
}

jx_error jx_player_get_num_playing_inputs(jx_player* player, int* count) noexcept
{
    return ToC(ToCpp(player)->GetNumPlayingInputs(count));
}

jx_error jx_player_pause_output(jx_player* player, int reserved) noexcept
{
    return ToC(ToCpp(player)->PauseOutput(reserved));
}

jx_error jx_player_resume_output(jx_player* player) noexcept { return ToC(ToCpp(player)->ResumeOutput()); }

// The flags are compared with 0, so any nonzero int counts as true: a paused of 2 means the same
// as 1.
jx_error jx_player_play_module(jx_player* player, jx_module* module, int paused, int loop,
                               unsigned int* handle) noexcept
{
    return ToC(ToCpp(player)->Play(ToCpp(module), paused != 0, loop != 0, handle));
}

jx_error jx_player_play_sound(jx_player* player, jx_sound* sound, int paused, unsigned int* handle) noexcept
{
    return ToC(ToCpp(player)->Play(ToCpp(sound), paused != 0, handle));
}

// C++ writes a bool, which need not have the size of the host's int, so a local takes it and is
// widened to 0 or 1. A null valid goes on as null, and the host's variable is written on success
// only.
jx_error jx_player_is_valid_handle(jx_player* player, unsigned int handle, int* valid) noexcept
{
    bool cpp = false;
    jx::Error result = ToCpp(player)->IsValidHandle(handle, valid != nullptr ? &cpp : nullptr);
    if (result == jx::ERR_OK)
        *valid = cpp ? 1 : 0;
    return ToC(result);
}

jx_error jx_player_stop_copies(jx_player* player, jx_sound* sound) noexcept
{
    return ToC(ToCpp(player)->StopCopies(ToCpp(sound)));
}

jx_error jx_player_stop(jx_player* player, unsigned int handle) noexcept { return ToC(ToCpp(player)->Stop(handle)); }

jx_error jx_player_stop_all(jx_player* player) noexcept { return ToC(ToCpp(player)->StopAll()); }

// The parameter is an unsigned char, so the caller's int is reduced modulo 256 before anything can
// check it: 256 arrives as 0 and 300 as 44.
jx_error jx_player_set_volume(jx_player* player, unsigned int handle, unsigned char volume) noexcept
{
    return ToC(ToCpp(player)->SetVolume(handle, volume));
}

jx_error jx_player_get_volume(jx_player* player, unsigned int handle, int* volume) noexcept
{
    return ToC(ToCpp(player)->GetVolume(handle, volume));
}

jx_error jx_player_set_frequency(jx_player* player, unsigned int handle, int frequency) noexcept
{
    return ToC(ToCpp(player)->SetFrequency(handle, frequency));
}

jx_error jx_player_get_frequency(jx_player* player, unsigned int handle, int* frequency) noexcept
{
    return ToC(ToCpp(player)->GetFrequency(handle, frequency));
}

// The reduction described at jx_player_set_volume applies here too: -1 arrives as 255.
jx_error jx_player_set_pan(jx_player* player, unsigned int handle, unsigned char pan) noexcept
{
    return ToC(ToCpp(player)->SetPan(handle, pan));
}

jx_error jx_player_get_pan(jx_player* player, unsigned int handle, int* pan) noexcept
{
    return ToC(ToCpp(player)->GetPan(handle, pan));
}

jx_error jx_player_pause(jx_player* player, unsigned int handle) noexcept
{
    return ToC(ToCpp(player)->Pause(handle));
}

jx_error jx_player_resume(jx_player* player, unsigned int handle) noexcept
{
    return ToC(ToCpp(player)->Resume(handle));
}

// This takes an int, unlike jx_player_set_volume, so a value outside the byte range reaches the
// C++ side unchanged.
jx_error jx_player_set_sfx_master_volume(jx_player* player, int volume) noexcept
{
    return ToC(ToCpp(player)->SetSFXMasterVolume(volume));
}

jx_error jx_player_get_sfx_master_volume(jx_player* player, int* volume) noexcept
{
    return ToC(ToCpp(player)->GetSFXMasterVolume(volume));
}

jx_error jx_player_set_master_volume(jx_player* player, int volume) noexcept
{
    return ToC(ToCpp(player)->SetMasterVolume(volume));
}

jx_error jx_player_get_master_volume(jx_player* player, int* volume) noexcept
{
    return ToC(ToCpp(player)->GetMasterVolume(volume));
}

jx_error jx_player_render(jx_player* player, void* buffer, int frames) noexcept
{
    return ToC(ToCpp(player)->Render(buffer, frames));
}

// Options are combined with bitwise or and passed as one value, with no test for unknown bits
// here.
jx_error jx_player_set_load_options(jx_player* player, unsigned int options) noexcept
{
    return ToC(ToCpp(player)->SetLoadOptions(options));
}

// ---------------------------------------------------------------------------
// Songs and sounds as they play

jx_error jx_player_get_song_position(jx_player* player, unsigned int handle, int* order, int* pattern,
                                     int* row) noexcept
{
    // The three pointers go through untouched, so GetSongPosition decides how a null among them is
    // treated.
    return ToC(ToCpp(player)->GetSongPosition(handle, order, pattern, row));
}

jx_error jx_player_get_play_time(jx_player* player, unsigned int handle, int* milliseconds) noexcept
{
    return ToC(ToCpp(player)->GetPlayTime(handle, milliseconds));
}

jx_error jx_player_get_sound_position(jx_player* player, unsigned int handle, int* frame) noexcept
{
    return ToC(ToCpp(player)->GetSoundPosition(handle, frame));
}

jx_error jx_player_seek_order(jx_player* player, unsigned int handle, int order, int row) noexcept
{
    return ToC(ToCpp(player)->SeekOrder(handle, order, row));
}

jx_error jx_player_seek_time(jx_player* player, unsigned int handle, int milliseconds) noexcept
{
    return ToC(ToCpp(player)->SeekTime(handle, milliseconds));
}

// Any nonzero muted mutes the channel; 0 opens it again.
jx_error jx_player_set_channel_mute(jx_player* player, unsigned int handle, int channel, int muted) noexcept
{
    return ToC(ToCpp(player)->SetChannelMute(handle, channel, muted != 0));
}

jx_error jx_player_get_channel_mute(jx_player* player, unsigned int handle, int channel, int* muted) noexcept
{
    // The same detour through a bool as in jx_player_is_valid_handle: null stays null, and the
    // host's int is written on success only.
    bool value = false;
    jx_error result = ToC(ToCpp(player)->GetChannelMute(handle, channel, muted != nullptr ? &value : nullptr));
    if (result == JX_ERR_OK)
        *muted = value ? 1 : 0;
    return result;
}

jx_error jx_player_set_event_mask(jx_player* player, unsigned int handle, unsigned int mask) noexcept
{
    return ToC(ToCpp(player)->SetEventMask(handle, mask));
}

// The results land directly in the host's variables, and type can be compared with the JX_EVENT_
// names as it is.
jx_error jx_player_poll_event(jx_player* player, int* type, unsigned int* handle, int* order, int* row) noexcept
{
    return ToC(ToCpp(player)->PollEvent(type, handle, order, row));
}

jx_error jx_player_get_lost_events(jx_player* player, unsigned int* count) noexcept
{
    return ToC(ToCpp(player)->GetLostEvents(count));
}

// ---------------------------------------------------------------------------
// Sound and module

jx_error jx_sound_set_defaults(jx_sound* sound, int frequency, int volume, int pan, int priority) noexcept
{
    // For a BaseSound, -1 leaves a value as it was, and a value out of range ends the call with
    // the earlier ones already stored.
    return ToC(ToCpp(sound)->SetDefaults(frequency, volume, pan, priority));
}

// BaseSound skips null pointers, so the host can ask for a single value.
jx_error jx_sound_get_defaults(jx_sound* sound, int* frequency, int* volume, int* pan, int* priority) noexcept
{
    return ToC(ToCpp(sound)->GetDefaults(frequency, volume, pan, priority));
}

jx_error jx_sound_get_format(jx_sound* sound, int* channels, int* bits) noexcept
{
    return ToC(ToCpp(sound)->GetFormat(channels, bits));
}

// For a BaseSound, an end of -1 stands for the length of the sound, and a loop_mode that is
// neither forward nor ping-pong turns looping off while still storing the range.
jx_error jx_sound_set_loop(jx_sound* sound, int loop_mode, int start, int end) noexcept
{
    return ToC(ToCpp(sound)->SetLoop(loop_mode, start, end));
}

jx_error jx_sound_get_loop(jx_sound* sound, int* loop_mode, int* start, int* end) noexcept
{
    return ToC(ToCpp(sound)->GetLoop(loop_mode, start, end));
}

// BaseSound refuses a null frames with ERR_INVALID_PARAMETER, whereas its other getters skip null
// pointers.
jx_error jx_sound_get_length(jx_sound* sound, int* frames) noexcept
{
    return ToC(ToCpp(sound)->GetLength(frames));
}

jx_error jx_module_set_defaults(jx_module* module, int volume, int priority) noexcept
{
    return ToC(ToCpp(module)->SetDefaults(volume, priority));
}

jx_error jx_module_get_defaults(jx_module* module, int* volume, int* priority) noexcept
{
    return ToC(ToCpp(module)->GetDefaults(volume, priority));
}

jx_error jx_module_get_format(jx_module* module, int* format) noexcept
{
    return ToC(ToCpp(module)->GetFormat(format));
}

// Nothing is copied here: the host receives the pointer that the C++ call hands out, as it does
// for the instrument and sample names below.
jx_error jx_module_get_title(jx_module* module, const char** title) noexcept
{
    return ToC(ToCpp(module)->GetTitle(title));
}

jx_error jx_module_get_num_channels_used(jx_module* module, int* count) noexcept
{
    return ToC(ToCpp(module)->GetNumChannelsUsed(count));
}

jx_error jx_module_get_num_orders(jx_module* module, int* count) noexcept
{
    return ToC(ToCpp(module)->GetNumOrders(count));
}

jx_error jx_module_get_num_patterns(jx_module* module, int* count) noexcept
{
    return ToC(ToCpp(module)->GetNumPatterns(count));
}

jx_error jx_module_get_num_instruments(jx_module* module, int* count) noexcept
{
    return ToC(ToCpp(module)->GetNumInstruments(count));
}

jx_error jx_module_get_num_samples(jx_module* module, int* count) noexcept
{
    return ToC(ToCpp(module)->GetNumSamples(count));
}

// The index goes on as given; any check of its range is left to GetInstrumentName, and likewise to
// GetSampleName below.
jx_error jx_module_get_instrument_name(jx_module* module, int index, const char** name) noexcept
{
    return ToC(ToCpp(module)->GetInstrumentName(index, name));
}

jx_error jx_module_get_sample_name(jx_module* module, int index, const char** name) noexcept
{
    return ToC(ToCpp(module)->GetSampleName(index, name));
}

// The number is passed back unconverted, so the host can compare it with JX_LENGTH_ENDLESS and
// JX_LENGTH_LIMIT_MS, which equal the C++ constants.
jx_error jx_module_get_length(jx_module* module, int* milliseconds) noexcept
{
    return ToC(ToCpp(module)->GetLength(milliseconds));
}
