#include "jxmodmodule.h"

#include <cstring>

#include "jxbasesound.h"
#include "jxfile.h"
#include "jxmixer.h"
#include "jxmixerinput.h"
#include "jxmixerinputgroup.h"
#include "jxreport.h"
#include "jxtables.h"

namespace jx {
namespace audio {

namespace {

const char* const kInit = "jx::audio::MODModule::Init";
const char* const kStart = "jx::audio::MODModule::Start";

const int kSignatureOffset = 1080;
const int kHeaderSize = 1084;
const int kNoNote = 127;
const int kMaxPeriodIndex = MODModule::PERIOD_TABLE_SIZE - 1;

int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Periods are not limited by the slides; adding in unsigned arithmetic lets
// a song that slides for days wrap instead of overflowing.
int AddWrapping(int a, int b)
{
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

bool IsMODFile(io::File* file)
{
    if (file->GetSize() <= kHeaderSize - 1) {
        return false;
    }
    const int saved = file->GetPos();
    char signature[4] = {0, 0, 0, 0};
    file->Seek(kSignatureOffset, io::SEEK_FROM_START);
    file->ReadData(signature, 4);
    file->Seek(saved, io::SEEK_FROM_START);
    return std::memcmp(signature, "M.K.", 4) == 0 || std::memcmp(signature, "6CHN", 4) == 0 ||
           std::memcmp(signature, "8CHN", 4) == 0;
}

uint16_t ReadUInt16BE(io::File* file)
{
    const unsigned high = file->ReadUInt8();
    const unsigned low = file->ReadUInt8();
    return static_cast<uint16_t>((high << 8) | low);
}

MODModule::MODModule(Core* core)
    : BaseModule(core),
      periodTable(static_cast<const int16_t*>(core->globalPointers[TABLE_MOD_PERIOD]))
{
    ResetSong();
}

MODModule::~MODModule()
{
    if (state == MODULE_PAUSED || state == MODULE_PLAYING || state == MODULE_FINISHED) {
        Stop();
    }
    FreeAll();
}

void MODModule::FreeAll()
{
    if (mixer && group) {
        mixer->DestroyInputGroup(group);
    }
    group = nullptr;
    if (patterns) {
        core->FreeMem(patterns, __FILE__, __LINE__);
        patterns = nullptr;
    }
    if (rowBuffer) {
        core->FreeMem(rowBuffer, __FILE__, __LINE__);
        rowBuffer = nullptr;
    }
    for (ModSample& sample : samples) {
        delete sample.sound;
        sample.sound = nullptr;
    }
    if (channels) {
        core->FreeMem(channels, __FILE__, __LINE__);
        channels = nullptr;
    }
}

void MODModule::ResetSong()
{
    std::memset(title, 0, sizeof(title));
    std::memset(samples, 0, sizeof(samples));
    std::memset(orders, 0, sizeof(orders));
    numChannels = 0;
    numOrders = 0;
    numPatterns = 0;
    rowBuffer = nullptr;
    patterns = nullptr;
    channels = nullptr;
    group = nullptr;
    mixer = nullptr;
    state = MODULE_EMPTY;
    tempo = 125;
    speed = 6;
}

int MODModule::PeriodToNote(const int16_t* table, int period)
{
    if (period <= 0) {
        return kNoNote;
    }
    // The note whose half-semitone window holds the period; the window
    // edges themselves belong to no note.
    for (int l = 1; l <= 59; ++l) {
        if (table[8 * l + 4] < period && period < table[8 * l - 4]) {
            return l;
        }
    }
    return kNoNote;
}

int MODModule::Init(io::File* file, Mixer* newMixer)
{
    if (state != MODULE_EMPTY) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, kInit);
    }
    FreeAll();
    ResetSong();

    if (file->GetSize() < kHeaderSize) {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kInit);
    }
    char signature[4] = {0, 0, 0, 0};
    file->Seek(kSignatureOffset, io::SEEK_FROM_START);
    file->ReadData(signature, 4);
    if (std::memcmp(signature, "M.K.", 4) == 0) {
        numChannels = 4;
        core->OnLog(LOG_INFO, "MOD of type M.K. (4 channels)\n");
    } else if (std::memcmp(signature, "6CHN", 4) == 0) {
        numChannels = 6;
        core->OnLog(LOG_INFO, "MOD of type 6CHN\n");
    } else if (std::memcmp(signature, "8CHN", 4) == 0) {
        numChannels = 8;
        core->OnLog(LOG_INFO, "MOD of type 8CHN\n");
    } else {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kInit);
    }

