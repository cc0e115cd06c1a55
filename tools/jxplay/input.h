#ifndef JXPLAY_INPUT_H
#define JXPLAY_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include <jx/jx.h>

#include "options.h"
#include "toollogger.h"

namespace jxplay {

// A file to play, read whole, or a built-in song.
struct Input {
    std::string name;            // as the user gave it, or the demo song's file name
    std::vector<uint8_t> bytes;  // the whole file
};

// Reads a file whole. False with the reason in one line (missing,
// unreadable, a directory, empty).
bool ReadInput(const std::string& path, Input* input, std::string* reason);

// A RIFF WAVE file is played as a sound effect, anything else as a module.
bool IsWave(const std::vector<uint8_t>& bytes);

// What one input became in a player.
struct Loaded {
    jx::audio::Sound* sound = nullptr;
    jx::audio::Module* module = nullptr;
};

// Loads input into player. False with the library's reason in one line.
bool Load(jx::audio::AudioPlayer* player, ToolLogger* logger, const Input& input, Loaded* loaded,
          std::string* reason);
void Free(jx::audio::AudioPlayer* player, Loaded* loaded);

// Starts what was loaded; false when the player refused.
bool Start(jx::audio::AudioPlayer* player, const Loaded& loaded, bool loop, bool paused, unsigned* handle);

// A player of the options' format over the given driver.
jx::Error CreatePlayer(jx::Core* core, const Options& options, int driver, jx::audio::AudioPlayer** player);

// The facts of a loaded input that the first line shows.
struct Facts {
    std::string format;     // "MOD (M.K., 4 channels)", "IT", "WAVE IMA ADPCM"...
    bool song = false;      // a module, not a sound
    std::string title;      // empty for sounds
    int channels = 0;       // the channels a song uses; 1 for a sound
    int rate = 0;           // a sound's own rate; the output rate for a module
    long sourceFrames = 0;  // a sound's frames at its own rate
    long frames = 0;        // one pass at the output rate; a song's to the millisecond
    bool endless = false;   // the song does not end
};

// Facts of a loaded input, from what the player tells of it.
Facts GetFacts(const Options& options, const Input& input, const Loaded& loaded);
std::string FactsLine(const Input& input, const Facts& facts, int outputRate);
// "m:ss.s"
std::string FormatTime(double seconds);

// --info: everything the file holds, several lines.
void PrintInfo(std::FILE* out, const Options& options, const Input& input, const Loaded& loaded, const Facts& facts);

}  // namespace jxplay

#endif
