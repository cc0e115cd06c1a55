/*
 * Turns a file on disk into something the player can play, and describes it in text. The bytes are
 * read whole into an Input, and loading picks a path from them: a WAVE becomes a sound, anything
 * else is tried as a module and then, unless loads are strict, as a stream. Facts are then
 * gathered from the loaded resource and the raw bytes, and the one-line and the long descriptions
 * are built from those facts. Two file-wide variables link the steps: creating the player records
 * whether loads are strict, and loading records which player to ask about streams. So the player
 * is created first, then the file is loaded, and only then are facts asked for.
 */
#include "input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "loadoptions.h"
#include "streams.h"

namespace jxplay {

namespace {

// Streams: loads made without --strict try them, and their facts come from
// the player that loaded them (jxplay has one player at a time).
bool strictLoads = false;
// Borrowed, not owned. Load sets it on each call, and GetFacts and PrintInfo hand it on for
// streams, so that player must still exist when they run.
jx::audio::AudioPlayer* streamPlayer = nullptr;

// The top byte is made unsigned before its shift, because a byte of 0x80 or more would not fit a
// signed int there. The bytes 44 AC 00 00 give 0xAC44, which is 44100.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The fields of a WAVE file's fmt chunk; false when there is none.
struct WaveFormat {
    // The zeros stay when no fmt chunk is found; GetFacts then shows the codec as "format 0x0000".
    int tag = 0, channels = 0, rate = 0, bits = 0;
};

// Walks the chunks from byte 12, behind "RIFF", the size and "WAVE". A fmt chunk that is too
// short, or cut off by the end of the file, is not read but stepped over like any other chunk.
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
        // The sum is 64 bits wide, so a huge size cannot wrap round to an earlier place and loop
        // for ever. A chunk at 12 with size 5 leads to 12 + 8 + 5 + 1 = 26; one that reaches past
        // the end stops the search.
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
    // The field need not end in a zero byte: strnlen stops at the first one or at size.
    std::string name(field, strnlen(field, size));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

// The name a module gives, or "" when it has none.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// "MOD (M.K.)": the signature says how the channels are laid out.
std::string ModFormat(const Input& input)
{
    // The signature takes bytes 1080 to 1083, so a shorter file has none to show.
    if (input.bytes.size() < 1084)
        return "MOD";
    return "MOD (" + Name(reinterpret_cast<const char*>(&input.bytes[1080]), 4) + ")";
}

std::string ModuleFormat(jx::audio::Module* module, const Input& input)
{
    int format = 0;
    module->GetFormat(&format);
    int instruments = 0;
    module->GetNumInstruments(&instruments);
    switch (format) {
    case jx::audio::MODULE_FORMAT_MOD: return ModFormat(input);
    case jx::audio::MODULE_FORMAT_IT: return instruments > 0 ? "IT (instruments)" : "IT (samples)";
    case jx::audio::MODULE_FORMAT_XM: return "XM";
    case jx::audio::MODULE_FORMAT_S3M: return "S3M";
    case jx::audio::MODULE_FORMAT_STREAM: return "stream";
    default: return "module";
    }
}

// What jxplay takes, for a file that is none of it: --strict leaves XM, S3M
// and streams off.
const char* NotTakenReason()
{
    return strictLoads ? "not a WAVE, MOD or IT file, all that --strict takes"
                       : "not a WAVE, MOD, IT, XM or S3M file, nor Ogg Vorbis, Opus, FLAC or MP3 music";
}

}  // namespace

// On false, reason says why. A failure after the file was opened can leave input with its name and
// part of the bytes, so use it only on true.
bool ReadInput(const std::string& path, Input* input, std::string* reason)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    // On Linux fopen can open a directory for reading and only the read fails, so directories are
    // turned away beforehand.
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
    // Kept before fclose, which may change errno.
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

// Bytes 4 to 7, the RIFF size, are not compared. The length test comes first so that neither
// memcmp reads past the end.
bool IsWave(const std::vector<uint8_t>& bytes)
{
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(&bytes[8], "WAVE", 4) == 0;
}

// On true, loaded holds a sound for a WAVE and a module for anything else, streams included.
// Reason may then still hold the text of the failed module attempt, so it counts only on false.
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
    // This text was copied before the stream attempt, so nothing logged there replaces it. If
    // nothing is left without the full stops, the error code chooses the words below.
    while (!reason->empty() && reason->back() == '.')
        reason->pop_back();
    if (!reason->empty())
        return false;
    if (result == jx::ERR_INVALID_FILE_FORMAT)
        *reason = IsWave(input.bytes) ? "not a WAVE file the player takes" : NotTakenReason();
    else
        *reason = jx::GetErrorMsg(result);
    return false;
}

// Takes the player that loaded the resource. The reset at the end clears both pointers, so a
// second call frees nothing.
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
    // Play takes a loop argument for modules but not for sounds, so a sound gets its loop before
    // it starts.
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
    // An interpolation of 0 means none was asked for; one that was asked for holds under --strict
    // too.
    config.interpolation = options.interpolation != 0 ? options.interpolation
                                                      : (options.strict ? jx::audio::INTERPOLATION_LINEAR
                                                                        : jx::audio::INTERPOLATION_SINC);
    jx::Error result = jx::audio::AudioPlayer::Create(core, &config, player);
    if (result != jx::ERR_OK)
        return result;
    (*player)->SetLoadOptions(LoadOptions(options));
    strictLoads = options.strict;
    // Every render option too, unless --strict.
    if (!options.strict)
        (*player)->SetRenderOptions(jx::audio::AudioPlayer::RENDER_EXACT_PITCH | jx::audio::AudioPlayer::RENDER_RAMPS |
                                    jx::audio::AudioPlayer::RENDER_TRACKER_RULES |
                                    jx::audio::AudioPlayer::RENDER_HEADROOM);
    // A negative volume leaves the player's own setting alone, while 0 is a real value and is set.
    if (options.volume >= 0)
        (*player)->SetMasterVolume(options.volume);
    if (options.sfxVolume >= 0)
        (*player)->SetSFXMasterVolume(options.sfxVolume);
    return jx::ERR_OK;
}