    mixer = newMixer;
    group = mixer->CreateInputGroup(numChannels);
    if (!group) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
    }
    const unsigned channelBytes = sizeof(ModChannel) * static_cast<unsigned>(numChannels);
    channels = static_cast<ModChannel*>(core->AllocMem(channelBytes, __FILE__, __LINE__));
    if (!channels) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
    }
    std::memset(static_cast<void*>(channels), 0, channelBytes);

    file->Seek(0, io::SEEK_FROM_START);
    if (file->ReadData(title, 20) != ERR_OK) {
        std::memset(title, 0, sizeof(title));
    }
    title[19] = 0;
    file->Seek(20, io::SEEK_FROM_START);

    for (int i = 0; i < NUM_SAMPLES; ++i) {
        ModSample& sample = samples[i];
        if (file->ReadData(sample.name, 22) != ERR_OK) {
            std::memset(sample.name, 0, sizeof(sample.name));
        }
        sample.name[21] = 0;
        sample.length = 2 * ReadUInt16BE(file);
        int fineTune = file->ReadInt8();
        if (fineTune > 7) {
            fineTune -= 16;
        }
        sample.fineTune = static_cast<int8_t>(fineTune);
        sample.volume = file->ReadUInt8();
        sample.loopStart = 2 * ReadUInt16BE(file);
        sample.loopLength = 2 * ReadUInt16BE(file);
        core->OnLog(LOG_INFO,
                    "SAMPLE %d - Name=%s,  length=%d, fineTune=%d, volume=%d, loopStart=%d, "
                    "loopLength=%d\n",
                    i, sample.name, sample.length, sample.fineTune,
                    static_cast<int>(static_cast<int8_t>(sample.volume)), sample.loopStart,
                    sample.loopLength);
    }

    const int songLength = file->ReadUInt8();
    core->OnLog(LOG_INFO, "Num of orders = %d\n", songLength);
    // The order table has 128 entries; a longer song would read past it.
    numOrders = static_cast<uint8_t>(songLength > NUM_ORDERS ? NUM_ORDERS : songLength);
    file->ReadUInt8();
    if (file->ReadData(orders, NUM_ORDERS) != ERR_OK) {
        std::memset(orders, 0, sizeof(orders));
    }
    int highest = 0;
    for (uint8_t order : orders) {
        if (order > highest) {
            highest = order;
        }
    }
    numPatterns = highest + 1;
    core->OnLog(LOG_INFO, "Num of patterns = %d\n", numPatterns);
    file->ReadUInt32();

    const unsigned cells = static_cast<unsigned>(numChannels) * NUM_ROWS;
    // A file that ends before its last pattern has lost its song, wherever
    // it is read from.
    const long patternEnd = kHeaderSize + static_cast<long>(numPatterns) * cells * 4;
    if (file->GetSize() < patternEnd) {
        core->OnLog(LOG_WARNING, "MOD file ends inside its pattern data.\n");
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kInit);
    }
    patterns = static_cast<uint8_t*>(
        core->AllocMem(cells * 3 * static_cast<unsigned>(numPatterns), __FILE__, __LINE__));
    rowBuffer = static_cast<uint8_t*>(core->AllocMem(cells * 4, __FILE__, __LINE__));
    if (!patterns || !rowBuffer) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
    }
    for (int k = 0; k < numPatterns; ++k) {
        // A pattern the stream fails to give is kept empty.
        if (file->ReadData(rowBuffer, static_cast<int>(cells * 4)) != ERR_OK) {
            std::memset(rowBuffer, 0, cells * 4);
        }
        uint8_t* out = patterns + static_cast<unsigned>(k) * cells * 3;
        for (unsigned c = 0; c < cells; ++c) {
            const uint8_t* in = rowBuffer + c * 4;
            const int sampleNumber = (in[0] & 0xF0) | (in[2] >> 4);
            const int period = ((in[0] & 0x0F) << 8) | in[1];
            const int effect = in[2] & 0x0F;
            const int note = PeriodToNote(periodTable, period);
            out[c * 3] = static_cast<uint8_t>((note << 1) | ((sampleNumber >> 4) & 1));
            out[c * 3 + 1] = static_cast<uint8_t>(((sampleNumber & 0x0F) << 4) | effect);
            out[c * 3 + 2] = in[3];
        }
    }
    core->FreeMem(rowBuffer, __FILE__, __LINE__);
    rowBuffer = nullptr;

    // Sample data cut off by the end of the file plays as silence, as
    // trackers allow; what is there is kept.
    int missing = 0;
    for (int i = 0; i < NUM_SAMPLES; ++i) {
        ModSample& sample = samples[i];
        if (sample.length <= 0) {
            continue;
        }
        sample.sound = JX_NEW(core) BaseSound(core);
        if (!sample.sound) {
            return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
        }
        const Error setResult =
            sample.sound->Set(SOUND_LOOP_NONE | SOUND_8BIT | SOUND_MONO | SOUND_SIGNED, sample.length);
        if (setResult != ERR_OK) {
            return JX_REPORT(core, setResult, kInit);
        }
        const int present = Clamp(file->GetSize() - file->GetPos(), 0, sample.length);
        missing += sample.length - present;
        // The new sound's data is zeroed: only what the file holds is read.
        if (present > 0 && file->ReadData(sample.sound->GetData(), present) != ERR_OK) {
            std::memset(sample.sound->GetData(), 0, static_cast<unsigned>(present));
        }
        if (sample.loopLength > 2) {
            sample.sound->SetLoop(LOOP_FORWARD, sample.loopStart, sample.loopStart + sample.loopLength);
        }
        sample.sound->FillGuardFrames();
        core->OnLog(LOG_INFO, "SAMPLE %d - %d bytes\n", i + 1, sample.length);
    }

    if (missing > 0) {
        core->OnLog(LOG_WARNING, "MOD file ends inside its sample data: %d bytes are missing and play as silence.\n",
                    missing);
    }
    const int left = file->GetSize() - file->GetPos();
    if (left != 0) {
        core->OnLog(LOG_WARNING, "%d Bytes left at the end of the file. Possible invalid MOD or loading BUG.\n",
                    left);
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kInit);
    }
    state = MODULE_STOPPED;
    return ERR_OK;
}

