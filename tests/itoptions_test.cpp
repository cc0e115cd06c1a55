/*
 * Checks the two load options for IT songs, one for compressed samples and one for disabled
 * channels, first as bits held by the sound output, then in the module loader, and last through
 * the player. Songs are put together in memory by small helpers, written out as file bytes and
 * loaded into a fresh ITModule. The tests then compare the result code, the log lines, the decoded
 * sounds and the channel count with what is expected. A load replaces the fixture's module and
 * clears its log, so anything needed from the previous song has to be copied out first.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxitmodule.h"
#include "jxmemfile.h"
#include "jxmixerinputgroup.h"
#include "player_fixture.h"
#include "support/it_builder.h"
#include "support/it_compress_builder.h"
#include "support/offline_renderer.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;
using audio::BaseSound;
using audio::ITModule;

// The two bits together make 3, which is why the tests of the bits write plain numbers from 0 to
// 3.
const unsigned kCompressed = AudioPlayer::LOAD_IT_COMPRESSED_SAMPLES;
const unsigned kDisabled = AudioPlayer::LOAD_IT_DISABLED_CHANNELS;

// ---------------------------------------------------------------------------
// The option bits

class LoadOptionsTest : public PlayerTest {};

// Starting from 3 makes the later values take bits away: a setter that merely added bits would
// still read 3 after being given 1.
TEST_F(LoadOptionsTest, OptionsAreOffUntilSetAndEveryKnownCombinationIsTaken)
{
    EXPECT_EQ(output->GetLoadOptions(), 0u);
    for (unsigned int options : {3u, 1u, 2u, 0u}) {
        EXPECT_EQ(player->SetLoadOptions(options), ERR_OK);
        EXPECT_EQ(output->GetLoadOptions(), options);
    }
    EXPECT_TRUE(logger.lines.empty());
}

// Both options are set beforehand, so a refused call that stored its known bits would show:
// 0x40000000 would leave 0 instead of 3. 0x40000003 mixes valid bits with an unknown one and has
// to be refused as a whole.
TEST_F(LoadOptionsTest, UnknownBitsAreRefusedWithALineAndChangeNothing)
{
    ASSERT_EQ(player->SetLoadOptions(kCompressed | kDisabled), ERR_OK);
    const std::string site = "E (-2) src/jxsoundoutput.cpp:jx::audio::SoundOutput::SetLoadOptions";
    for (unsigned int options : {0x40000000u, 0x40000003u, 0x80000000u}) {
        SCOPED_TRACE(options);
        logger.Clear();
        EXPECT_EQ(player->SetLoadOptions(options), ERR_INVALID_PARAMETER);
        EXPECT_EQ(Lines(), std::vector<std::string>({Fmt("E Invalid load options specified: 0x%x\n", options), site}));
        EXPECT_EQ(logger.errors, std::vector<int>({ERR_INVALID_PARAMETER}));
        EXPECT_EQ(output->GetLoadOptions(), 3u);
    }
}

// ---------------------------------------------------------------------------
// Songs

std::vector<int> Wave(int frames, int amplitude)
{
    // The values jump about so that a decoding slip shows up. With amplitude 100, frame 0 gives
    // -100 + 0 - 3 = -103 and frame 1 gives -63 + 1 - 3 = -65. The last term adds up to 3 either
    // way, so the amplitude must leave that much room in the sample type.
    std::vector<int> samples;
    for (int i = 0; i < frames; i++)
        samples.push_back((i * 37 % 200 - 100) * amplitude / 100 + (i % 7) - 3);
    return samples;
}

// Describes a sample whose data is packed by the encoder. The length counts frames, not packed
// bytes, so the loader can't learn the data size from it. Flag 0x08 is what sets these samples
// apart from plain ones, which carry 0x01 alone; conversion 5 instead of 1 announces the double
// delta form.
ItSampleFields Compressed(const std::vector<int>& frames, bool is16Bit, bool doubleDelta)
{
    ItSampleFields s;
    s.flags = 0x09 | (is16Bit ? 0x02 : 0);
    s.conversion = doubleDelta ? 5 : 1;
    s.length = static_cast<int64_t>(frames.size());
    s.wide = is16Bit;
    s.data = EncodeITSample(frames, is16Bit, doubleDelta);
    return s;
}

// The given sample becomes sound 0 of the module. Callers can add more with Sample(), and those
// follow as sound 1 and up.
ItBuilder SongWith(const ItSampleFields& sample)
{
    ItBuilder song;
    song.Channels(1).Orders({0}).Pattern(0, 1, {}).Sample(sample);
    return song;
}

// Bit 128 of a pan byte disables the channel, so 160 is a disabled 32. A list shorter than the
// header's 64 entries has to end with 255, which closes the channel list; the zero bytes after it
// would otherwise count as enabled channels.
ItBuilder SongWithPans(const std::vector<int>& pans)
{
    ItBuilder song;
    song.Channels(0).Orders({0}).Pattern(0, 1, {});
    for (size_t c = 0; c < pans.size(); c++)
        song.Header().channelPan[c] = static_cast<uint8_t>(pans[c]);
    return song;
}

// Expects a mono sound that isn't null, and gives one signed value per frame. Bytes are copied out
// for 16-bit frames because the frame pointer is a byte pointer; 8-bit ones go through int8_t so
// that 0xCE reads as -50 and not 206.
std::vector<int> SoundSamples(const BaseSound* sound)
{
    std::vector<int> out;
    for (int i = 0; i < sound->GetLength(); i++) {
        if (sound->Is16Bit()) {
            int16_t v;
            std::memcpy(&v, sound->GetFramePtr(i), 2);
            out.push_back(v);
        } else {
            out.push_back(static_cast<int8_t>(*sound->GetFramePtr(i)));
        }
    }
    return out;
}

// Loads songs straight into an ITModule, without the player, so that a failed load still leaves a
// module whose state can be examined.
class ITLoadOptionsTest : public ItPlayTest {
protected:
    // Init's result for the song loaded with these options; the log starts afresh.
    int Load(const ItBuilder& song, unsigned options)
    {
        // Lets a test load several songs in turn. Sound pointers taken from the earlier module are
        // dead from here on.
        delete module;
        logger.Clear();
        module = JX_NEW(core) ITModule(core);
        module->SetLoadOptions(options);
        // The bytes and the file object end with this call, so whatever the tests examine or play
        // later has to be held by the module itself.
        std::vector<uint8_t> bytes = song.Build();
        io::MemFile file(core);
        file.Open(bytes.data(), static_cast<int>(bytes.size()));
        return module->Init(&file, renderer->GetMixer());
    }

    // The lines of a level, error lines without their line numbers.
    std::vector<std::string> Texts(LogLevel level) const
    {
        std::vector<std::string> texts = logger.Texts(level);
        return level == LOG_ERROR ? ErrorSites(texts) : texts;
    }

    // Compared with the channel count to show that channels left out get no mixer input either.
    int MixerInputs() const { return module->GetGroup()->GetInputs().GetCount(); }
};

// An error raised while reading samples is logged there first and again by Init as it passes the
// code on, so the expected lines name the sites in this order.
const char* const kSamplesSite = "src/jxitloader.cpp:jx::audio::ITModule::ReadSamples";
const char* const kInitSite = "src/jxitloader.cpp:jx::audio::ITModule::Init";

// Builds the text of an error line as the log helper leaves it, without a line number. The message
// comes from GetErrorMsg, so rewording an error doesn't break these tests.
std::string Site(int code, const char* site)
{
    return "(" + std::to_string(code) + ")(" + GetErrorMsg(static_cast<Error>(code)) + ") at " + site;
}

// The other option alone must not let compressed samples through. The closing load of the same
// song shows that the missing option was the sole reason for the refusal.
TEST_F(ITLoadOptionsTest, CompressedSamplesAreRefusedAsBeforeUnlessAllowed)
{
    const ItBuilder song = SongWith(Compressed(Wave(100, 100), false, false));
    for (unsigned options : {0u, kDisabled}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(Load(song, options), ERR_INVALID_FILE_FORMAT);
        EXPECT_EQ(Texts(LOG_ERROR), std::vector<std::string>({"IT 2.14 compressed samples not supported.",
                                                              Site(ERR_INVALID_FILE_FORMAT, kSamplesSite),
                                                              Site(ERR_INVALID_FILE_FORMAT, kInitSite)}));
        EXPECT_EQ(module->GetState(), audio::MODULE_EMPTY);
    }
    EXPECT_EQ(Load(song, kCompressed), ERR_OK);
}

// The line is matched whole against the info log, newline included. It names 2.14 for single delta
// data and 2.15 for double delta data.
struct CompressedCase {
    bool is16Bit;
    bool doubleDelta;
    const char* line;
};

// The frames of a sound with its guard frames on both sides.
std::vector<uint8_t> GuardedBytes(const BaseSound* sound)
{
    // Sizes here are in bytes: a 16-bit guard frame takes two. GetData points at the first real
    // frame, with the leading guard just before it, so 3000 16-bit frames give 6000 bytes plus a
    // guard at both ends.
    const int guard = BaseSound::GUARD_FRAMES * (sound->Is16Bit() ? 2 : 1);
    const uint8_t* begin = sound->GetData() - guard;
    const uint8_t* end = sound->GetData() + sound->GetByteSize() + guard;
    return std::vector<uint8_t>(begin, end);
}

// A compressed sample becomes the sound that the same frames stored plain
// give: signed, its loop set and its guard frames filled.
TEST_F(ITLoadOptionsTest, CompressedSamplesLoadAsTheSameFramesStoredPlain)
{
    const std::vector<CompressedCase> cases = {
        {false, false, "Reading IT 2.14 compressed sample.\n"},
        {false, true, "Reading IT 2.15 compressed sample.\n"},
        {true, false, "Reading IT 2.14 compressed sample.\n"},
        {true, true, "Reading IT 2.15 compressed sample.\n"},
    };
    for (const CompressedCase& c : cases) {
        SCOPED_TRACE(c.line + std::string(c.is16Bit ? "16-bit" : "8-bit"));
        // The amplitudes keep the wave inside the sample type: 120 reaches from -123 to 121, and
        // 30000 from -30003 to 29703. Larger ones could be cut when the plain copy is narrowed.
        const std::vector<int> frames = Wave(3000, c.is16Bit ? 30000 : 120);
        ItSampleFields plain = c.is16Bit ? ItSampleFields::Signed16(std::vector<int16_t>(frames.begin(), frames.end()))
                                         : ItSampleFields::Signed8(std::vector<int8_t>(frames.begin(), frames.end()));
        ItSampleFields compressed = Compressed(frames, c.is16Bit, c.doubleDelta);
        // Gives both samples the same loop while keeping the compressed flag on one. For 16-bit
        // frames the plain flags become 0x13 and the compressed ones 0x1B; for 8-bit frames, 0x11
        // and 0x19.
        for (ItSampleFields* s : {&plain, &compressed}) {
            s->flags = (s == &plain ? 0x01 : compressed.flags) | 0x10 | (c.is16Bit ? 0x02 : 0);
            s->loopBegin = 100;
            s->loopEnd = 2000;
        }
        ASSERT_EQ(Load(SongWith(plain), 0), ERR_OK);
        // A copy of the bytes, since the next Load deletes the module that owns this sound.
        const std::vector<uint8_t> expected = GuardedBytes(module->GetSound(0));

        ItBuilder song = SongWith(compressed);
        song.Sample(ItSampleFields::Signed8({1, 2, 3}));  // plain data after compressed data
        ASSERT_EQ(Load(song, kCompressed), ERR_OK);
        BaseSound* sound = module->GetSound(0);
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->GetFormatFlags(), audio::SOUND_MONO | audio::SOUND_SIGNED | audio::SOUND_LOOP_FORWARD |
                                               (c.is16Bit ? audio::SOUND_16BIT : audio::SOUND_8BIT));
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print thousands of bytes.
        EXPECT_TRUE(GuardedBytes(sound) == expected);
        int mode = 0, start = 0, end = 0;
        sound->GetLoop(&mode, &start, &end);
        EXPECT_EQ(std::vector<int>({mode, start, end}), std::vector<int>({audio::LOOP_FORWARD, 100, 2000}));
        // These three frames come out right only if the loader finds the second sample's data
        // wherever the decoder stopped reading.
        EXPECT_EQ(SoundSamples(module->GetSound(1)), std::vector<int>({1, 2, 3}));

        // The line about compression has to come directly before the line about its sample. The
        // check on at + 1 guards the access to at[1] below.
        std::vector<std::string> info = logger.Texts(LOG_INFO);
        auto at = std::find(info.begin(), info.end(), c.line);
        ASSERT_NE(at, info.end());
        ASSERT_NE(at + 1, info.end());
        EXPECT_EQ(at[1], "Reading sample 0, C5Speed=8363, size (frames)=3000\n");
        EXPECT_TRUE(Texts(LOG_WARNING).empty());
    }
}

TEST_F(ITLoadOptionsTest, DamagedCompressedSamplesLoadWithOneWarningEach)
{
    const std::vector<int> frames = Wave(500, 100);
    ItSampleFields emptyFirstBlock = Compressed(frames, false, false);
    // Two zero bytes in front read as a block of length zero. The real block after it still has to
    // be decoded, so the warning reports 500 of 500 frames.
    emptyFirstBlock.data.insert(emptyFirstBlock.data.begin(), {0, 0});
    ItSampleFields cut = Compressed(frames, true, false);
    cut.data.resize(cut.data.size() / 2);  // the file ends inside the block

    ItBuilder song = SongWith(emptyFirstBlock);
    // The cut sample is added last so that no other sample's data follows to fill the gap.
    song.Sample(cut);
    ASSERT_EQ(Load(song, kCompressed), ERR_OK);
    EXPECT_EQ(SoundSamples(module->GetSound(0)), frames);
    // The sound keeps its full length, with silence for the frames that couldn't be decoded. How
    // many frames half the data yields depends on the encoder, so just the last 100 are checked,
    // and the warning is matched by its beginning.
    std::vector<int> second = SoundSamples(module->GetSound(1));
    ASSERT_EQ(second.size(), frames.size());
    EXPECT_EQ(std::vector<int>(second.end() - 100, second.end()), std::vector<int>(100, 0));
    std::vector<std::string> warnings = Texts(LOG_WARNING);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Compressed sample 0 has damaged blocks; 500 of 500 frames decoded.\n");
    EXPECT_EQ(warnings[1].rfind("Compressed sample 1 is cut off by the end of the file; ", 0), 0u) << warnings[1];
}

// Data past the end is silence; but no bit stream holds more than 8 samples
// a byte, so a sample longer than that for the whole file is refused as
// plain data past the end is, before its block is allocated.
TEST_F(ITLoadOptionsTest, OnlyALengthNoFileOfThisSizeCouldHoldIsRefused)
{
    // The offset of 1048576 lies far past the end of this small file, so no frame can be decoded,
    // yet 1000 frames are few enough to be accepted as silence.
    ItSampleFields beyond = Compressed(Wave(10, 100), false, false);
    beyond.dataOffset = 1 << 20;
    beyond.length = 1000;
    ASSERT_EQ(Load(SongWith(beyond), kCompressed), ERR_OK);
    EXPECT_EQ(SoundSamples(module->GetSound(0)), std::vector<int>(1000, 0));
    EXPECT_EQ(Texts(LOG_WARNING), std::vector<std::string>({"Compressed sample 0 is cut off by the end of the file; "
                                                            "0 of 1000 frames decoded.\n"}));

    // The limit is 8 frames for a byte of the file: if the file had 1000 bytes, 8000 frames would
    // load and 8001 would not. The loop changes just the conversion and length fields, which
    // leaves the size as measured.
    const int fileSize = static_cast<int>(SongWith(beyond).Build().size());
    // The flag decides: a conversion byte that would mean ADPCM changes nothing.
    for (uint8_t conversion : {uint8_t{1}, uint8_t{255}}) {
        beyond.conversion = conversion;
        // The first length is one past the limit. 0xFFFFFFFF would turn into -1 in a signed 32-bit
        // integer and slip under an upper bound, hence the 64-bit values here.
        for (int64_t length : {int64_t{8} * fileSize + 1, int64_t{0x7FFFFFFF}, int64_t{0xFFFFFFFF}}) {
            SCOPED_TRACE(std::to_string(conversion) + ", length " + std::to_string(length));
            beyond.length = length;
            EXPECT_EQ(Load(SongWith(beyond), kCompressed), ERR_FILE_IO);
            EXPECT_EQ(Texts(LOG_ERROR),
                      std::vector<std::string>({Site(ERR_FILE_IO, kSamplesSite), Site(ERR_FILE_IO, kInitSite)}));
        }
        // Exactly at the limit the song must load again, which pins the comparison to the frame.
        beyond.length = int64_t{8} * fileSize;
        EXPECT_EQ(Load(SongWith(beyond), kCompressed), ERR_OK);
    }
}

// The refusal comes from Init itself, so there is one error site here, unlike the two for samples.
// Its explanation is logged at warning level although the text begins with ERROR.
TEST_F(ITLoadOptionsTest, DisabledChannelsAreRefusedAsBeforeUnlessAllowed)
{
    const ItBuilder song = SongWithPans({32, 160, 255});
    for (unsigned options : {0u, kCompressed}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(Load(song, options), ERR_NOT_AVAILABLE);
        EXPECT_EQ(Texts(LOG_WARNING),
                  std::vector<std::string>({"ERROR: IT file has surround channels, or disabled channels.\n"}));
        EXPECT_EQ(Texts(LOG_ERROR), std::vector<std::string>({Site(ERR_NOT_AVAILABLE, kInitSite)}));
    }
}

// For a song refused because no channel plays, the channel count is still checked, against the
// log. It isn't looked at when the result is ERR_NOT_AVAILABLE.
struct PanCase {
    const char* name;
    std::vector<int> pans;  // the rest stay 0 (enabled, left)
    int result;
    int channels;
};

// The count runs to the last enabled channel, and disabled ones before it keep their place: 32,
// 160, 32 gives 3, while 32, 32, 160, 160, 160 gives 2.
TEST_F(ITLoadOptionsTest, DisabledChannelsAfterTheLastThatPlaysAreLeftOut)
{
    // Fills all 64 entries, so this case has no closing 255 and the scan has to stop at the end of
    // the header's list.
    std::vector<int> lastOnly(64, 32 | 128);
    lastOnly[0] = 32;
    const std::vector<PanCase> cases = {
        {"one in the middle", {32, 160, 32, 255}, ERR_OK, 3},
        {"trailing ones", {32, 32, 160, 160, 160, 255}, ERR_OK, 2},
        {"the first one", {160, 32, 255}, ERR_OK, 2},
        {"all but the first of 64", lastOnly, ERR_OK, 1},
        {"a disabled surround channel", {32, 100 | 128, 32, 255}, ERR_OK, 3},
        {"a pan of 101..127 is still refused", {32, 120, 255}, ERR_NOT_AVAILABLE, 0},
        {"every channel disabled leaves none to play", {160, 160, 255}, ERR_INVALID_FILE_FORMAT, 0},
    };
    for (const PanCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(SongWithPans(c.pans), kDisabled), c.result);
        if (c.result == ERR_OK) {
            EXPECT_EQ(module->GetNumChannels(), c.channels);
            EXPECT_EQ(MixerInputs(), c.channels);
        }
        // With all channels disabled, CHANNELS=0 is logged before the song is refused.
        if (c.result != ERR_NOT_AVAILABLE) {
            std::vector<std::string> info = logger.Texts(LOG_INFO);
            EXPECT_NE(std::find(info.begin(), info.end(), "CHANNELS=" + std::to_string(c.channels) + "\n"),
                      info.end());
        }
    }
}

// A disabled channel starts no note, while its effects still act on the
// song; its pan is the byte without the disabled bit.
TEST_F(ITLoadOptionsTest, ADisabledChannelPlaysNothing)
{
    ItBuilder song = SongWithPans({32, 160, 40, 255});
    // 2000 frames are long enough for the notes to be still sounding after the 100 frames rendered
    // at the end.
    song.Sample(ItSampleFields::Signed8(std::vector<int8_t>(2000, 50)));
    ItCell note;
    note.note = 60;
    note.instrument = 1;
    std::vector<ItCell> cells;
    for (int c = 0; c < 3; c++) {
        note.channel = c;
        cells.push_back(note);
    }
    // The speed command sits on the disabled channel alone, so a speed of 3 proves that its
    // effects are still carried out.
    cells[1].command = 1;  // A: speed
    cells[1].parameter = 3;
    // Sets pattern 0 anew, in place of the empty one from SongWithPans.
    song.Pattern(0, 4, cells);
    ASSERT_EQ(Load(song, kDisabled), ERR_OK);
    ASSERT_EQ(module->Start(false, 255), ERR_OK);
    // One tick by hand plays the first row, so the channel states can be read before anything is
    // rendered.
    module->OnTick();
    EXPECT_TRUE(module->IsChannelDisabled(1));
    EXPECT_EQ(module->GetChannel(0).hasVoice, 1);
    EXPECT_EQ(module->GetChannel(1).hasVoice, 0);
    EXPECT_EQ(module->GetChannel(2).hasVoice, 1);
    // 160 without the disabled bit: 160 - 128 = 32.
    EXPECT_EQ(module->GetChannel(1).channelPan, 32);
    EXPECT_EQ(module->GetSpeed(), 3);
    renderer->Render(100);
    EXPECT_EQ(module->GetGroup()->CountPlayingInputs(), 2);
}

// ---------------------------------------------------------------------------
// Through the player

class PlayerLoadOptionsTest : public PlayerTest {};

// The song needs both options, and the two refusals have different codes. With neither option the
// samples are refused first; allowing them brings out the refusal of the disabled channel, and
// just the two together load the song.
TEST_F(PlayerLoadOptionsTest, TheOptionsSetApplyToWhatIsLoadedFromThenOn)
{
    ItBuilder song = SongWithPans({32, 160, 255});
    song.Sample(Compressed(Wave(100, 100), false, true));
    const std::vector<uint8_t> bytes = song.Build();
    audio::Module* module = nullptr;
    const int size = static_cast<int>(bytes.size());

    EXPECT_EQ(player->LoadModuleResource(bytes.data(), size, &module), ERR_INVALID_FILE_FORMAT);
    ASSERT_EQ(player->SetLoadOptions(kCompressed), ERR_OK);
    EXPECT_EQ(player->LoadModuleResource(bytes.data(), size, &module), ERR_NOT_AVAILABLE);
    ASSERT_EQ(player->SetLoadOptions(kCompressed | kDisabled), ERR_OK);
    ASSERT_EQ(player->LoadModuleResource(bytes.data(), size, &module), ERR_OK);
    // Stored in the fixture's list before the last load below is handed the same variable.
    modules.push_back(module);
    EXPECT_EQ(static_cast<audio::BaseModule*>(module)->GetNumChannels(), 1);
    // Clearing the options must leave the loaded module as it is, with its single channel, and
    // affect just the next load, which is refused as at the start.
    ASSERT_EQ(player->SetLoadOptions(0), ERR_OK);
    EXPECT_EQ(static_cast<audio::BaseModule*>(module)->GetNumChannels(), 1);
    EXPECT_EQ(player->LoadModuleResource(bytes.data(), size, &module), ERR_INVALID_FILE_FORMAT);
}

}  // namespace
}  // namespace test
}  // namespace jx
