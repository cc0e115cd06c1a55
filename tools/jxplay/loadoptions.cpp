/*
 * Picks the load options for a player and finds by trial loading which of them an input depends
 * on. Both jobs draw on one table, so a new row reaches both. The search first tries the input
 * with no option at all, and goes through the table only when that is refused.
 */
#include "loadoptions.h"

#include "toollogger.h"

namespace jxplay {

namespace {

struct LoadOption {
    unsigned bit;
    const char* lets;  // what the player takes with it
};

// Every option jxplay sets, with what it lets in.
const LoadOption kLoadOptions[] = {
    {jx::audio::AudioPlayer::LOAD_IT_COMPRESSED_SAMPLES, "compressed samples"},
    {jx::audio::AudioPlayer::LOAD_IT_DISABLED_CHANNELS, "disabled channels"},
    {jx::audio::AudioPlayer::LOAD_XM_MODULES, "XM songs"},
    {jx::audio::AudioPlayer::LOAD_S3M_MODULES, "S3M songs"},
    {jx::audio::AudioPlayer::LOAD_DECODED_SOUNDS, "decoded sounds"},
};

unsigned AllLoadOptions()
{
    unsigned all = 0;
    for (const LoadOption& option : kLoadOptions)
        all |= option.bit;
    return all;
}

// True when a player with these load options takes the input.
bool Takes(jx::audio::AudioPlayer* player, unsigned bits, const Input& input)
{
    // One player serves all the trials, so the bits are set before each load.
    if (player->SetLoadOptions(bits) != jx::ERR_OK)
        return false;
    const int size = static_cast<int>(input.bytes.size());
    if (IsWave(input.bytes)) {
        jx::audio::Sound* sound = nullptr;
        if (player->LoadSoundResource(input.bytes.data(), size, &sound) != jx::ERR_OK)
            return false;
        // Only the outcome of the load matters, so the resource is given back at once and trials
        // do not pile up in the player.
        player->FreeSoundResource(sound);
        return true;
    }
    jx::audio::Module* module = nullptr;
    if (player->LoadModuleResource(input.bytes.data(), size, &module) != jx::ERR_OK)
        return false;
    player->FreeModuleResource(module);
    return true;
}

}  // namespace

unsigned LoadOptions(const Options& options)
{
    return options.strict ? 0 : AllLoadOptions();
}

std::string LoadOptionsNeeded(const Options& options, const Input& input)
{
    // A context of its own, whose log stays silent: the refusals are expected.
    ToolLogger quiet(false);
    jx::CoreConfig config;
    config.logger = &quiet;
    jx::Core* core = nullptr;
    if (jx::Core::Create(&config, &core) != jx::ERR_OK)
        return "unknown";
    jx::audio::AudioPlayerConfig playerConfig;
    playerConfig.outputDriver = jx::audio::DRIVER_PULL;
    playerConfig.frequency = options.rate;
    jx::audio::AudioPlayer* player = nullptr;
    std::string needed;
    if (jx::audio::AudioPlayer::Create(core, &playerConfig, &player) != jx::ERR_OK) {
        needed = "unknown";
    } else if (!Takes(player, 0, input)) {
        for (const LoadOption& option : kLoadOptions) {
            // All other options stay on, so a refusal is down to the one left out. An input that
            // fails without the first and without the second row gives "compressed samples,
            // disabled channels".
            if (!Takes(player, AllLoadOptions() & ~option.bit, input))
                needed += std::string(needed.empty() ? "" : ", ") + option.lets;
        }
        // Still empty when the input is refused with no options but loads with any single one left
        // out.
        needed = needed.empty() ? "load options" : needed;
        needed += " (refused with --strict)";
    }
    // The player is null if its creation failed; otherwise it must go before the core it was made
    // from.
    if (player != nullptr)
        player->Destroy();
    core->Destroy();
    return needed.empty() ? "no load option" : needed;
}

}  // namespace jxplay