void MODModule::ResetPlayback()
{
    tempo = 125;
    speed = 6;
    position = 0;
    tick = speed;
    jumpOrder = -1;
    breakRow = -1;
    row = -1;
    loopStartRow = 0;
    loopCount = 0;
    loopTargetRow = -1;
    patternDelay = 0;
    std::memset(playedRows, 0, sizeof(playedRows));
}

int MODModule::Start(bool newLoop, uint8_t newVolume)
{
    if (state != MODULE_STOPPED && state != MODULE_FINISHED) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, kStart);
    }
    static const uint8_t kPans[4] = {32, 96, 96, 32};
    std::memset(static_cast<void*>(channels), 0, sizeof(ModChannel) * static_cast<unsigned>(numChannels));
    for (int i = 0; i < numChannels; ++i) {
        ModChannel& ch = channels[i];
        ch.voice = group->AllocateInput(1);
        ch.vibratoRetrigger = true;
        ch.tremoloRetrigger = true;
        ch.pan = kPans[i % 4];
    }
    ResetPlayback();

    // A finished module's group is still attached.
    const bool attached = state == MODULE_FINISHED;
    group->SetVolume(newVolume);
    state = MODULE_PLAYING;
    group->SetState(GROUP_PLAYING);
    group->SetTickCallback(TickCallback, this, 0);
    if (!attached) {
        mixer->AddInputGroup(group);
    }
    loop = newLoop;
    return ERR_OK;
}

