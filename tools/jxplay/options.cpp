/*
 * Turns the command line into Options and supplies the help and version texts. ParseOptions walks
 * the arguments once, left to right, taking each as a file, the "--" marker or an option, so a
 * repeated option's last value wins. The number parsers check syntax and range together and leave
 * their target alone on failure. Rules that involve two options are checked after the loop, when
 * the order they were given in no longer matters.
 */
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jx/core.h>

namespace jxplay {

namespace {

// Accepts a decimal number from low to high, both included, that fills the text to its end: "16"
// passes, "16x" and "" do not.
bool ParseInt(const std::string& text, int low, int high, int* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise look like
    // a failure here.
    errno = 0;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = static_cast<int>(parsed);
    return true;
}

bool ParseSeconds(const std::string& text, double* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    // The test below is written as !(parsed > 0) so that "nan" is refused too, as every comparison
    // with NaN is false. Zero is refused as well, which lets ParseOptions read 0 as no limit
    // given.
    double parsed = std::strtod(text.c_str(), &end);
    // At most a day: beyond it no frame count fits an int.
    if (errno != 0 || *end != '\0' || !(parsed > 0) || parsed > 86400)
        return false;
    *value = parsed;
    return true;
}

}  // namespace

// The ranges in this text are written by hand; a limit changed in ParseOptions must be changed
// here too.
const char* UsageText()
{
    return "usage: jxplay [OPTION]... [FILE]...\n"
           "Plays RIFF WAVE sound effects, MOD, IT, XM and S3M songs, and Ogg Vorbis, Opus,\n"
           "FLAC and MP3 music through the sound device, one after another (--strict: WAVE,\n"
           "MOD and IT only); with no FILE, the built-in demo songs.\n"
           "\n"
           "  --wav OUT.wav        render into OUT.wav as fast as possible instead (no device)\n"
           "  --seconds S          play or render at most S seconds of each file\n"
           "  --loop               repeat each file (until q, Ctrl-C or --seconds)\n"
           "  --info               print what each file holds; play nothing\n"
           "  --rate HZ            output rate, 4000..96000 (44100)\n"
           "  --bits 8|16          output sample size (16)\n"
           "  --mono               one output channel instead of two\n"
           "  --interpolation none|linear|cubic|sinc   resampling (sinc; linear with --strict)\n"
           "  --volume V           master volume, 0..255 (160)\n"
           "  --sfx-volume V       master volume of sound effects, 0..255 (255)\n"
           "  --strict             the library's defaults only: refuse IT files with compressed\n"
           "                       samples or disabled channels, XM, S3M and streams, and use\n"
           "                       none of the render options\n"
           "  --verbose            print the library's log lines on stderr\n"
           "  --help               print this help\n"
           "  --version            print jxplay's version and the library's\n"
           "\n"
           "While playing on a terminal: space pauses and resumes, q quits.\n"
           "When no sound device can be opened, each file is rendered to a WAV file\n"
           "instead and its path printed.\n"
           "Exit status: 0 played, 1 a file could not be loaded or played, 2 bad usage.\n";
}

std::string VersionText()
{
    // The library's number is the one of the libjx.so loaded now, which may
    // be newer than the one jxplay was built with.
    int library = jx::GetVersionNumber();
    char text[128];
    // The second byte is the major number and the lowest byte the minor one: 0x0203 prints as 2.3.
    // The shift binds tighter than the mask.
    std::snprintf(text, sizeof text, "jxplay %s\nlibjx %d.%d (built %s)\n", JXPLAY_VERSION, library >> 8 & 0xFF,
                  library & 0xFF, jx::GetBuildTimeStamp());
    return text;
}

// Changes only the fields that the arguments name, so the defaults are whatever the caller passes
// in. The first error ends the parse with its message in *error, and by then *options may be
// partly filled.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error)
{
    bool filesOnly = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // An empty argument and a lone "-" count as file names.
        if (filesOnly || arg.size() < 2 || arg[0] != '-') {
            options->files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            // From here on every argument is a file, which allows names that begin with a dash.
            filesOnly = true;
            continue;
        }
        // --name=value and --name value are the same.
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        size_t equals = arg.find('=');
        // Only long options are split, and at the first equals sign: "--wav=a=b.wav" has the value
        // "a=b.wav", while "-l=1" stays whole and ends as an unknown option.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        // Uses the text after the equals sign if there was one, even an empty one. Otherwise it
        // takes the next argument as it stands, dash or not, and moves i past it so that the loop
        // does not read it again.
        auto takeValue = [&]() {
            if (hasValue)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        // Refuses a value, so "--loop=1" is an error instead of being quietly accepted.
        auto flag = [&](bool* field) {
            if (hasValue) {
                *error = "option " + name + " takes no value";
                return false;
            }
            *field = true;
            return true;
        };
        bool ok = true;
        if (name == "--help" || name == "-h") {
            ok = flag(&options->help);
        } else if (name == "--version") {
            ok = flag(&options->version);
        } else if (name == "--verbose" || name == "-v") {
            ok = flag(&options->verbose);
        } else if (name == "--loop" || name == "-l") {
            ok = flag(&options->loop);
        } else if (name == "--info") {
            ok = flag(&options->info);
        } else if (name == "--strict") {
            ok = flag(&options->strict);
        } else if (name == "--mono") {
            // The option is kept as a channel count, not a flag, so this local serves only to run
            // the check in flag.
            bool mono = false;
            ok = flag(&mono);
            options->channels = 1;
        } else if (name == "--wav" || name == "--seconds" || name == "--rate" || name == "--bits" ||
                   name == "--interpolation" || name == "--volume" || name == "--sfx-volume") {
            if (!takeValue()) {
                *error = "option " + name + " needs a value";
                return false;
            }
            bool valid = true;
            if (name == "--wav") {
                // An empty path means elsewhere that no WAV file was asked for, so "--wav=" must
                // not get through.
                valid = !value.empty();
                options->wavPath = value;
            } else if (name == "--seconds") {
                valid = ParseSeconds(value, &options->seconds);
            } else if (name == "--rate") {
                valid = ParseInt(value, 4000, 96000, &options->rate);
            } else if (name == "--bits") {
                // The range alone would let 9 to 15 pass, hence the second test.
                valid = ParseInt(value, 8, 16, &options->bits) && (options->bits == 8 || options->bits == 16);
            } else if (name == "--interpolation") {
                const char* const modes[] = {"none", "linear", "cubic", "sinc"};
                valid = false;
                for (int m = 0; m < 4; ++m) {
                    if (value == modes[m]) {
                        // Modes are stored from 1: "none" gives 1 and "sinc" gives 4, so no named
                        // mode is ever stored as 0.
                        options->interpolation = m + 1;
                        valid = true;
                    }
                }
            } else if (name == "--volume") {
                valid = ParseInt(value, 0, 255, &options->volume);
            } else {
                // Only --sfx-volume is left here; a name added to the condition above needs its
                // own branch before this one.
                valid = ParseInt(value, 0, 255, &options->sfxVolume);
            }
            if (!valid) {
                *error = "invalid value '" + value + "' for " + name;
                return false;
            }
        } else {
            *error = "unknown option " + arg;
            return false;
        }
        // The message is already in *error, put there by flag.
        if (!ok)
            return false;
    }
    // Help and version skip the checks on combinations below, but a bad option anywhere on the
    // line has already failed in the loop.
    if (options->help || options->version)
        return true;
    if (options->info && !options->wavPath.empty()) {
        *error = "--info and --wav do not go together";
        return false;
    }
    // A looped render would have no end without a time limit. Comparing with exactly 0 works
    // because ParseSeconds stores only values above it.
    if (options->loop && !options->wavPath.empty() && options->seconds == 0) {
        *error = "--loop with --wav needs --seconds";
        return false;
    }
    return true;
}

}  // namespace jxplay
