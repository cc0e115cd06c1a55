// jxplay run as a user would: its exit codes, its one-line errors, the WAV
// files it writes when there is no sound device, and what reaches the device
// when there is one.

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxitmodule.h"
#include "jxmodmodule.h"
#include "support/alsa_capture.h"
#include "support/it_builder.h"
#include "support/mod_builder.h"
#include "jxmixer.h"
#include "support/offline_renderer.h"
#include "support/test_core.h"
#include "support/wav_builder.h"

namespace jx {
namespace test {
namespace {

// The path is fixed at build time through JX_BINARY_DIR. SetUp checks that it can be executed, so
// a build without the player skips these tests instead of failing them.
const std::string kTool = std::string(JX_BINARY_DIR) + "/jxplay";

// What one run left behind. `code` stays -1 unless the shell that ran the command ended normally,
// so it cannot be mistaken for one of the exit codes 0, 1 and 2 expected here.
struct Outcome {
    int code = -1;
    std::string out;
    std::vector<std::string> errLines;
};

std::string ReadText(const std::string& path)
{
    std::vector<unsigned char> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A newline ends a line rather than separating two: "a\nb\n" gives {"a", "b"}, and an empty text
// gives no lines. That lets the tests count lines with size() and take an empty vector as silence.
// A blank line in the middle is kept as an empty string.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without its newline still counts. `at` then lands one past the text's size,
        // which ends the loop.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A WAVE file's format and its data, as jxplay writes them.
struct Wav {
    int channels = 0, rate = 0, bits = 0;
    std::vector<int16_t> samples;
};

// Expects the plain 44-byte header, with the data chunk starting at byte 36. A shorter file or
// another layout gives a default Wav, whose zero rate and empty samples make the callers'
// expectations fail.
Wav ReadWav(const std::string& path)
{
    Wav wav;
    std::vector<unsigned char> bytes = ReadWholeFile(path);
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[36], "data", 4) != 0)
        return wav;
    // The header's numbers are little-endian and are put together byte by byte. A rate of 44100 is
    // stored as 0x44 0xAC 0 0, and 0x44 | 0xAC << 8 gives 44100 again.
    wav.channels = bytes[22] | bytes[23] << 8;
    wav.rate = static_cast<int>(bytes[24] | bytes[25] << 8 | bytes[26] << 16);
    wav.bits = bytes[34];
    // The top byte is widened to unsigned before the shift, because shifting a byte of 0x80 or
    // more by 24 would run into the sign bit of an int.
    uint32_t size = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | static_cast<uint32_t>(bytes[43]) << 24;
    EXPECT_EQ(size, bytes.size() - 44) << "the header tells the data's size";
    // The data is taken as 16-bit samples whatever `bits` says, and copied in the host's byte
    // order, so the samples come out right on a little-endian machine. Channels stay interleaved:
    // a stereo frame takes two entries.
    wav.samples.resize((bytes.size() - 44) / 2);
    std::memcpy(wav.samples.data(), &bytes[44], wav.samples.size() * 2);
    return wav;
}

// Runs jxplay from a directory of its own, with an ALSA configuration
// without a default device unless a capture is given.
class JxplayTest : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, but googletest still calls
    // TearDown, which has to cope with `dir` being empty.
    void SetUp() override
    {
        if (access(kTool.c_str(), X_OK) != 0)
            GTEST_SKIP() << "jxplay is not built";
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/jxplay-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // `dir` is empty when SetUp stopped before making the directory. The check keeps rm from
        // being run with an empty path.
        if (!dir.empty()) {
            ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
        }
    }

    // Runs the player through the shell and waits for it to end. `args` goes in unquoted so that
    // the shell splits it into words, which means a path with a space in it would fall apart.
    // Relative names in `args` resolve inside `dir`, and TMPDIR points there as well, so files
    // written to either place vanish with the test. Standard input is /dev/null, so no run from
    // here has a terminal to read keys from.
    Outcome Play(const std::string& args, bool device = false)
    {
        const std::string config =
            std::string(JX_TEST_DATA_DIR) + (device ? "/asound-test.conf" : "/asound-nodefault.conf");
        std::string command = "cd '" + dir + "' && ALSA_CONFIG_PATH='" + config + "' TMPDIR='" + dir + "' '" + kTool +
                              "' " + args + " </dev/null >'" + dir + "/out' 2>'" + dir + "/err'";
        int status = std::system(command.c_str());
        Outcome run;
        // A command ended by a signal has no exit status to extract, so such a run reports -1.
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadText(dir + "/out");
        run.errLines = SplitLines(ReadText(dir + "/err"));
        return run;
    }

