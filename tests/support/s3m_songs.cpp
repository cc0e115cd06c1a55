/*
 * Composes one fixed S3M song through S3mSong; the arguments change only three header fields. Four
 * samples of differing kinds come first, then a pattern that spreads commands 1 to 26 over its
 * rows and one for command 19 and unusual cells, joined by an order list with marker entries.
 */
#include "support/s3m_songs.h"

#include "support/s3m_builder.h"

namespace jx {
namespace test {

std::vector<uint8_t> EveryEffectS3m(uint16_t createdWith, uint16_t flags, uint8_t masterVolume)
{
    S3mSong song;
    song.createdWith = createdWith;
    song.flags = flags;
    song.masterVolume = masterVolume;
    song.speed = 3;
    song.AddSquareSample(300, true, 48);
    song.AddSquareSample(200, false, 64);
    S3mSampleFields wide;
    wide.flags = 4 | 1;
    wide.loopBegin = 10;
    wide.loopEnd = 90;
    wide.c2spd = 22050;
    for (int i = 0; i < 100; ++i) {
        // Unsigned 16-bit frames, low byte first, swinging around 0x8000; the low byte wraps, so
        // 37 * 7 = 259 is stored as 3.
        wide.data.push_back(static_cast<uint8_t>(i * 7));
        wide.data.push_back(static_cast<uint8_t>(i % 2 ? 0x90 : 0x60));
    }
    song.samples.push_back(wide);
    S3mSampleFields adlib;
    adlib.type = 2;
    song.samples.push_back(adlib);
    song.channelSettings[4] = 16;  // an AdLib channel
    song.pans.assign(32, 0);
    // 0x20 marks an entry as set and the low four bits give the position.
    song.pans[0] = 0x20 | 2;
    song.pans[1] = 0x20 | 13;

    const int p0 = song.AddPattern();
    const int p1 = song.AddPattern();
    // Every letter with a parameter, one a row, on channel (row % 4); each
    // row also starts a note on the next channel so that there is something
    // to slide, cut and retrigger.
    const int parameters[26] = {0x04, 0x00, 0x00, 0x0F, 0x12, 0xF2, 0x20, 0x46, 0x21, 0x37, 0x03, 0x30, 0x10,
                                0x11, 0x02, 0x22, 0x42, 0x35, 0xB0, 0x70, 0x24, 0x30, 0x02, 0x40, 0x11, 0x01};
    for (int letter = 0; letter < 26; ++letter) {
        const int row = letter * 2;
        const int channel = row % 4;
        const int parameter = letter == 1 ? 2 : (letter == 2 ? 0x10 : parameters[letter]);
        if (letter != 1 && letter != 2) {
            // Letter 4, which is command 5, lands on row 8, channel 0, with note 0x54, instrument
            // 1, no volume and parameter 0x12.
            song.Set(p0, {row, channel, S3mNote(4 + letter % 3, letter % 12), 1 + letter % 4,
                          letter % 5 == 0 ? 40 : 255, letter + 1, parameter});
        }
        song.Set(p0, {row + 1, channel, 255, 0, 255, letter + 1, 0});  // the memory
        song.Set(p0, {row, (channel + 1) % 4, S3mNote(5, (letter * 5) % 12), 1 + (letter + 1) % 3, 255, 0, 0});
    }
    // The specials and the note markers.
    const int specials[] = {0x10, 0x11, 0x21, 0x31, 0x42, 0x8C, 0xB0, 0xC2, 0xD2, 0xE1, 0xB2, 0xA1, 0xF0};
    int row = 0;
    // The order matters: 0xB0 on row 12 sets the loop start that 0xB2 on row 20 repeats from.
    for (int s : specials) {
        song.Set(p1, {row, 1, S3mNote(3, row % 12), 2, 255, 19, s});
        row += 2;
    }
    song.Set(p1, {row, 2, 254, 0, 255, 0, 0});
    song.Set(p1, {row + 1, 3, S3mNote(4, 0), 4, 255, 0, 0});
    // Volume 70 is above the format's limit of 64, and 0x99 in the next cell names a row past the
    // pattern's 64.
    song.Set(p1, {row + 2, 0, S3mNote(4, 0), 3, 70, 15, 0xFF});
    song.Set(p1, {row + 3, 0, 255, 0, 255, 3, 0x99});
    // 254 is skipped and 255 ends the song, so the last 1 lies behind the end.
    song.orders = {0, 254, 1, 0, 255, 1};
    return song.Build();
}

}  // namespace test
}  // namespace jx
