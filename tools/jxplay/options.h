#ifndef JXPLAY_OPTIONS_H
#define JXPLAY_OPTIONS_H

#include <string>
#include <vector>

namespace jxplay {

struct Options {
    std::vector<std::string> files;  // none: the built-in demo songs
    std::string wavPath;             // --wav: render into this file, no device
    bool info = false;               // --info: describe the files, play nothing
    bool loop = false;               // --loop
    bool verbose = false;            // --verbose: the library's log on stderr
    bool strict = false;             // --strict: only what the player takes without load options
    bool help = false;               // --help
    bool version = false;            // --version
    double seconds = 0;              // --seconds: at most this long per file; 0 = to the end
    int rate = 44100;                // --rate
    int bits = 16;                   // --bits
    int channels = 2;                // --mono sets 1
    int interpolation = 0;           // --interpolation none|linear|cubic|sinc; 0: sinc, linear with --strict
    int volume = -1;                 // --volume: master volume 0..255; -1 keeps the player's
    int sfxVolume = -1;              // --sfx-volume: effects master volume 0..255
};

// Reads the command line. False with one line in *error for bad usage.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

// The --help text.
const char* UsageText();

// The --version text: jxplay's version and that of the libjx.so it runs on.
std::string VersionText();

}  // namespace jxplay

#endif