    // Returns the full path even when the file could not be opened. The expectation has then
    // already marked the test as failed.
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::string path = dir + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            // Opening with "wb" has already made the empty file, and an empty vector's data() may
            // be null, so there is nothing to hand to fwrite.
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
        return path;
    }

    std::string dir;
};

const char* const kNoDevice = "jxplay: no sound device could be opened; writing WAV files instead";

// One run of the player and what it must answer. `what` becomes part of the test's name, so it has
// to be unique within its suite and made of letters and digits.
struct Case {
    const char* what;
    std::string args;     // {dir} stands for the test's directory
    int code;
    std::string error;    // the one line on stderr; empty for none
};

// JxplayTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class JxplayCaseTest : public JxplayTest, public ::testing::WithParamInterface<Case> {};

TEST_P(JxplayCaseTest, ExitsWithItsCodeAndAtMostOneLineOfError)
{
    Case c = GetParam();
    std::string args = c.args;
    // The directory's name is known only once SetUp has run, long after the case table was built,
    // hence the placeholder. The loop ends because the name put in does not itself contain
    // "{dir}".
    for (size_t at; (at = args.find("{dir}")) != std::string::npos;)
        args.replace(at, 5, dir);
    std::string error = c.error;
    for (size_t at; (at = error.find("{dir}")) != std::string::npos;)
        error.replace(at, 5, dir);
    // Cases that need the corpus are skipped where it is not installed; the others still run. Just
    // the first {corpus} is replaced, which is enough while a case names one corpus file. The
    // expected errors call CorpusPath directly and need no replacing.
    if (args.find("{corpus}") != std::string::npos) {
        if (access(CorpusPath("MANIFEST.tsv").c_str(), R_OK) != 0)
            GTEST_SKIP() << "no corpus";
        args.replace(args.find("{corpus}"), 8, CorpusPath(""));
    }
    // Both files are made for every case, whether it names them or not. The 2000 bytes of text.mod
    // reach past the 1084-byte header of a 31-sample MOD, so the file is not refused merely for
    // being short.
    WriteFile("empty.mod", {});
    WriteFile("text.mod", std::vector<uint8_t>(2000, 'x'));
    // No device is asked for, so a case that plays successfully still expects kNoDevice as its one
    // line on stderr, with exit code 0.
    Outcome run = Play(args);
    EXPECT_EQ(run.code, c.code) << args;
    // Fatal, because the comparison below looks at the first line alone and would miss a second
    // one.
    ASSERT_LE(run.errLines.size(), 1u);
    EXPECT_EQ(run.errLines.empty() ? "" : run.errLines[0], error);
}

