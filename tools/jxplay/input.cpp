#include "input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "jxbasemodule.h"
#include "jxbasesound.h"
#include "jxitmodule.h"
#include "jxmodmodule.h"
#include "jxsoundoutput.h"
#include "streams.h"

namespace jxplay {

namespace {

// Streams: loads made without --strict try them, and their facts come from
// the player that loaded them (jxplay has one player at a time).
bool strictLoads = false;
jx::audio::AudioPlayer* streamPlayer = nullptr;

// A song that has not ended after this long is taken as endless.
const double kScanLimitSeconds = 2 * 3600;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The fields of a WAVE file's fmt chunk; false when there is none.
struct WaveFormat {
    int tag = 0, channels = 0, rate = 0, bits = 0;
};

bool ReadWaveFormat(const std::vector<uint8_t>& bytes, WaveFormat* format)
{
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = Le32(&bytes[at + 4]);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16 && at + 8 + 16 <= bytes.size()) {
            const uint8_t* f = &bytes[at + 8];
            format->tag = Le16(f);
            format->channels = Le16(f + 2);
            format->rate = static_cast<int>(Le32(f + 4));
            format->bits = Le16(f + 14);
            return true;
        }
        // Chunks are padded to an even size.
        uint64_t next = static_cast<uint64_t>(at) + 8 + size + (size & 1);
        if (next > bytes.size())
            break;
        at = static_cast<size_t>(next);
    }
    return false;
}

std::string WaveCodec(int tag)
{
    switch (tag) {
    case 1: return "PCM";
    case 2: return "MS ADPCM";
    case 0x11: return "IMA ADPCM";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "format 0x%04x", tag);
        return text;
    }
    }
}

// Trailing blanks and padding off a fixed-size name field.
std::string Name(const char* field, size_t size)
{
    std::string name(field, strnlen(field, size));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

jx::audio::BaseModule* AsBase(jx::audio::Module* module) { return static_cast<jx::audio::BaseModule*>(module); }

// Frames of one pass of the song: its ticks run to the end in a player of
// their own, where nothing mixes them.
long SongFrames(jx::Core* core, const Options& options, const Input& input, bool* endless)
{
    *endless = false;
    jx::audio::AudioPlayer* player = nullptr;
    if (CreatePlayer(core, options, jx::audio::DRIVER_PULL, &player) != jx::ERR_OK)
        return 0;
    jx::audio::Module* module = nullptr;
    long frames = 0;
    unsigned handle = 0;
    if (player->LoadModuleResource(input.bytes.data(), static_cast<int>(input.bytes.size()), &module) == jx::ERR_OK &&
        player->Play(module, false, false, &handle) == jx::ERR_OK) {
        const long limit = static_cast<long>(kScanLimitSeconds * options.rate);
        jx::audio::BaseModule* song = AsBase(module);
        for (;;) {
            int tick = song->OnTick();
            if (tick <= 0)
                break;
            frames += tick;
            if (frames > limit) {
                *endless = true;
                break;
            }
        }
    }
    if (module != nullptr)
        player->FreeModuleResource(module);
    player->Destroy();
    return frames;
}

}  // namespace

bool ReadInput(const std::string& path, Input* input, std::string* reason)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        *reason = "is a directory";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *reason = std::strerror(errno);
        return false;
    }
    input->name = path;
    input->bytes.clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        input->bytes.insert(input->bytes.end(), chunk, chunk + got);
    bool failed = std::ferror(file) != 0;
    int error = errno;
    std::fclose(file);
    if (failed) {
        *reason = std::strerror(error);
        return false;
    }
    if (input->bytes.empty()) {
        *reason = "the file is empty";
        return false;
    }
    // The library takes sizes as int.
    if (input->bytes.size() > 0x7FFFFFFF) {
        *reason = "the file is too large";
        return false;
    }
    return true;
}

bool IsWave(const std::vector<uint8_t>& bytes)
{
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(&bytes[8], "WAVE", 4) == 0;
}

bool Load(jx::audio::AudioPlayer* player, ToolLogger* logger, const Input& input, Loaded* loaded, std::string* reason)
{
    logger->ClearReason();
    streamPlayer = player;
    const int size = static_cast<int>(input.bytes.size());
    jx::Error result;
    if (IsWave(input.bytes))
        result = player->LoadSoundResource(input.bytes.data(), size, &loaded->sound);
    else
        result = player->LoadModuleResource(input.bytes.data(), size, &loaded->module);
    if (result == jx::ERR_OK)
        return true;
    // The library's explanatory line says it best; the code alone only says what kind of failure.
    *reason = logger->Reason();
    // What is no module may be music to stream; if not, the module's reason stands.
    if (!IsWave(input.bytes) && result == jx::ERR_INVALID_FILE_FORMAT && !strictLoads &&
        player->LoadStreamResource(input.bytes.data(), size, &loaded->module) == jx::ERR_OK)
        return true;
    while (!reason->empty() && reason->back() == '.')
        reason->pop_back();
    if (!reason->empty())
        return false;
    if (result == jx::ERR_INVALID_FILE_FORMAT)
        *reason = IsWave(input.bytes) ? "not a WAVE file the player takes" : "not a WAVE, MOD or IT file";
    else
        *reason = jx::GetErrorMsg(result);
    return false;
}