int MODModule::OnTick()
{
    if (state != MODULE_PLAYING) {
        return 0;
    }
    tick += 1;
    if (tick >= speed) {
        if (patternDelay != 0) {
            patternDelay -= 1;
        } else {
            // Came to this row by a jump, a break or the advance to the
            // next order: the ways back to where the song has been.
            bool entered = false;
            bool wrapped = false;
            if (jumpOrder >= 0) {
                row = -1;
                position = jumpOrder;
                jumpOrder = -1;
                entered = true;
            } else if (breakRow >= 0) {
                row = breakRow - 1;
                position += 1;
                if (position >= numOrders) {
                    position = 0;
                }
                breakRow = -1;
                entered = true;
            }
            if (loopTargetRow >= 0) {
                row = loopTargetRow - 1;
                loopTargetRow = -1;
            }
            tick = 0;
            row += 1;
            if (row >= NUM_ROWS) {
                position += 1;
                entered = true;
                if (position >= numOrders) {
                    position = 0;
                    if (!loop) {
                        return Finish();
                    }
                    wrapped = true;
                }
                row = 0;
                loopStartRow = 0;
                loopCount = 0;
            }
            // Coming back to a row already played would repeat the song for
            // ever: a song without loop ends there, a looping one starts its
            // next round.
            const uint64_t rowBit = uint64_t{1} << row;
            if (wrapped || (entered && (playedRows[position] & rowBit) != 0)) {
                if (!loop) {
                    return Finish();
                }
                NotifyLooped();
                std::memset(playedRows, 0, sizeof(playedRows));
            }
            playedRows[position] |= rowBit;
            NotifyRow();
            ReadRow();
            TriggerNotes();
            RowEffects();
        }
    }
    TickEffects();
    UpdateVoices();
    return TickFrames();
}

const char* MODModule::GetSampleName(int index) const
{
    return index >= 0 && index < NUM_SAMPLES ? samples[index].name : nullptr;
}

// 1 + the last channel with a cell that names a note, a sample or an effect
// in any stored pattern.
int MODModule::CountUsedChannels() const
{
    int used = 0;
    const uint8_t* cell = patterns;
    for (int k = 0; k < numPatterns * NUM_ROWS; ++k) {
        for (int c = 0; c < numChannels; ++c, cell += 3) {
            const bool empty = (cell[0] >> 1) == kNoNote && (cell[0] & 1) == 0 && cell[1] == 0 && cell[2] == 0;
            if (!empty && c + 1 > used) {
                used = c + 1;
            }
        }
    }
    return used;
}

// The next tick reads row `newRow` of order `order`, as a jump there would,
// with the notes, speed and tempo kept. What the song has played is
// forgotten, so that a seek back does not end a one-shot song.
int MODModule::Seek(int order, int newRow)
{
    position = order;
    row = newRow - 1;
    tick = speed - 1;
    patternDelay = 0;
    jumpOrder = -1;
    breakRow = -1;
    loopTargetRow = -1;
    std::memset(playedRows, 0, sizeof(playedRows));
    return ERR_OK;
}

void MODModule::SaveForMeasure()
{
    for (int i = 0; i < NUM_SAMPLES; ++i) {
        savedFineTunes[i] = samples[i].fineTune;
    }
}

void MODModule::RestoreAfterMeasure()
{
    for (int i = 0; i < NUM_SAMPLES; ++i) {
        samples[i].fineTune = savedFineTunes[i];
    }
}

int MODModule::Finish()
{
    group->SetInputsReserved(0);
    group->SetInputsState(INPUT_STOPPED);
    group->SetState(GROUP_STOPPED);
    state = MODULE_FINISHED;
    return 0;
}

int MODModule::GetPeriod(const ModChannel& ch, int index) const
{
    const int fineTune = ch.sampleInfo ? ch.sampleInfo->fineTune : 0;
    return periodTable[Clamp(index + fineTune, 0, kMaxPeriodIndex)];
}

int MODModule::GetPeriod(int channel, int index) const
{
    return GetPeriod(channels[channel], index);
}

const int8_t* MODModule::Waveform(int wave) const
{
    return static_cast<const int8_t*>(core->globalPointers[TABLE_MOD_SINE + (wave & 3)]);
}

void MODModule::ReadRow()
{
    const unsigned pattern = orders[position];
    const uint8_t* cell =
        patterns + ((pattern * NUM_ROWS + static_cast<unsigned>(row)) * static_cast<unsigned>(numChannels)) * 3;
    for (int c = 0; c < numChannels; ++c, cell += 3) {
        ModChannel& ch = channels[c];
        ch.note = static_cast<int16_t>((cell[0] >> 1) == kNoNote ? -1 : (cell[0] >> 1) * 8);
        ch.sampleNumber = static_cast<uint8_t>(((cell[0] & 1) << 4) | (cell[1] >> 4));
        ch.effect = cell[1] & 0x0F;
        ch.param = cell[2];
    }
}