Facts GetFacts(const Options& options, const Input& input, const Loaded& loaded)
{
    Facts facts;
    if (loaded.sound != nullptr) {
        WaveFormat format;
        ReadWaveFormat(input.bytes, &format);
        facts.format = "WAVE " + WaveCodec(format.tag);
        if (format.tag == 1)
            facts.format += " " + std::to_string(format.bits) + "-bit";
        facts.channels = 1;
        loaded.sound->GetDefaults(&facts.rate, nullptr, nullptr, nullptr);
        int length = 0;
        loaded.sound->GetLength(&length);
        facts.sourceFrames = length;
        // Frames are counted at the output rate and rounded up, so the last part of a frame
        // counts: 100 frames at 8000 Hz played at 44100 Hz are 551.25, giving 552.
        if (facts.rate > 0)
            facts.frames = static_cast<long>(std::ceil(static_cast<double>(length) * options.rate / facts.rate));
        return facts;
    }
    // Streams share the module pointer, so they must be told apart before the song questions
    // below.
    if (IsStream(loaded.module)) {
        StreamFacts(streamPlayer, loaded.module, options.rate, &facts.format, &facts.channels, &facts.rate,
                    &facts.frames);
        return facts;
    }
    jx::audio::Module* module = loaded.module;
    facts.song = true;
    facts.format = ModuleFormat(module, input);
    const char* title = nullptr;
    module->GetTitle(&title);
    facts.title = Text(title);
    module->GetNumChannelsUsed(&facts.channels);
    facts.rate = options.rate;
    int milliseconds = 0;
    module->GetLength(&milliseconds);
    // The endless mark is no duration, so it must be caught before milliseconds become frames.
    facts.endless = milliseconds == jx::audio::Module::LENGTH_ENDLESS;
    if (!facts.endless)
        facts.frames = static_cast<long>(static_cast<double>(milliseconds) * options.rate / 1000);
    return facts;
}

// Cuts to tenths instead of rounding, and does not split off hours. 75.48 seconds are 754 tenths:
// 754 / 600 is 1, 75 % 60 is 15 and 754 % 10 is 4, giving "1:15.4". An hour reads "60:00.0".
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
    if (facts.song)
        line += ", " + std::to_string(facts.channels) + " channels";
    else
        line += ", mono";
    line += ", " + std::to_string(facts.rate) + " Hz";
    // The frames count at the output rate, not at facts.rate, so outputRate must be the rate
    // GetFacts was given.
    line += ", " + (facts.endless ? std::string("endless") : FormatTime(static_cast<double>(facts.frames) / outputRate));
    return line;
}

namespace {

// The instruments' or samples' names under their heading.
void PrintNames(std::FILE* out, jx::audio::Module* module, const char* heading, int count,
                jx::Error (jx::audio::Module::*name)(int, const char**))
{
    // The unnamed ones, often unused slots, are left out; the numbers stay.
    bool headed = false;
    for (int i = 0; i < count; i++) {
        const char* text = nullptr;
        (module->*name)(i, &text);
        if (Text(text).empty())
            continue;
        // The heading waits for the first name, so a module without names prints none. Names at
        // indexes 0 and 4 come out as 1 and 5.
        if (!headed)
            std::fprintf(out, "  %s\n", heading);
        headed = true;
        std::fprintf(out, "    %3d  %s\n", i + 1, text);
    }
}

}  // namespace

// Facts must come from GetFacts for the same loaded resource and options, since the length divides
// its frames by options.rate.
void PrintInfo(std::FILE* out, const Options& options, const Input& input, const Loaded& loaded, const Facts& facts)
{
    std::fprintf(out, "%s\n", input.name.c_str());
    std::fprintf(out, "  format       %s\n", facts.format.c_str());
    std::string length = facts.endless ? "endless" : FormatTime(static_cast<double>(facts.frames) / options.rate);
    if (loaded.sound != nullptr) {
        std::fprintf(out, "  channels     1\n");
        std::fprintf(out, "  rate         %d Hz\n", facts.rate);
        // This is the file's own frame count, while the length below comes from the frames at the
        // output rate.
        std::fprintf(out, "  frames       %ld\n", facts.sourceFrames);
        std::fprintf(out, "  length       %s\n", length.c_str());
        return;
    }
    if (IsStream(loaded.module)) {
        PrintStreamInfo(out, streamPlayer, loaded.module);
        return;
    }
    jx::audio::Module* module = loaded.module;
    int orders = 0, patterns = 0, instruments = 0, samples = 0;
    module->GetNumOrders(&orders);
    module->GetNumPatterns(&patterns);
    module->GetNumInstruments(&instruments);
    module->GetNumSamples(&samples);
    std::fprintf(out, "  title        \"%s\"\n", facts.title.c_str());
    std::fprintf(out, "  channels     %d\n", facts.channels);
    std::fprintf(out, "  orders       %d\n", orders);
    std::fprintf(out, "  patterns     %d\n", patterns);
    std::fprintf(out, "  length       %s\n", length.c_str());
    std::fprintf(out, "  needs        %s\n", LoadOptionsNeeded(options, input).c_str());
    PrintNames(out, module, "instruments", instruments, &jx::audio::Module::GetInstrumentName);
    PrintNames(out, module, "samples", samples, &jx::audio::Module::GetSampleName);
}

}  // namespace jxplay
