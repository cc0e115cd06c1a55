// Surround channels of IT songs: under the trackers' rules a channel whose
// pan is 100 (or that S91 turned to surround) plays centred with its right
// side inverted; a pan set afterwards plays normally again. Without the
// rule such a channel plays centred.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <jx/audioplayer.h>

#include "jxmixer.h"
#include "support/it_builder.h"
#include "support/offline_renderer.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;

const int kRowFrames = 5292;  // speed 6, tempo 125, 44100 Hz
const int kCommandX = 24;
const int kCommandS = 19;

// One channel with its pan byte, a looping 8-bit wave from row 0 and the
// cells given after it.
ItBuilder SurroundSong(uint8_t pan, const std::vector<ItCell>& more)
{
    ItBuilder song;
    song.Channels(1);
    song.Header().channelPan[0] = pan;
    std::vector<int8_t> wave(64);
    for (int k = 0; k < 64; ++k)
        wave[k] = static_cast<int8_t>(k < 32 ? 40 + k : -40 - k);
    ItSampleFields sample = ItSampleFields::Signed8(wave);
    sample.flags = 1 | 16;  // data, looped
    sample.loopBegin = 0;
    sample.loopEnd = 64;
    song.Sample(sample);
    std::vector<ItCell> cells = more;
    cells.push_back(ItCell{0, 0, 60, 1, -1, -1, 0});
    song.Pattern(0, 16, cells).Orders({0});
    return song;
}

// How the two sides of frames [from, to) relate: +1 equal, -1 the right the
// left inverted, 0 neither (or silent). The output's conversion rounds
// down, so an inverted side may lie one below the left's negation.
int Sides(const std::vector<int16_t>& s, int from, int to)
{
    bool equal = true, inverted = true, sound = false;
    for (int f = from; f < to; ++f) {
        const int l = s[2 * f], r = s[2 * f + 1];
        equal = equal && l == r;
        inverted = inverted && (l + r == 0 || l + r == -1);
        sound = sound || l != 0;
    }
    if (!sound)
        return 0;
    return equal ? 1 : inverted ? -1 : 0;
}

class ItSurroundTest : public ItPlayTest {};

TEST_F(ItSurroundTest, SurroundPlaysCentredWithTheRightSideInvertedUnderTheTrackersRules)
{
    struct Case {
        const char* what;
        uint8_t pan;
        std::vector<ItCell> cells;
        int before, after;  // Sides of row 1 and of row 5, with the rule
    };
    const Case cases[] = {
        {"pan 100 in the header", 100, {}, -1, -1},
        {"S91 on a centred channel", 32, {ItCell{0, 0, -1, -1, -1, kCommandS, 0x91}}, -1, -1},
        {"pan 100, then X80", 100, {ItCell{4, 0, -1, -1, -1, kCommandX, 0x80}}, -1, 1},
        {"pan 100, then S90", 100, {ItCell{4, 0, -1, -1, -1, kCommandS, 0x90}}, -1, 1},
        {"pan 100, then S88", 100, {ItCell{4, 0, -1, -1, -1, kCommandS, 0x88}}, -1, 0},
        {"a pan 32 channel", 32, {}, 1, 1},
    };
    for (const Case& c : cases) {
        for (bool rules : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.what << (rules ? ", trackers' rules" : ", plain"));
            const unsigned options = rules ? static_cast<unsigned>(AudioPlayer::RENDER_TRACKER_RULES) : 0u;
            renderer->GetMixer()->SetRenderOptions(options);
            Play(SurroundSong(c.pan, c.cells));
            renderer->Render(6 * kRowFrames);
            const std::vector<int16_t> s = renderer->Samples16();
            // Without the rule a surround channel is centred like pan 32;
            // S88 is centred too, up to the rounding of its two sides.
            const int plainAfter = c.after == 0 ? 0 : 1;
            EXPECT_EQ(Sides(s, kRowFrames, 2 * kRowFrames), rules ? c.before : 1);
            EXPECT_EQ(Sides(s, 5 * kRowFrames, 6 * kRowFrames), rules ? c.after : plainAfter);
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