void MODModule::TriggerNotes()
{
    for (int c = 0; c < numChannels; ++c) {
        ModChannel& ch = channels[c];
        if (ch.sampleNumber > 0) {
            ch.currentSample = ch.sampleNumber;
            ch.sampleInfo = &samples[ch.sampleNumber - 1];
            if (ch.sampleInfo->sound) {
                ch.volume = ch.sampleInfo->volume;
                ch.restartSample = true;
            }
        }
        // Tone portamento slides the sounding note toward the new one.
        if (ch.note == -1 || ch.effect == 3 || ch.effect == 5) {
            continue;
        }
        if (ch.sampleInfo && ch.sampleInfo->sound) {
            ch.trigger = true;
        }
        ch.lastNote = ch.note;
        ch.period = GetPeriod(ch, ch.note);
        if (ch.vibratoRetrigger) {
            ch.vibratoPos = 0;
        }
        if (ch.tremoloRetrigger) {
            ch.tremoloPos = 0;
        }
    }
}

void MODModule::RowEffects()
{
    // E6x counts once per row, for the channel processed last: counting
    // every channel's would keep the shared counter from ever running out.
    int loopTimes = 0;
    uint8_t loopFrom = 0;
    for (int c = 0; c < numChannels; ++c) {
        ModChannel& ch = channels[c];
        if (ch.effect == 0 && ch.param == 0) {
            continue;
        }
        const int x = ch.param >> 4;
        const int y = ch.param & 0x0F;
        switch (ch.effect) {
        case 0x8:
            if (ch.param != 0xA4) {
                ch.pan = ch.param;
            }
            break;
        case 0x9:
            if (ch.param != 0) {
                ch.sampleOffset = ch.param;
            }
            break;
        case 0xB:
            jumpOrder = ch.param >= numOrders ? numOrders - 1 : ch.param;
            break;
        case 0xC:
            ch.volume = static_cast<uint8_t>(ch.param > 64 ? 64 : ch.param);
            break;
        case 0xD: {
            const int r = static_cast<uint8_t>(10 * x + y);
            breakRow = r > 63 ? 0 : r;
            break;
        }
        case 0xE:
            if (x == 0x6 && y != 0) {
                loopTimes = y;
                loopFrom = loopStartRow;
            } else {
                ExtendedRowEffect(ch, x, y);
            }
            break;
        case 0xF:
            if (ch.param <= 31) {
                speed = ch.param;
            } else {
                tempo = ch.param;
            }
            break;
        default:
            break;
        }
    }
    if (loopTimes != 0) {
        if (loopCount == 0) {
            loopCount = static_cast<int8_t>(loopTimes);
        } else {
            loopCount = static_cast<int8_t>(loopCount - 1);
        }
        if (loopCount > 0) {
            loopTargetRow = static_cast<int8_t>(loopFrom);
        }
    }
}

void MODModule::ExtendedRowEffect(ModChannel& ch, int x, int y)
{
    switch (x) {
    case 0x1:
        ch.period = AddWrapping(ch.period, -y);
        ch.outPeriod = ch.period;
        break;
    case 0x2:
        ch.period = AddWrapping(ch.period, y);
        ch.outPeriod = ch.period;
        break;
    case 0x3:
        if (y == 1) {
            ch.glissando = true;
        } else if (y == 0) {
            ch.glissando = false;
        }
        break;
    case 0x4:
        if (y <= 3) {
            ch.vibratoWave = static_cast<uint8_t>(y);
            ch.vibratoRetrigger = true;
        } else if (y <= 7) {
            ch.vibratoWave = static_cast<uint8_t>(y - 4);
            ch.vibratoRetrigger = false;
        }
        break;
    case 0x5:
        if (ch.sampleNumber > 0) {
            samples[ch.sampleNumber - 1].fineTune = static_cast<int8_t>(y > 7 ? y - 16 : y);
        }
        break;
    case 0x6:
        // E6x with y > 0 is counted by RowEffects.
        loopStartRow = static_cast<uint8_t>(row);
        break;
    case 0x7:
        if (y <= 3) {
            ch.tremoloWave = static_cast<uint8_t>(y);
            ch.tremoloRetrigger = true;
        } else if (y <= 7) {
            ch.tremoloWave = static_cast<uint8_t>(y - 4);
            ch.tremoloRetrigger = false;
        }
        break;
    case 0x8:
        ch.pan = static_cast<uint8_t>(8 * y);
        break;
    case 0xA:
        ch.volume = static_cast<uint8_t>(ch.volume + y > 64 ? 64 : ch.volume + y);
        ch.outVolume = ch.volume;
        break;
    case 0xB:
        ch.volume = static_cast<uint8_t>(ch.volume - y < 0 ? 0 : ch.volume - y);
        ch.outVolume = ch.volume;
        break;
    case 0xE:
        patternDelay = y * speed;
        break;
    default:
        break;
    }
}