void Free(jx::audio::AudioPlayer* player, Loaded* loaded)
{
    if (loaded->sound != nullptr)
        player->FreeSoundResource(loaded->sound);
    if (loaded->module != nullptr)
        player->FreeModuleResource(loaded->module);
    *loaded = Loaded();
}

bool Start(jx::audio::AudioPlayer* player, const Loaded& loaded, bool loop, bool paused, unsigned* handle)
{
    if (loaded.module != nullptr)
        return player->Play(loaded.module, paused, loop, handle) == jx::ERR_OK;
    if (loop)
        loaded.sound->SetLoop(jx::audio::LOOP_FORWARD, 0, -1);
    return player->Play(loaded.sound, paused, handle) == jx::ERR_OK;
}

jx::Error CreatePlayer(jx::Core* core, const Options& options, int driver, jx::audio::AudioPlayer** player)
{
    jx::audio::AudioPlayerConfig config;
    config.outputDriver = driver;
    config.frequency = options.rate;
    config.bits = options.bits;
    config.channels = options.channels;
    config.interpolation = options.interpolation != 0 ? options.interpolation
                                                      : (options.strict ? jx::audio::INTERPOLATION_LINEAR
                                                                        : jx::audio::INTERPOLATION_SINC);
    jx::Error result = jx::audio::AudioPlayer::Create(core, &config, player);
    if (result != jx::ERR_OK)
        return result;
    // Compressed IT samples, disabled IT channels, S3M and XM songs and decoded
    // sounds are taken unless --strict.
    if (!options.strict)
        (*player)->SetLoadOptions(jx::audio::AudioPlayer::LOAD_IT_COMPRESSED_SAMPLES |
                                  jx::audio::AudioPlayer::LOAD_IT_DISABLED_CHANNELS |
                                  jx::audio::AudioPlayer::LOAD_S3M_MODULES |
                                  jx::audio::AudioPlayer::LOAD_XM_MODULES |
                                  jx::audio::AudioPlayer::LOAD_DECODED_SOUNDS);
    strictLoads = options.strict;
    // So is every render option.
    if (!options.strict)
        (*player)->SetRenderOptions(jx::audio::AudioPlayer::RENDER_EXACT_PITCH | jx::audio::AudioPlayer::RENDER_RAMPS |
                                    jx::audio::AudioPlayer::RENDER_TRACKER_RULES |
                                    jx::audio::AudioPlayer::RENDER_HEADROOM);
    if (options.volume >= 0)
        (*player)->SetMasterVolume(options.volume);
    if (options.sfxVolume >= 0)
        (*player)->SetSFXMasterVolume(options.sfxVolume);
    return jx::ERR_OK;
}

Facts GetFacts(jx::Core* core, const Options& options, const Input& input, const Loaded& loaded)
{
    Facts facts;
    if (loaded.sound != nullptr) {
        jx::audio::BaseSound* sound = static_cast<jx::audio::BaseSound*>(loaded.sound);
        WaveFormat format;
        ReadWaveFormat(input.bytes, &format);
        facts.format = "WAVE " + WaveCodec(format.tag);
        if (format.tag == 1)
            facts.format += " " + std::to_string(format.bits) + "-bit";
        facts.channels = 1;
        facts.rate = sound->GetFrequency();
        if (facts.rate > 0)
            facts.frames = static_cast<long>(std::ceil(static_cast<double>(sound->GetLength()) * options.rate / facts.rate));
        return facts;
    }
    if (IsStream(loaded.module)) {
        StreamFacts(streamPlayer, loaded.module, options.rate, &facts.format, &facts.channels, &facts.rate,
                    &facts.frames);
        return facts;
    }
    jx::audio::BaseModule* module = AsBase(loaded.module);
    facts.channels = module->GetNumChannels();
    facts.rate = options.rate;
    if (jx::audio::MODModule* mod = dynamic_cast<jx::audio::MODModule*>(module)) {
        std::string signature(reinterpret_cast<const char*>(&input.bytes[1080]), 4);
        facts.format = "MOD (" + signature + ")";
        facts.title = Name(mod->GetTitle(), 20);
    } else if (jx::audio::ITModule* it = dynamic_cast<jx::audio::ITModule*>(module)) {
        facts.format = it->UsesInstruments() ? "IT (instruments)" : "IT (samples)";
        facts.title = Name(it->GetHeader().songName, sizeof it->GetHeader().songName);
    }
    facts.frames = SongFrames(core, options, input, &facts.endless);
    return facts;
}

