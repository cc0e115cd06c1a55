// The fine path's kernels against the value of each frame alone: whatever
// blocks the processor mixes in, every output value is the frame's sample
// (FineSampleAt) times the whole part of the gain that frame has reached,
// added with wrap-around, and position and gains end where the next frame
// would take them.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <jx/audioplayer.h>

#include "jxmixkernels.h"
#include "support/test_core.h"

namespace jx {
namespace test {
namespace {

using audio::FilterBank;
using audio::FineRun;

const int kFrames = 4096;
const int kGuard = 16;

class FineKernelsTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        bank = FilterBank::Create(core);
        ASSERT_NE(bank, nullptr);
        // Loud noise with full-scale extremes, so that the filters overshoot
        // and a lane mixed up or a wrong rounding shows.
        uint32_t x = 12345;
        for (int k = 0; k < kFrames + 2 * kGuard; ++k) {
            x = x * 1664525u + 1013904223u;
            wide[k] = static_cast<int16_t>(k % 7 == 0 ? (k % 2 == 0 ? 32767 : -32768) : static_cast<int>(x >> 16));
            narrow[k] = static_cast<int8_t>(wide[k] >> 8);
        }
    }
    void TearDown() override
    {
        FilterBank::Destroy(core, bank);
        CoreTest::TearDown();
    }

    const int16_t* FilterOf(int mode, int64_t step) const
    {
        if (mode == audio::INTERPOLATION_CUBIC)
            return bank->Cubic();
        return mode == audio::INTERPOLATION_SINC ? bank->SincFor(step) : nullptr;
    }

    FilterBank* bank = nullptr;
    int16_t wide[kFrames + 2 * kGuard];
    int8_t narrow[kFrames + 2 * kGuard];
};

struct RunCase {
    int64_t position;  // 32.32
    int64_t step;      // 32.32
    int32_t deltaL, deltaR;
    int rightGain;     // whole part; negative as a surround voice's right side
};

TEST_F(FineKernelsTest, EveryBlockGivesTheFramesOwnValuesGainsAndEnd)
{
    const int64_t one = int64_t(1) << 32;
    const RunCase cases[] = {
        {5 * one + 123456789, one, 0, 0, 11000},                   // unit step, constant gains
        {7 * one + 0xFFFFFFFFLL, one / 4 + 3, 0, 0, 11000},        // a quarter step
        {9 * one + 1, 3 * one + one / 3, 0, 0, 11000},             // steps down
        {30 * one, 2 * one / 3, 2500, -1700, 11000},               // a ramp: left up, right down
        {40 * one + 77, one + one / 7, -30000, 30000, 11000},
        {600 * one + 999, -(one + one / 5), 4000, 4000, 11000},    // backwards, as a ping-pong loop plays
        {700 * one + 5, -(one / 3), 0, 0, 11000},
        {50 * one + 3, one / 2, 0, 0, -8000},                      // an inverted right side
        {60 * one + 9, one + one / 9, -2000, -9000000, 3},         // a ramp through zero into inverted
    };
    // Runs shorter than a block, of whole blocks, and of blocks with a partial one after them.
    const int counts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 31, 64, 100};
    const int modes[] = {audio::INTERPOLATION_NONE, audio::INTERPOLATION_LINEAR, audio::INTERPOLATION_CUBIC,
                         audio::INTERPOLATION_SINC};
    for (int mode : modes)
        for (int channels = 1; channels <= 2; ++channels)
            for (bool is16 : {false, true})
                for (const RunCase& c : cases)
                    for (int count : counts) {
                        SCOPED_TRACE(::testing::Message() << "mode " << mode << " channels " << channels << " 16-bit "
                                                          << is16 << " step " << c.step << " count " << count);
                        const void* data = is16 ? static_cast<const void*>(wide + kGuard)
                                                : static_cast<const void*>(narrow + kGuard);
                        const int16_t* filter = FilterOf(mode, c.step);
                        const uint32_t gainL = 9000u << 16 | 0x8123u;
                        const uint32_t gainR = static_cast<uint32_t>(c.rightGain) * 65536u | 0x0FF0u;
                        std::vector<int> expected(static_cast<size_t>(count) * channels + 4, 0x55AA);
                        std::vector<int> got = expected;
                        uint32_t gl = gainL, gr = gainR;
                        int64_t position = c.position;
                        for (int k = 0; k < count; ++k) {
                            const uint32_t s =
                                static_cast<uint32_t>(audio::FineSampleAt(mode, is16, data, filter, position));
                            int* o = &expected[static_cast<size_t>(k) * channels];
                            const uint32_t wholeL = static_cast<uint32_t>(static_cast<int32_t>(gl) >> 16);
                            const uint32_t wholeR = static_cast<uint32_t>(static_cast<int32_t>(gr) >> 16);
                            o[0] = static_cast<int>(static_cast<uint32_t>(o[0]) + s * wholeL);
                            if (channels == 2)
                                o[1] = static_cast<int>(static_cast<uint32_t>(o[1]) + s * wholeR);
                            position += c.step;
                            gl += static_cast<uint32_t>(c.deltaL);
                            gr += static_cast<uint32_t>(c.deltaR);
                        }
                        FineRun run{data, filter, c.position, c.step, gainL, gainR, c.deltaL, c.deltaR};
                        audio::ChooseFineKernel(mode, channels, is16)(got.data(), run, count);
                        ASSERT_EQ(got, expected);
                        EXPECT_EQ(run.position, position);
                        if (c.deltaL != 0 || c.deltaR != 0) {
                            EXPECT_EQ(run.gainL, gl);
                            EXPECT_EQ(run.gainR, gr);
                        }
                    }
}

}  // namespace
}  // namespace test
}  // namespace jx