void MODModule::TickEffects()
{
    for (int c = 0; c < numChannels; ++c) {
        ModChannel& ch = channels[c];
        ch.outPeriod = ch.period;
        ch.outVolume = ch.volume;
        if (ch.effect == 0 && ch.param == 0) {
            continue;
        }
        const int x = ch.param >> 4;
        const int y = ch.param & 0x0F;
        switch (ch.effect) {
        case 0x0:
            if (tick == 0) {
                ch.arpeggioStep = 0;
            }
            if (ch.arpeggioStep == 0) {
                ch.outPeriod = GetPeriod(ch, ch.lastNote);
                ch.arpeggioStep = 1;
            } else if (ch.arpeggioStep == 1) {
                ch.outPeriod = GetPeriod(ch, ch.lastNote + 8 * x);
                ch.arpeggioStep = 2;
            } else {
                ch.outPeriod = GetPeriod(ch, ch.lastNote + 8 * y);
                ch.arpeggioStep = 0;
            }
            break;
        case 0x1:
            if (tick > 0) {
                ch.period = AddWrapping(ch.period, -static_cast<int>(ch.param));
            }
            ch.outPeriod = ch.period;
            break;
        case 0x2:
            if (tick > 0) {
                ch.period = AddWrapping(ch.period, ch.param);
            }
            ch.outPeriod = ch.period;
            break;
        case 0x3:
            TonePortamento(ch);
            break;
        case 0x4:
            Vibrato(ch);
            break;
        case 0x5:
            TonePortamento(ch);
            VolumeSlide(ch);
            break;
        case 0x6:
            Vibrato(ch);
            VolumeSlide(ch);
            break;
        case 0x7:
            Tremolo(ch);
            break;
        case 0xA:
            VolumeSlide(ch);
            break;
        case 0xE:
            if (x == 0x9 || x == 0xC || x == 0xD) {
                ExtendedTickEffect(ch, y);
            }
            break;
        default:
            break;
        }
    }
}

void MODModule::ExtendedTickEffect(ModChannel& ch, int y)
{
    const int x = ch.param >> 4;
    // Only a channel with a sound can be (re)started.
    const bool hasSound = ch.sampleInfo && ch.sampleInfo->sound;
    if (x == 0x9) {
        // E90 would retrigger "every 0 ticks": it does nothing.
        if (y != 0 && tick > 0 && tick % y == 0 && hasSound) {
            ch.trigger = true;
        }
    } else if (x == 0xC) {
        if (tick == y) {
            ch.volume = 0;
            ch.outVolume = 0;
        }
    } else if (ch.note != -1) {
        if (tick == 0) {
            ch.trigger = false;
            ch.restartSample = false;
        }
        if (tick == y && hasSound) {
            ch.trigger = true;
            ch.restartSample = true;
        }
    }
}

void MODModule::VolumeSlide(ModChannel& ch)
{
    if (tick == 0) {
        return;
    }
    const int x = ch.param >> 4;
    const int y = ch.param & 0x0F;
    int v = ch.volume;
    if (x > 0 && y == 0) {
        v += x;
    } else if (y > 0 && x == 0) {
        v -= y;
    }
    ch.volume = static_cast<uint8_t>(Clamp(v, 0, 64));
    ch.outVolume = ch.volume;
}

void MODModule::Vibrato(ModChannel& ch)
{
    if (tick == 0 && ch.effect == 0x4) {
        const int x = ch.param >> 4;
        const int y = ch.param & 0x0F;
        if (x != 0) {
            ch.vibratoSpeed = static_cast<uint8_t>(x);
        }
        if (y != 0) {
            ch.vibratoDepth = static_cast<uint8_t>(y);
        }
    }
    const int w = Waveform(ch.vibratoWave)[ch.vibratoPos & 63];
    // Arithmetic shift of the signed product, as the depth scale is defined.
    ch.outPeriod = AddWrapping(ch.period, (ch.vibratoDepth * w) >> 6);
    if (tick > 0) {
        int pos = ch.vibratoPos + ch.vibratoSpeed;
        if (pos >= 64) {
            pos -= 64;
        }
        ch.vibratoPos = static_cast<uint8_t>(pos);
    }
}