std::string FormatTime(double seconds)
{
    if (seconds < 0)
        seconds = 0;
    long tenths = static_cast<long>(seconds * 10);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

std::string FactsLine(const Input& input, const Facts& facts, int outputRate)
{
    std::string line = input.name + ": " + facts.format;
    if (!facts.title.empty())
        line += ", \"" + facts.title + "\"";
    if (facts.channels > 1 || !facts.title.empty())
        line += ", " + std::to_string(facts.channels) + " channels";
    else
        line += ", mono";
    line += ", " + std::to_string(facts.rate) + " Hz";
    line += ", " + (facts.endless ? std::string("endless") : FormatTime(static_cast<double>(facts.frames) / outputRate));
    return line;
}

// What of the player's load options the song needs: a strict player refuses
// compressed samples and disabled channels (pan bytes 128..254 before the 255
// that ends the channels).
std::string LoadOptionsNeeded(jx::audio::ITModule& it)
{
    const jx::audio::ITHeader& header = it.GetHeader();
    bool compressed = false;
    for (int i = 0; i < header.smpNum; i++)
        compressed = compressed || (it.GetSampleHeader(i).flags & jx::audio::IT_SAMPLE_COMPRESSED) != 0;
    bool disabled = false;
    for (int c = 0; c < 64 && header.channelPan[c] != 255; c++)
        disabled = disabled || header.channelPan[c] >= 128;
    if (compressed && disabled)
        return "compressed samples, disabled channels (refused with --strict)";
    if (compressed)
        return "compressed samples (refused with --strict)";
    if (disabled)
        return "disabled channels (refused with --strict)";
    return "no load option";
}

void PrintInfo(std::FILE* out, const Input& input, const Loaded& loaded, const Facts& facts, int outputRate)
{
    std::fprintf(out, "%s\n", input.name.c_str());
    std::fprintf(out, "  format       %s\n", facts.format.c_str());
    std::string length = facts.endless ? "endless" : FormatTime(static_cast<double>(facts.frames) / outputRate);
    if (loaded.sound != nullptr) {
        jx::audio::BaseSound* sound = static_cast<jx::audio::BaseSound*>(loaded.sound);
        std::fprintf(out, "  channels     1\n");
        std::fprintf(out, "  rate         %d Hz\n", sound->GetFrequency());
        std::fprintf(out, "  frames       %d\n", sound->GetLength());
        std::fprintf(out, "  length       %s\n", length.c_str());
        return;
    }
    if (IsStream(loaded.module)) {
        PrintStreamInfo(out, streamPlayer, loaded.module);
        return;
    }
    jx::audio::BaseModule* module = AsBase(loaded.module);
    std::fprintf(out, "  title        \"%s\"\n", facts.title.c_str());
    std::fprintf(out, "  channels     %d\n", module->GetNumChannels());
    std::fprintf(out, "  orders       %d\n", module->GetNumOrders());
    if (jx::audio::MODModule* mod = dynamic_cast<jx::audio::MODModule*>(module)) {
        std::fprintf(out, "  patterns     %d\n", mod->GetNumPatterns());
        std::fprintf(out, "  length       %s\n", length.c_str());
        std::fprintf(out, "  samples\n");
        for (int i = 0; i < 31; i++) {
            const jx::audio::ModSample& sample = mod->GetSample(i);
            std::string name = Name(sample.name, sizeof sample.name);
            if (sample.length == 0 && name.empty())
                continue;
            std::fprintf(out, "    %2d  %-22s  %6d bytes%s\n", i + 1, name.c_str(), sample.length,
                         sample.loopLength > 2 ? ", loops" : "");
        }
    } else if (jx::audio::ITModule* it = dynamic_cast<jx::audio::ITModule*>(module)) {
        const jx::audio::ITHeader& header = it->GetHeader();
        std::fprintf(out, "  patterns     %d\n", header.patNum);
        std::fprintf(out, "  length       %s\n", length.c_str());
        std::fprintf(out, "  needs        %s\n", LoadOptionsNeeded(*it).c_str());
        if (it->UsesInstruments()) {
            std::fprintf(out, "  instruments\n");
            for (int i = 0; i < header.insNum; i++) {
                const jx::audio::ITInstrument& instrument = it->GetInstrument(i);
                std::fprintf(out, "    %3d  %s\n", i + 1, Name(instrument.name, sizeof instrument.name).c_str());
            }
        }
        std::fprintf(out, "  samples\n");
        for (int i = 0; i < header.smpNum; i++) {
            const jx::audio::ITSampleHeader& sample = it->GetSampleHeader(i);
            std::fprintf(out, "    %3d  %-26s  %7u frames%s%s\n", i + 1, Name(sample.name, sizeof sample.name).c_str(),
                         static_cast<unsigned>(sample.length),
                         (sample.flags & jx::audio::IT_SAMPLE_16BIT) ? ", 16-bit" : ", 8-bit",
                         (sample.flags & jx::audio::IT_SAMPLE_LOOP) ? ", loops" : "");
        }
    }
}

}  // namespace jxplay
