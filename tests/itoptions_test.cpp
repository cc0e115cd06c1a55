#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player_fixture.h"

namespace jx {
namespace test {
namespace {

using audio::AudioPlayer;

class LoadOptionsTest : public PlayerTest {};

TEST_F(LoadOptionsTest, OptionsAreOffUntilSetAndEveryKnownCombinationIsTaken)
{
    EXPECT_EQ(output->GetLoadOptions(), 0u);
    for (unsigned int options : {3u, 1u, 2u, 0u}) {
        EXPECT_EQ(player->SetLoadOptions(options), ERR_OK);
        EXPECT_EQ(output->GetLoadOptions(), options);
    }
    EXPECT_TRUE(logger.lines.empty());
}

TEST_F(LoadOptionsTest, UnknownBitsAreRefusedWithALineAndChangeNothing)
{
    ASSERT_EQ(player->SetLoadOptions(AudioPlayer::LOAD_IT_COMPRESSED_SAMPLES | AudioPlayer::LOAD_IT_DISABLED_CHANNELS),
              ERR_OK);
    const std::string site = "E (-2) src/jxsoundoutput.cpp:jx::audio::SoundOutput::SetLoadOptions";
    for (unsigned int options : {0x4u, 0x7u, 0x80000000u}) {
        SCOPED_TRACE(options);
        logger.Clear();
        EXPECT_EQ(player->SetLoadOptions(options), ERR_INVALID_PARAMETER);
        EXPECT_EQ(Lines(), std::vector<std::string>({Fmt("E Invalid load options specified: 0x%x\n", options), site}));
        EXPECT_EQ(logger.errors, std::vector<int>({ERR_INVALID_PARAMETER}));
        EXPECT_EQ(output->GetLoadOptions(), 3u);
    }
}

}  // namespace
}  // namespace test
}  // namespace jx