void MODModule::Tremolo(ModChannel& ch)
{
    if (tick == 0) {
        if (ch.note != -1) {
            ch.tremoloPos = 0;
        }
        const int x = ch.param >> 4;
        const int y = ch.param & 0x0F;
        if (x != 0) {
            ch.tremoloSpeed = static_cast<uint8_t>(x);
        }
        if (y != 0) {
            ch.tremoloDepth = static_cast<uint8_t>(y);
        }
    }
    const int w = Waveform(ch.tremoloWave)[ch.tremoloPos & 63];
    ch.outVolume = static_cast<uint8_t>(Clamp(ch.volume + ((ch.tremoloDepth * w) >> 5), 0, 64));
    if (tick > 0) {
        int pos = ch.tremoloPos + ch.tremoloSpeed;
        if (pos >= 64) {
            pos -= 64;
        }
        ch.tremoloPos = static_cast<uint8_t>(pos);
    }
}

void MODModule::TonePortamento(ModChannel& ch)
{
    if (tick == 0) {
        if (ch.note != -1) {
            ch.portaTarget = GetPeriod(ch, ch.note);
            ch.portaDir = static_cast<int8_t>(ch.portaTarget > ch.period ? 1 : (ch.portaTarget < ch.period ? -1 : 0));
        }
        if (ch.effect == 0x3 && ch.param != 0) {
            ch.portaSpeed = ch.param;
        }
    } else {
        ch.period = AddWrapping(ch.period, ch.portaSpeed * ch.portaDir);
        if ((ch.portaDir > 0 && ch.period > ch.portaTarget) || (ch.portaDir < 0 && ch.period < ch.portaTarget)) {
            ch.period = ch.portaTarget;
        }
    }
    ch.outPeriod = ch.glissando ? GlissandoPeriod(ch, ch.period) : ch.period;
}

int MODModule::GlissandoPeriod(const ModChannel& ch, int p) const
{
    const int fineTune = ch.sampleInfo ? ch.sampleInfo->fineTune : 0;
    if (ch.portaDir < 0) {
        // The whole-semitone period at or above p.
        int index = Clamp(fineTune, 0, kMaxPeriodIndex);
        while (index + 8 <= kMaxPeriodIndex && periodTable[index + 8] >= p) {
            index += 8;
        }
        return periodTable[index];
    }
    if (ch.portaDir > 0) {
        // The whole-semitone period at or below p.
        int index = Clamp(fineTune + 480, 0, kMaxPeriodIndex);
        while (index - 8 >= 0 && periodTable[index - 8] <= p) {
            index -= 8;
        }
        return periodTable[index];
    }
    return p;
}

void MODModule::UpdateVoices()
{
    for (int c = 0; c < numChannels; ++c) {
        ModChannel& ch = channels[c];
        MixerInput* voice = ch.voice;
        if (ch.restartSample) {
            voice->PlaySound(ch.sampleInfo->sound, false, false);
            ch.restartSample = false;
        }
        // A voice never given its sound (a note delayed past its row) has
        // nothing to start; it would only refuse.
        if (ch.trigger && voice->GetSound() != nullptr) {
            int offset = 0;
            if (ch.effect == 0x9) {
                offset = ch.sampleOffset * 256;
                if (offset > ch.sampleInfo->length) {
                    offset = 0;
                }
            }
            voice->SetPlayPosition(offset);
            voice->SetState(INPUT_PLAYING);
            ch.trigger = false;
        }
        if (ch.currentSample != 0) {
            if (ch.outPeriod > 0) {
                // 7159090 / (outPeriod * 2) without the doubling overflowing.
                voice->SetFrequency(static_cast<int>(7159090LL / (static_cast<long long>(ch.outPeriod) * 2)));
                const int level = IsChannelMuted(c) ? 0 : ch.outVolume * 4;
                voice->SetVolume(static_cast<uint8_t>(level >= 255 ? 255 : level));
            } else {
                // No period, no pitch: the channel is silent until it has one.
                voice->SetVolume(0);
            }
        }
        const int panning = ch.pan * 2;
        voice->SetPanning(static_cast<uint8_t>(panning > 255 ? 255 : panning));
    }
}

}  // namespace audio
}  // namespace jx
