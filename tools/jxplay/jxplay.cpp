// jxplay: plays WAVE sound effects, MOD, IT, XM and S3M songs and streamed
// music through the sound device, renders them to WAV files, or tells what
// they hold.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jx/jx.h>

#include "demosongs.h"
#include "input.h"
#include "live.h"
#include "options.h"
#include "render.h"
#include "toollogger.h"
#include "wavwriter.h"

#include <sys/stat.h>
#include <unistd.h>

namespace jxplay {
namespace {

enum { EXIT_PLAYED = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

void Fail(const std::string& name, const std::string& reason)
{
    std::fprintf(stderr, "jxplay: %s: %s\n", name.c_str(), reason.c_str());
}

int RunInfo(jx::Core* core, ToolLogger* logger, const Options& options, const std::vector<Input>& inputs)
{
    int status = EXIT_PLAYED;
    jx::audio::AudioPlayer* player = nullptr;
    if (CreatePlayer(core, options, jx::audio::DRIVER_PULL, &player) != jx::ERR_OK) {
        std::fprintf(stderr, "jxplay: cannot create a player for this output format\n");
        return EXIT_FAILED;
    }
    for (const Input& input : inputs) {
        Loaded loaded;
        std::string reason;
        if (!Load(player, logger, input, &loaded, &reason)) {
            Fail(input.name, reason);
            status = EXIT_FAILED;
            continue;
        }
        PrintInfo(stdout, options, input, loaded, GetFacts(options, input, loaded));
        Free(player, &loaded);
    }
    player->Destroy();
    return status;
}

// Removes the WAV file a run could not finish, if it is a plain file: a
// device or a pipe given as the path stays.
void RemoveWav(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        std::remove(path.c_str());
}

// Renders every input into the one file at path. A file that could not be
// finished is removed, and so is one that nothing was rendered into.
int RunWav(jx::Core* core, ToolLogger* logger, const Options& options, const std::vector<Input>& inputs,
           const std::string& path)
{
    WavTarget target;
    target.path = path;
    int status = EXIT_PLAYED;
    bool rendered = false;
    for (const Input& input : inputs) {
        std::string reason;
        RenderResult result = RenderInput(core, logger, options, input, &target, isatty(STDERR_FILENO) != 0, &reason);
        if (result == OUTPUT_FAILED) {
            std::fprintf(stderr, "jxplay: %s\n", reason.c_str());
            return EXIT_FAILED;
        }
        if (result == INPUT_FAILED) {
            Fail(input.name, reason);
            status = EXIT_FAILED;
        }
        rendered = rendered || result == RENDERED;
    }
    if (!target.opened)
        return status;
    std::string error;
    if (!target.writer.Close(&error)) {
        std::fprintf(stderr, "jxplay: %s: %s\n", path.c_str(), error.c_str());
        RemoveWav(path);
        return EXIT_FAILED;
    }
    if (!rendered)
        RemoveWav(path);
    return status;
}

std::string TempDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Without a device: each input into a WAV file of its own, whose path is printed.
int RunFallback(jx::Core* core, ToolLogger* logger, Options options, const std::vector<Input>& inputs)
{
    // Told once, with the first file written: a file that fails says only that.
    bool told = false;
    // An endless loop has no end to render to.
    if (options.seconds == 0)
        options.loop = false;
    int status = EXIT_PLAYED;
    for (const Input& input : inputs) {
        std::string path = TempDirectory() + "/jxplay-" + BaseName(input.name) + ".wav";
        int result = RunWav(core, logger, options, std::vector<Input>{input}, path);
        if (result == EXIT_PLAYED) {
            if (!told)
                std::fprintf(stderr, "jxplay: no sound device could be opened; writing WAV files instead\n");
            told = true;
            std::printf("%s\n", path.c_str());
        } else {
            status = result;
        }
    }
    return status;
}

int RunLive(jx::Core* core, ToolLogger* logger, const Options& options, const std::vector<Input>& inputs)
{
    jx::audio::AudioPlayer* player = nullptr;
    if (CreatePlayer(core, options, jx::audio::DRIVER_WAVEOUT, &player) != jx::ERR_OK)
        return RunFallback(core, logger, options, inputs);
    InstallInterruptHandlers();
    int status = EXIT_PLAYED;
    for (const Input& input : inputs) {
        std::string reason;
        LiveResult result = PlayLive(core, player, logger, options, input, &reason);
        if (result == LIVE_FAILED) {
            Fail(input.name, reason);
            status = EXIT_FAILED;
        } else if (result == LIVE_QUIT) {
            break;
        }
    }
    player->Destroy();
    return status;
}

int Run(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "jxplay: %s (see jxplay --help)\n", error.c_str());
        return EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(UsageText(), stdout);
        return EXIT_PLAYED;
    }
    if (options.version) {
        std::fputs(VersionText().c_str(), stdout);
        return EXIT_PLAYED;
    }

    int status = EXIT_PLAYED;
    std::vector<Input> inputs;
    if (options.files.empty()) {
        for (jxdemo::DemoSong& song : jxdemo::DemoSongs())
            inputs.push_back(Input{song.fileName, std::move(song.bytes)});
    }
    for (const std::string& path : options.files) {
        Input input;
        std::string reason;
        if (ReadInput(path, &input, &reason))
            inputs.push_back(std::move(input));
        else {
            Fail(path, reason);
            status = EXIT_FAILED;
        }
    }
    if (inputs.empty())
        return status;

    ToolLogger logger(options.verbose);
    jx::CoreConfig coreConfig;
    coreConfig.logger = &logger;
    jx::Core* core = nullptr;
    if (jx::Core::Create(&coreConfig, &core) != jx::ERR_OK) {
        std::fprintf(stderr, "jxplay: cannot create the library context\n");
        return EXIT_FAILED;
    }
    int result;
    if (options.info)
        result = RunInfo(core, &logger, options, inputs);
    else if (!options.wavPath.empty())
        result = RunWav(core, &logger, options, inputs, options.wavPath);
    else
        result = RunLive(core, &logger, options, inputs);
    core->Destroy();
    return result != EXIT_PLAYED ? result : status;
}

}  // namespace
}  // namespace jxplay

int main(int argc, char** argv)
{
    return jxplay::Run(argc, argv);
}