// Bad usage ends with code 2, against 1 for files that cannot be played. x.mod is never created,
// so getting the option's message and not one about a missing file shows that the arguments are
// refused first.
INSTANTIATE_TEST_SUITE_P(
    Usage, JxplayCaseTest,
    ::testing::Values(
        Case{"Help", "--help", 0, ""},
        Case{"UnknownOption", "--nope", 2, "jxplay: unknown option --nope (see jxplay --help)"},
        Case{"RateOutOfRange", "--rate 1000 x.mod", 2, "jxplay: invalid value '1000' for --rate (see jxplay --help)"},
        Case{"BitsNeither8Nor16", "--bits=12 x.mod", 2, "jxplay: invalid value '12' for --bits (see jxplay --help)"},
        Case{"VolumeOutOfRange", "--volume 256 x.mod", 2, "jxplay: invalid value '256' for --volume (see jxplay --help)"},
        Case{"SecondsNotANumber", "--seconds soon x.mod", 2,
             "jxplay: invalid value 'soon' for --seconds (see jxplay --help)"},
        Case{"WavWithoutPath", "x.mod --wav", 2, "jxplay: option --wav needs a value (see jxplay --help)"},
        Case{"FlagWithValue", "--loop=yes x.mod", 2, "jxplay: option --loop takes no value (see jxplay --help)"},
        Case{"InfoAndWav", "--info --wav o.wav x.mod", 2, "jxplay: --info and --wav do not go together (see jxplay --help)"},
        Case{"EndlessWav", "--loop --wav o.wav x.mod", 2, "jxplay: --loop with --wav needs --seconds (see jxplay --help)"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

// Three outcomes appear here: code 1 with the reason for a refused file, code 0 with kNoDevice for
// one that is played, and code 0 with a silent stderr for --info. Several files appear both with
// and without --strict to pin down what the option changes. --seconds keeps most of the playing
// cases short.
INSTANTIATE_TEST_SUITE_P(
    Files, JxplayCaseTest,
    ::testing::Values(
        Case{"MissingFile", "{dir}/none.mod", 1, "jxplay: {dir}/none.mod: No such file or directory"},
        Case{"Directory", "{dir}", 1, "jxplay: {dir}: is a directory"},
        Case{"EmptyFile", "{dir}/empty.mod", 1, "jxplay: {dir}/empty.mod: the file is empty"},
        Case{"NotAModule", "--wav o.wav {dir}/text.mod", 1,
             "jxplay: {dir}/text.mod: not a WAVE, MOD, IT, XM or S3M file, nor Ogg Vorbis, Opus, FLAC or MP3 music"},
        Case{"NotAModuleStrict", "--strict --wav o.wav {dir}/text.mod", 1,
             "jxplay: {dir}/text.mod: not a WAVE, MOD or IT file, all that --strict takes"},
        Case{"RefusedIt", "--strict {corpus}it/pingus-data__gd-cancn.it", 1,
             "jxplay: " + CorpusPath("it/pingus-data__gd-cancn.it") + ": IT 2.14 compressed samples not supported"},
        Case{"RefusedItInfo", "--strict --info {corpus}it/gltron__song_revenge_of_cats.it", 1,
             "jxplay: " + CorpusPath("it/gltron__song_revenge_of_cats.it") +
                 ": ERROR: IT file has surround channels, or disabled channels"},
        Case{"XmNamedMod", "--strict --info {corpus}mod/tecnoballz-data__area1-game2.mod", 1,
             "jxplay: " + CorpusPath("mod/tecnoballz-data__area1-game2.mod") +
                 ": not a WAVE, MOD or IT file, all that --strict takes"},
        // Without --strict the player takes XM files, whatever their names.
        Case{"InfoOfXmNamedMod", "--info {corpus}mod/tecnoballz-data__area1-game2.mod", 0, ""},
        Case{"CorpusWave", "--seconds 1 {corpus}wav/bugsquish__ah.wav", 0, kNoDevice},
        Case{"CorpusMod", "--seconds 2 {corpus}mod/circuslinux-data__hiscreen.mod", 0, kNoDevice},
        Case{"CorpusIt", "{corpus}it/pingus-data__success_1.it", 0, kNoDevice},
        // Without --strict the player takes compressed samples and disabled channels.
        Case{"CompressedIt", "--seconds 1 {corpus}it/pingus-data__gd-cancn.it", 0, kNoDevice},
        Case{"DisabledChannelsIt", "--info {corpus}it/gltron__song_revenge_of_cats.it", 0, ""},
        Case{"InfoOfCorpusMod", "--info {corpus}mod/black-box__ein1.mod", 0, ""},
        // Music that is no module streams, and sounds the built-in loader refuses decode, unless --strict.
        Case{"CorpusStream", "--seconds 1 {corpus}stream/vorbis/kapman__pill.ogg", 0, kNoDevice},
        Case{"StreamStrict", "--strict --info {corpus}stream/opus/renpy-demo__pong_beep.opus", 1,
             "jxplay: " + CorpusPath("stream/opus/renpy-demo__pong_beep.opus") +
                 ": not a WAVE, MOD or IT file, all that --strict takes"},
        Case{"StereoWave", "--seconds 1 {corpus}stream/wav/megaglest-data__hit.wav", 0, kNoDevice}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

TEST_F(JxplayTest, UnreadableFileIsOneLineAndTheOthersStillPlay)
{
    // Root is not held back by permission bits, so the chmod below would not make the file
    // unreadable.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    std::string locked = WriteFile("locked.wav", PcmWav(16, Pcm16Bytes(std::vector<int16_t>(100, 1))).Build());
    std::string good = WriteFile("good.wav", PcmWav(16, Pcm16Bytes(std::vector<int16_t>(100, 1))).Build());
    // TearDown can still delete the file, since removing it needs write permission on the
    // directory and not on the file itself.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // The locked file comes first, so the good one is reached only if the player carries on after
    // a failure. The exit code must still be 1 although something was played.
    Outcome run = Play("--wav o.wav " + locked + " " + good);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.errLines, std::vector<std::string>{"jxplay: " + locked + ": Permission denied"});
    EXPECT_GT(ReadWav(dir + "/o.wav").samples.size(), 0u);
}

TEST_F(JxplayTest, WithoutArgumentsOrDeviceTheDemoSongsBecomeWavFilesWhosePathsArePrinted)
{
    Outcome run = Play("");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.errLines, std::vector<std::string>{kNoDevice});
    const std::string mod = dir + "/jxplay-jx-demo.mod.wav";
    const std::string it = dir + "/jxplay-jx-demo.it.wav";
    // Each file's facts, then where it went.
    std::vector<std::string> out = SplitLines(run.out);
    // Fatal, because the lines are indexed from here on.
    ASSERT_EQ(out.size(), 4u) << run.out;
    EXPECT_EQ(out[0], "jx-demo.mod: MOD (M.K.), \"jx demo\", 4 channels, 44100 Hz, 0:34.5");
    EXPECT_EQ(out[1], mod);
    EXPECT_EQ(out[2].compare(0, 16, "jx-demo.it: IT ("), 0) << out[2];
    EXPECT_EQ(out[3], it);
    // A missing or malformed file comes back from ReadWav with zeros and fails the checks of rate
    // and channels.
    for (const std::string& path : {mod, it}) {
        Wav wav = ReadWav(path);
        EXPECT_EQ(wav.rate, 44100);
        EXPECT_EQ(wav.channels, 2);
        // Short songs that are heard: between 10 and 40 seconds, and loud somewhere.
        double seconds = static_cast<double>(wav.samples.size()) / 2 / 44100;
        EXPECT_GT(seconds, 10) << path;
        EXPECT_LT(seconds, 40) << path;
        // Samples are widened to int before abs, since 32768 does not fit an int16_t. A sample of
        // -32768 therefore counts as 32768 and fails the clipping check just as 32767 does.
        int peak = 0;
        for (int16_t v : wav.samples)
            peak = std::max(peak, std::abs(static_cast<int>(v)));
        EXPECT_GT(peak, 8000) << path;
        EXPECT_LT(peak, 32767) << path << " never clips";
    }
}

// What the tests' offline renderer makes of a song, to its end; with
// `quality`, under what jxplay turns on unless --strict.
std::vector<int16_t> OfflineSong(Core* core, const std::string& path, bool isIt, long* frames, bool quality = false)
{
    std::vector<unsigned char> file = ReadWholeFile(path);
    std::vector<uint8_t> bytes(file.begin(), file.end());
    OfflineRenderer renderer(core);
    renderer.SetKeepOutput(true);
    // The options are set before the song is loaded and started, so they cover it from its first
    // frame.
    if (quality) {
        renderer.GetMixer()->SetRenderOptions(0xF);
        EXPECT_EQ(renderer.GetMixer()->SetInterpolation(audio::INTERPOLATION_SINC), ERR_OK);
    }
    audio::BaseModule* module = nullptr;
    if (isIt) {
        // The loaders take a pointer to their own module type, and a pointer to a BaseModule
        // pointer would not convert to that. Each branch fills a typed pointer and then assigns it
        // to the common base.
        audio::ITModule* it = nullptr;
        EXPECT_EQ(LoadIt(core, renderer.GetMixer(), bytes, &it), ERR_OK);
        module = it;
    } else {
        audio::MODModule* mod = nullptr;
        EXPECT_EQ(LoadMod(core, renderer.GetMixer(), bytes, &mod), ERR_OK);
        module = mod;
    }
    EXPECT_EQ(module->Start(false, 255), ERR_OK);
    *frames = renderer.PlayToEnd(module, 10L * 60 * 44100);
    // The module was loaded with the renderer's mixer, so it goes first, while the renderer still
    // exists. The renderer itself goes at the return, before the caller destroys the core.
    delete module;
    std::vector<int16_t> samples = renderer.Samples16();
    // Cuts the kept output to the song's length: 1000 frames keep 2000 values, left and right. A
    // negative count leaves the output whole and is caught by the caller's check that `frames` is
    // above 0.
    if (*frames >= 0)
        samples.resize(static_cast<size_t>(*frames) * 2);
    return samples;
}

class JxplayWavTest : public JxplayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(JxplayWavTest, RendersTheSongSampleForSampleAsTheOfflineRendererToItsLength)
{
    const std::string path = CorpusPath(GetParam());
    if (access(path.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no corpus";
    // Each song is rendered in both modes, and OfflineSong gets the opposite of `strict` as its
    // `quality`, so that both sides use the same settings.
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "--strict" : "render options on");
        Outcome run = Play(std::string(strict ? "--strict " : "") + "--wav out.wav " + path);
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(run.errLines.empty());
        EXPECT_EQ(run.out.compare(0, path.size() + 2, path + ": "), 0) << "the facts line: " << run.out;
        // With --wav the facts line stands alone. The path is not printed after it, unlike in the
        // run without a device, where the user has not chosen the name.
        EXPECT_EQ(SplitLines(run.out).size(), 1u) << run.out;
        Wav wav = ReadWav(dir + "/out.wav");

        // The core is created on `memory`, which therefore has to outlive it. Destroy is called
        // before the end of the pass, where `memory` goes out of scope.
        CountingProvider memory;
        Core* core = CreateCore(&memory, nullptr);
        ASSERT_NE(core, nullptr);
        long frames = 0;
        // The directory in the parameter picks the loader, so new entries have to start with "it/"
        // for IT files; anything else is loaded as a MOD.
        const bool isIt = std::string(GetParam()).compare(0, 3, "it/") == 0;
        std::vector<int16_t> expected = OfflineSong(core, path, isIt, &frames, !strict);
        core->Destroy();
        ASSERT_GT(frames, 0);
        EXPECT_EQ(wav.samples.size(), static_cast<size_t>(frames) * 2) << "the WAV lasts as long as the song";
        EXPECT_TRUE(wav.samples == expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, JxplayWavTest,
                         ::testing::Values("mod/circuslinux-data__hiscreen.mod", "mod/ironseed-data__AARD.MOD",
                                           "it/pingus-data__success_1.it", "it/cuyo-data__cuyo.it"));

TEST_F(JxplayTest, WavOptionsSetTheFormatAndSecondsCutIt)
{
    std::string song = WriteFile("tiny.mod", ModBuilder().SquareSample(1, 2000).Orders({0}).Cell(0, 0, 0, 1, 428, 0xF, 1).Build());
    // --loop leaves --seconds to decide the length, not the song's end. Half a second at 22050 Hz
    // is 11025 mono frames of two bytes, 22050 bytes of data in all.
    Outcome run = Play("--wav out.wav --rate 22050 --mono --seconds 0.5 --loop " + song);
    EXPECT_EQ(run.code, 0);
    std::vector<unsigned char> bytes = ReadWholeFile(dir + "/out.wav");
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes[22], 1);                     // mono
    EXPECT_EQ(bytes[24] | bytes[25] << 8, 22050);
    EXPECT_EQ(bytes.size() - 44, 11025u * 2);   // half a second of 16-bit frames
}

TEST_F(JxplayTest, PlaysThroughTheDeviceWithTheFileFactsFirst)
{
    AlsaCapture capture;  // the device writes to this file
    // 2205 samples at 22050 Hz last a tenth of a second, the 0:00.1 of the facts line.
    std::string wav = WriteFile("tone.wav", PcmWav(16, Pcm16Bytes(std::vector<int16_t>(2205, 9000))).Build());
    Outcome run = Play(wav, true);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.errLines.empty());
    EXPECT_EQ(run.out, wav + ": WAVE PCM 16-bit, mono, 22050 Hz, 0:00.1\n");
    std::vector<uint8_t> bytes = capture.Bytes();
    // Counts the 16-bit values that are not silence. A tenth of a second at 44100 Hz is 4410
    // stereo frames or 8820 values, so the 8800 asked for below leaves room for a few zeros.
    size_t loud = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        loud += static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8) != 0;
    EXPECT_GE(loud, 2u * 4400) << "the whole sound reached the device";
}

// Reads what a terminal shows until it holds `text`; false after a long wait.
bool ReadUntil(int terminal, std::string* shown, const std::string& text)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // `shown` gathers everything since the start and is searched from its beginning. A text split
    // over two reads is still found, and one that has already appeared returns at once, so a later
    // step must wait for words not shown before.
    while (shown->find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        // The wait is cut into slices of 100 ms so that the time limit is checked even when the
        // terminal stays quiet.
        pollfd fd = {terminal, POLLIN, 0};
        char chunk[4096];
        ssize_t got = 0;
        // `got` stays 0 when the poll times out, and the loop goes on. It turns negative only when
        // read fails, as it does on Linux once the other side of the terminal is closed, and then
        // waiting longer is pointless.
        if (poll(&fd, 1, 100) > 0 && (got = read(terminal, chunk, sizeof chunk)) > 0)
            shown->append(chunk, static_cast<size_t>(got));
        else if (got < 0)
            return false;
    }
    return true;
}

TEST_F(JxplayTest, OnATerminalTheStatusLineRunsSpacePausesAndQQuits)
{
    AlsaCapture capture;  // for the child too
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error, which is what the
    // status line and the keys need. Play cannot offer that, as it redirects all three.
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The terminating null is cast because execl takes variable arguments, where a bare null
        // constant need not be passed as a pointer.
        execl(kTool.c_str(), "jxplay", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the forked copy at once, without running the
        // remaining tests or flushing output buffered by the parent.
        _exit(127);
    }
    std::string shown;
    EXPECT_TRUE(ReadUntil(terminal, &shown, "jx-demo.mod: MOD (M.K.), \"jx demo\", 4 channels, 44100 Hz, 0:34.5"));
    EXPECT_TRUE(ReadUntil(terminal, &shown, " / 0:34.5  order 1/5  row ")) << shown;
    EXPECT_TRUE(ReadUntil(terminal, &shown, "  voices ")) << shown;
    // The meter moves with what is heard, and falls silent with a pause.
    EXPECT_TRUE(ReadUntil(terminal, &shown, "  [######")) << shown;
    // The key is sent after the meter has been seen moving, so the empty meter awaited next
    // belongs to the pause.
    ASSERT_EQ(write(terminal, " ", 1), 1);
    EXPECT_TRUE(ReadUntil(terminal, &shown, "  [------------]  paused")) << shown;
    ASSERT_EQ(write(terminal, "q", 1), 1);
    // On Linux -1 does not read as a normal exit, so if the loop below runs out of time, WIFEXITED
    // is false and the failure branch is taken.
    int status = -1;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < limit) {
        // Keep the terminal drained, so that the child never blocks writing to it.
        pollfd fd = {terminal, POLLIN, 0};
        char chunk[4096];
        // Once the terminal has hung up, poll returns immediately and read fails. The short sleep
        // keeps the loop from spinning until waitpid reports the child.
        if (poll(&fd, 1, 20) > 0 && read(terminal, chunk, sizeof chunk) < 0)
            usleep(20000);
    }
    if (!WIFEXITED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "q did not end jxplay";
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    close(terminal);
}

TEST_F(JxplayTest, InfoSaysWhichLoadOptionsAnItFileNeeds)
{
    const struct {
        const char* file;
        const char* needs;
    } cases[] = {
        {"it/pingus-data__gd-cancn.it", "compressed samples (refused with --strict)"},
        {"it/gltron__song_revenge_of_cats.it", "disabled channels (refused with --strict)"},
        {"it/pingus-data__gd-cancn-derived.it", "no load option"},
    };
    for (const auto& c : cases) {
        Outcome run = Play("--info " + CorpusPath(c.file));
        EXPECT_EQ(run.code, 0) << c.file;
        // The text searched for includes the label and the closing newline, so it must match the
        // whole value and not just its beginning.
        EXPECT_NE(run.out.find(std::string("  needs        ") + c.needs + "\n"), std::string::npos)
            << c.file << ":\n" << run.out;
    }
}

TEST_F(JxplayTest, InfoOfAStreamShowsCodecRateChannelsLengthAndLoop)
{
    if (access(CorpusPath("MANIFEST.tsv").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no corpus";
    Outcome run = Play("--info " + CorpusPath("stream/flac/sonic-pi-samples__elec_blup.flac"));
    EXPECT_EQ(run.code, 0);
    // The loop's end equals the number of frames, so the range covers the whole sound.
    for (const char* line : {"  codec        FLAC\n", "  rate         44100 Hz\n", "  channels     2\n",
                             "  frames       29248\n", "  loop         0..29248\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
}

TEST_F(JxplayTest, VersionNamesJxplayAndTheLibraryItRunsOn)
{
    Outcome run = Play("--version");
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.errLines.empty());
    std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0].compare(0, 7, "jxplay "), 0) << lines[0];
    // The low byte is the minor number and the bits above it the major one: 0x0203 would print as
    // 2.3. It is asked of the library this test runs on, so the player has to run on the same
    // version.
    const int version = GetVersionNumber();
    const std::string library =
        "libjx " + std::to_string(version >> 8) + "." + std::to_string(version & 0xFF) + " (built ";
    // Only the part up to "(built " is compared, since what follows depends on the build.
    EXPECT_EQ(lines[1].compare(0, library.size(), library), 0) << lines[1];
}

TEST_F(JxplayTest, AFailedWavLeavesNoFileBehindAndTouchesNoFileItDidNotWrite)
{
    WriteFile("text.mod", std::vector<uint8_t>(2000, 'x'));
    const std::string good = WriteFile("good.wav", PcmWav(16, Pcm16Bytes(std::vector<int16_t>(100, 1))).Build());
    const struct {
        const char* what;
        std::string args;
        int code;
        bool file;  // o.wav is there afterwards
    } cases[] = {
        {"nothing loads", "text.mod", 1, false},
        {"a missing input", "none.mod", 1, false},
        {"one of two loads", "text.mod " + good, 1, true},
        {"into a missing directory", "--wav none/o.wav " + good, 1, false},
    };
    for (const auto& c : cases) {
        // An earlier case may have left its o.wav, which would hide whether this run wrote one.
        std::remove((dir + "/o.wav").c_str());
        // A case that starts with --wav brings its own path; the others get o.wav put in front, so
        // "text.mod" becomes "--wav o.wav text.mod".
        const std::string args = c.args.compare(0, 5, "--wav") == 0 ? c.args : "--wav o.wav " + c.args;
        Outcome run = Play(args);
        EXPECT_EQ(run.code, c.code) << c.what;
        EXPECT_EQ(run.errLines.size(), 1u) << c.what;
        EXPECT_EQ(access((dir + "/o.wav").c_str(), F_OK) == 0, c.file) << c.what;
    }
    // A file of the user's under the name stays as it was when nothing plays.
    WriteFile("o.wav", {'k', 'e', 'e', 'p'});
    EXPECT_EQ(Play("--wav o.wav text.mod").code, 1);
    EXPECT_EQ(ReadText(dir + "/o.wav"), "keep");

    // A file that fills up (here: past the size limit, whose signal is
    // ignored, so that the writes fail) is removed.
    const std::string song =
        WriteFile("tiny.mod", ModBuilder().SquareSample(1, 2000).Orders({0}).Cell(0, 0, 0, 1, 428, 0xF, 1).Build());
    // Play is not used because the trap and the limit must be set in the shell that starts the
    // player; an ignored signal stays ignored across exec. With POSIX's 512-byte blocks the limit
    // is 8192 bytes, under a twentieth of a second of 16-bit stereo at 44100 Hz.
    const std::string command = "cd '" + dir + "' && trap '' XFSZ && ulimit -f 16 && '" + kTool + "' --wav full.wav " +
                                song + " >/dev/null 2>'" + dir + "/err'";
    // The command goes inside double quotes, which works because it uses single quotes alone.
    int status = std::system(("sh -c \"" + command + "\"").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(SplitLines(ReadText(dir + "/err")),
              std::vector<std::string>{"jxplay: full.wav: writing the WAV file failed: File too large"});
    EXPECT_NE(access((dir + "/full.wav").c_str(), F_OK), 0) << "the cut file is gone";
}

TEST_F(JxplayTest, InfoAndTheFactsLineCountTheChannelsASongUses)
{
    const std::string path = CorpusPath("it/pingus-data__pingus-1.it");
    if (access(path.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no corpus";
    Outcome info = Play("--info " + path);
    EXPECT_EQ(info.code, 0);
    // The newlines on both sides make the match a whole line, so 9 cannot be part of a longer
    // number.
    EXPECT_NE(info.out.find("\n  channels     9\n"), std::string::npos) << info.out;
    // Just the facts line is checked, so a tenth of a second of sound is enough.
    Outcome wav = Play("--wav o.wav --seconds 0.1 " + path);
    EXPECT_NE(wav.out.find(", 9 channels, "), std::string::npos) << wav.out;
}

}  // namespace
}  // namespace test
}  // namespace jx
