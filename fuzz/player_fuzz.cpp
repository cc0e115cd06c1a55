// libFuzzer target for the player as a whole, through the public API only: a
// byte string loaded as a sound and as a module from a memory block, with
// XM, S3M and decoded sounds taken; what loads is played under render
// options and an interpolation taken from the input, controlled by a script
// of calls taken from the input, and freed while the host pulls the output.
// Every failure is reported, nothing is left allocated, nothing reads
// outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <jx/audioplayer.h>

#include "fuzz_support.h"

namespace {

using namespace jx;

// How the host sets up the player for an input, from a hash of its first
// bytes other than the output format's. Load options: those of the formats
// that only this target reads (XM, S3M, decoded sounds), or none for one
// input in eight; the IT options are left to the IT target, as the
// compressed songs they let in cost a load several times a refusal's.
// Render options and interpolation: a player builds its filter tables when
// a voice first takes the fine mixing path (exact pitch, ramps) or cubic or
// sinc, which costs more than the rest of a run; one input in four may do
// that, the others keep to the trackers' rules, headroom, none and linear.
struct Setup {
    unsigned loadOptions;
    unsigned renderOptions;
    unsigned changeable;  // the render options the script may turn over
    int interpolation;
    int interpolations;   // how many modes from INTERPOLATION_NONE on it may take
};

Setup SetupFor(const uint8_t* data, size_t size)
{
    uint32_t hash = 2166136261u ^ static_cast<uint32_t>(size);
    for (size_t i = 0; i < size && i < 64; i++)
        hash = (hash ^ data[i]) * 16777619u;
    const unsigned formats = audio::AudioPlayer::LOAD_XM_MODULES | audio::AudioPlayer::LOAD_S3M_MODULES |
                             audio::AudioPlayer::LOAD_DECODED_SOUNDS;
    const bool tables = ((hash >> 3) & 3) == 0;
    Setup setup;
    setup.loadOptions = (hash & 7) == 0 ? 0 : formats;
    setup.changeable = tables ? 0xF
                              : audio::AudioPlayer::RENDER_TRACKER_RULES | audio::AudioPlayer::RENDER_HEADROOM;
    setup.renderOptions = (hash >> 5) & setup.changeable;
    setup.interpolations = tables ? 4 : 2;
    setup.interpolation = audio::INTERPOLATION_NONE + static_cast<int>((hash >> 9) % setup.interpolations);
    return setup;
}

// Pulls about `ms` milliseconds of output, as a host's audio callback would.
void Pull(audio::AudioPlayer* player, const fuzz::PlayFormat& format, int ms)
{
    uint8_t block[2048 * 4];
    const long total = static_cast<long>(format.frequency) * ms / 1000;
    for (long done = 0; done < total; done += 2048) {
        if (player->Render(block, 2048) != ERR_OK)
            std::abort();
    }
}

// What a module holds, and the song operations on every handle the script
// made, with values taken from the script: a failure must be reported.
void AskSongs(const fuzz::FuzzCore& fuzz, audio::AudioPlayer* player, audio::Module* module,
              const unsigned* handles, const uint8_t* script)
{
    if (module != nullptr) {
        int value = 0;
        const char* text = nullptr;
        fuzz.ExpectReported(module->GetTitle(&text));
        fuzz.ExpectReported(module->GetNumChannelsUsed(&value));
        fuzz.ExpectReported(module->GetLength(&value));
        fuzz.ExpectReported(module->GetSampleName(script[0] % 40 - 4, &text));
        fuzz.ExpectReported(module->GetInstrumentName(script[1] % 40 - 4, &text));
    }
    for (int i = 0; i < 4; ++i) {
        const unsigned handle = handles[i];
        const int a = script[i];
        const int b = script[i + 4];
        int order = 0, pattern = 0, row = 0;
        bool muted = false;
        fuzz.ExpectReported(player->GetSongPosition(handle, &order, &pattern, &row));
        fuzz.ExpectReported(player->GetPlayTime(handle, &row));
        fuzz.ExpectReported(player->GetSoundPosition(handle, &row));
        fuzz.ExpectReported(player->SetEventMask(handle, static_cast<unsigned>(a & 7)));
        fuzz.ExpectReported(player->SeekOrder(handle, a - 8, b - 8));
        fuzz.ExpectReported(player->SeekTime(handle, (a - 8) * 997 * b));
        fuzz.ExpectReported(player->SetChannelMute(handle, b % 70 - 3, (a & 1) != 0));
        fuzz.ExpectReported(player->GetChannelMute(handle, a % 70 - 3, &muted));
    }
}

// Takes every event there is.
void DrainEvents(audio::AudioPlayer* player)
{
    int type = 0;
    unsigned lost = 0;
    do {
        if (player->PollEvent(&type, nullptr, nullptr, nullptr) != ERR_OK)
            std::abort();
    } while (type != audio::AudioPlayer::EVENT_NONE);
    if (player->GetLostEvents(&lost) != ERR_OK)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    fuzz::FuzzCore fuzz;
    const fuzz::PlayFormat format = fuzz::FormatFor(data, size);
    audio::AudioPlayerConfig config;
    config.outputDriver = audio::DRIVER_PULL;
    config.bufferLength = 50;
    config.frequency = static_cast<int>(format.frequency);
    config.bits = format.bits;
    config.channels = format.channels;
    config.numSlots = 4;
    config.interpolation = format.interpolation;
    audio::AudioPlayer* player = nullptr;
    if (audio::AudioPlayer::Create(fuzz.core, &config, &player) != ERR_OK)
        std::abort();
    const Setup setup = SetupFor(data, size);
    unsigned renderOptions = setup.renderOptions;
    if (player->SetLoadOptions(setup.loadOptions) != ERR_OK || player->SetRenderOptions(renderOptions) != ERR_OK)
        std::abort();
    fuzz.ExpectReported(player->SetInterpolation(setup.interpolation));
    const int length = static_cast<int>(size);

    audio::Sound* sound = nullptr;
    fuzz.ExpectReported(player->LoadSoundResource(data, length, &sound));
    audio::Module* module = nullptr;
    fuzz.ExpectReported(player->LoadModuleResource(data, length, &module));

    // What the host does with them: a script of one call per byte, read
    // from bytes 4 to 19, which are the song name in MOD and IT files.
    static const uint8_t kDefaultScript[] = {0x00, 0x21, 0x31, 0x0F, 0x03, 0x0A, 0x15, 0x0F, 0x04, 0x0D,
                                             0x0F, 0x0D, 0x12, 0x02, 0x11, 0x0F};
    const uint8_t* script = size >= 20 ? data + 4 : kDefaultScript;
    unsigned handles[4] = {0, 0, 0, 0};
    unsigned next = 0;
    bool outputPaused = false;
    for (int step = 0; step < 16; ++step) {
        const int op = script[step] & 0x0F;
        const int arg = script[step] >> 4;
        const unsigned handle = handles[arg % 4];
        unsigned made = 0;
        switch (op) {
        case 0:
            if (sound != nullptr) {
                fuzz.ExpectReported(player->Play(sound, (arg & 1) != 0, &made));
                handles[next++ % 4] = made;
            }
            break;
        case 1:
            if (module != nullptr) {
                fuzz.ExpectReported(player->Play(module, (arg & 2) != 0, (arg & 1) != 0, &made));
                handles[next++ % 4] = made;
            }
            break;
        case 2: player->Stop(handle); break;
        case 3: player->Pause(handle); break;
        case 4: player->Resume(handle); break;
        case 5: player->SetVolume(handle, static_cast<unsigned char>(arg * 17)); break;
        case 6: player->SetFrequency(handle, arg * 6000 - 1000); break;
        case 7: player->SetPan(handle, static_cast<unsigned char>(arg * 17)); break;
        case 8: player->StopCopies(sound); break;
        case 9: player->StopAll(); break;
        case 10: player->ReleaseFinishedSlots(); break;
        case 11:
            if (module != nullptr)
                module->SetDefaults(arg * 17, arg * 16);
            break;
        case 12:
            if (sound != nullptr)
                sound->SetLoop(arg % 3, arg, -1);
            break;
        case 13:
            if (outputPaused)
                player->ResumeOutput();
            else
                player->PauseOutput(0);
            outputPaused = !outputPaused;
            break;
        case 14:
            // Mid-song changes of the mixing path: an interpolation, and one
            // render option turned over, of those the setup allows.
            fuzz.ExpectReported(player->SetInterpolation(audio::INTERPOLATION_NONE + arg % setup.interpolations));
            renderOptions ^= (1u << (arg >> 2)) & setup.changeable;
            if (player->SetRenderOptions(renderOptions) != ERR_OK)
                std::abort();
            player->SetMasterVolume(arg * 17);
            break;
        case 15: Pull(player, format, 400); break;
        }
        Pull(player, format, 30);
        if (step % 4 == 3) {
            AskSongs(fuzz, player, module, handles, script);
            DrainEvents(player);
        }
    }
    player->StopCopies(sound);
    player->FreeSoundResource(sound);
    player->FreeModuleResource(module);
    player->Destroy();
    return 0;
}
