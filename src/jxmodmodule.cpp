#include "jxmodmodule.h"

#include <cmath>
#include <cstdlib>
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

constexpr ReportScope kScope{"jx::audio::MODModule"};
constexpr FunctionName kInit = kScope("Init");
constexpr FunctionName kStart = kScope("Start");

const int kSignatureOffset = 1080;
const int kHeaderSize = 1084;
const int kNoNote = ModCell::NO_NOTE;
const int kMaxPeriodIndex = MODModule::PERIOD_TABLE_SIZE - 1;

// The effects of a cell, 0..F, and the sub-effects of E (the parameter's
// high nibble). An up slide lowers the period and so raises the pitch.
enum ModEffect {
    EFFECT_ARPEGGIO = 0x0,
    EFFECT_PORTAMENTO_UP = 0x1,
    EFFECT_PORTAMENTO_DOWN = 0x2,
    EFFECT_TONE_PORTAMENTO = 0x3,
    EFFECT_VIBRATO = 0x4,
    EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE = 0x5,
    EFFECT_VIBRATO_VOLUME_SLIDE = 0x6,
    EFFECT_TREMOLO = 0x7,
    EFFECT_SET_PAN = 0x8,
    EFFECT_SAMPLE_OFFSET = 0x9,
    EFFECT_VOLUME_SLIDE = 0xA,
    EFFECT_POSITION_JUMP = 0xB,
    EFFECT_SET_VOLUME = 0xC,
    EFFECT_PATTERN_BREAK = 0xD,
    EFFECT_EXTENDED = 0xE,
    EFFECT_SPEED_OR_TEMPO = 0xF
};

enum ModExtendedEffect {
    EXTENDED_FINE_PORTAMENTO_UP = 0x1,
    EXTENDED_FINE_PORTAMENTO_DOWN = 0x2,
    EXTENDED_GLISSANDO = 0x3,
    EXTENDED_VIBRATO_WAVEFORM = 0x4,
    EXTENDED_FINETUNE = 0x5,
    EXTENDED_PATTERN_LOOP = 0x6,
    EXTENDED_TREMOLO_WAVEFORM = 0x7,
    EXTENDED_SET_PAN = 0x8,
    EXTENDED_RETRIGGER = 0x9,
    EXTENDED_FINE_VOLUME_UP = 0xA,
    EXTENDED_FINE_VOLUME_DOWN = 0xB,
    EXTENDED_NOTE_CUT = 0xC,
    EXTENDED_NOTE_DELAY = 0xD,
    EXTENDED_PATTERN_DELAY = 0xE
};

// A tone portamento slides the sounding note toward the cell's note
// instead of starting it.
bool IsTonePortamento(int effect)
{
    return effect == EFFECT_TONE_PORTAMENTO || effect == EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE;
}

// The note 1..59 whose period lies nearest (period > 0).
int NearestNote(const int16_t* periodTable, int period)
{
    int best = 1;
    for (int l = 2; l <= 59; ++l) {
        if (std::abs(periodTable[8 * l] - period) < std::abs(periodTable[8 * best] - period)) {
            best = l;
        }
    }
    return best;
}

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

ModCell ModCell::FromFile(const uint8_t* in, const int16_t* periodTable)
{
    ModCell cell;
    // Only 5 bits of the sample number are kept: there are 31 samples.
    cell.sampleNumber = ((in[0] & 0xF0) | (in[2] >> 4)) & 0x1F;
    cell.note = MODModule::PeriodToNote(periodTable, ((in[0] & 0x0F) << 8) | in[1]);
    cell.effect = in[2] & 0x0F;
    cell.param = in[3];
    return cell;
}

ModCell ModCell::Unpack(const uint8_t* packed)
{
    ModCell cell;
    cell.note = packed[0] >> 1;
    cell.sampleNumber = ((packed[0] & 1) << 4) | (packed[1] >> 4);
    cell.effect = packed[1] & 0x0F;
    cell.param = packed[2];
    return cell;
}

void ModCell::Pack(uint8_t* packed) const
{
    packed[0] = static_cast<uint8_t>((note << 1) | ((sampleNumber >> 4) & 1));
    packed[1] = static_cast<uint8_t>(((sampleNumber & 0x0F) << 4) | effect);
    packed[2] = static_cast<uint8_t>(param);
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
    if (unnamedPeriods) {
        core->FreeMem(unnamedPeriods, __FILE__, __LINE__);
        unnamedPeriods = nullptr;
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
    unnamedPeriods = nullptr;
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

    // Each step reports its own failure, under Init's name.
    int result = ReadSignature(file);
    if (result == ERR_OK) {
        mixer = newMixer;
        result = AllocateChannels();
    }
    if (result == ERR_OK) {
        ReadTitleAndSampleHeaders(file);
        ReadOrders(file);
        result = ReadPatterns(file);
    }
    if (result == ERR_OK) {
        result = ReadSampleData(file);
    }
    if (result == ERR_OK) {
        result = CheckNothingLeft(file);
    }
    if (result == ERR_OK) {
        state = MODULE_STOPPED;
    }
    return result;
}

// The channel count from the signature at the end of the header.
int MODModule::ReadSignature(io::File* file)
{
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
    return ERR_OK;
}

// The voice group and the channel records.
int MODModule::AllocateChannels()
{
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
    return ERR_OK;
}

// The header is there (ReadSignature checked its size): a field the
// stream fails to give reads as zeros.
void MODModule::ReadTitleAndSampleHeaders(io::File* file)
{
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
}

// The song length, the order table and, from it, the number of stored
// patterns; the position is left at the first pattern.
void MODModule::ReadOrders(io::File* file)
{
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
}

// Every stored pattern, each cell packed as it is read.
int MODModule::ReadPatterns(io::File* file)
{
    const unsigned cells = static_cast<unsigned>(numChannels) * NUM_ROWS;
    // A file that ends before its last pattern has lost its song, wherever
    // it is read from.
    const long patternEnd = kHeaderSize + static_cast<long>(numPatterns) * cells * ModCell::FILE_SIZE;
    if (file->GetSize() < patternEnd) {
        core->OnLog(LOG_WARNING, "MOD file ends inside its pattern data.\n");
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kInit);
    }
    patterns = static_cast<uint8_t*>(
        core->AllocMem(cells * ModCell::PACKED_SIZE * static_cast<unsigned>(numPatterns), __FILE__, __LINE__));
    rowBuffer = static_cast<uint8_t*>(core->AllocMem(cells * ModCell::FILE_SIZE, __FILE__, __LINE__));
    if (!patterns || !rowBuffer) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
    }
    for (int k = 0; k < numPatterns; ++k) {
        // A pattern the stream fails to give is kept empty.
        if (file->ReadData(rowBuffer, static_cast<int>(cells * ModCell::FILE_SIZE)) != ERR_OK) {
            std::memset(rowBuffer, 0, cells * ModCell::FILE_SIZE);
        }
        const unsigned first = static_cast<unsigned>(k) * cells;
        for (unsigned c = 0; c < cells; ++c) {
            const uint8_t* in = rowBuffer + c * ModCell::FILE_SIZE;
            const ModCell cell = ModCell::FromFile(in, periodTable);
            cell.Pack(patterns + (first + c) * ModCell::PACKED_SIZE);
            const int period = ((in[0] & 0x0F) << 8) | in[1];
            if (cell.note == kNoNote && period != 0) {
                const int kept = KeepUnnamedPeriod(first + c, period);
                if (kept != ERR_OK) {
                    return kept;
                }
            }
        }
    }
    core->FreeMem(rowBuffer, __FILE__, __LINE__);
    rowBuffer = nullptr;
    return ERR_OK;
}

// The table is made with the first such cell: most songs have none.
int MODModule::KeepUnnamedPeriod(unsigned index, int period)
{
    if (!unnamedPeriods) {
        const unsigned bytes =
            static_cast<unsigned>(numPatterns) * NUM_ROWS * static_cast<unsigned>(numChannels) * sizeof(uint16_t);
        unnamedPeriods = static_cast<uint16_t*>(core->AllocMem(bytes, __FILE__, __LINE__));
        if (!unnamedPeriods) {
            return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
        }
        std::memset(unnamedPeriods, 0, bytes);
    }
    unnamedPeriods[index] = static_cast<uint16_t>(period);
    return ERR_OK;
}

// A sound for every sample with a length. Sample data cut off by the end
// of the file plays as silence, as trackers allow; what is there is kept.
int MODModule::ReadSampleData(io::File* file)
{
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
    return ERR_OK;
}

// Bytes after the last sample mean the file is not the MOD it looked like.
int MODModule::CheckNothingLeft(io::File* file)
{
    const int left = file->GetSize() - file->GetPos();
    if (left != 0) {
        core->OnLog(LOG_WARNING, "%d Bytes left at the end of the file. Possible invalid MOD or loading BUG.\n",
                    left);
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kInit);
    }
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
        for (int c = 0; c < numChannels; ++c, cell += ModCell::PACKED_SIZE) {
            if (!ModCell::Unpack(cell).IsEmpty() && c + 1 > used) {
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
    // The trackers read their three octaves from their own table, whose
    // periods are not all the computed ones; a finetune outside -8..7 comes
    // only from a damaged header and keeps the computed period.
    const int firstNote = 13;  // C-1, period 856
    const int note = index / 8;
    if (TrackerRules() && index % 8 == 0 && note >= firstNote && note < firstNote + 36 && fineTune >= -8 &&
        fineTune <= 7) {
        return ModTrackerPeriodTable[fineTune & 15][note - firstNote];
    }
    return periodTable[Clamp(index + fineTune, 0, kMaxPeriodIndex)];
}

int MODModule::NotePeriod(const ModChannel& ch) const
{
    return ch.writtenPeriod != 0 ? ch.writtenPeriod : GetPeriod(ch, ch.note);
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
    const unsigned first = (pattern * NUM_ROWS + static_cast<unsigned>(row)) * static_cast<unsigned>(numChannels);
    const uint8_t* packed = patterns + first * ModCell::PACKED_SIZE;
    const bool writtenPeriods = unnamedPeriods != nullptr && TrackerRules();
    for (int c = 0; c < numChannels; ++c, packed += ModCell::PACKED_SIZE) {
        ModChannel& ch = channels[c];
        const ModCell cell = ModCell::Unpack(packed);
        ch.note = static_cast<int16_t>(cell.note == kNoNote ? -1 : cell.note * 8);
        ch.sampleNumber = static_cast<uint8_t>(cell.sampleNumber);
        ch.effect = static_cast<uint8_t>(cell.effect);
        ch.param = static_cast<uint8_t>(cell.param);
        ch.writtenPeriod = writtenPeriods ? unnamedPeriods[first + static_cast<unsigned>(c)] : 0;
        if (ch.writtenPeriod != 0) {
            // A note all the same; the effects that step from a note (the
            // arpeggio) take the one nearest the period.
            ch.note = static_cast<int16_t>(NearestNote(periodTable, ch.writtenPeriod) * 8);
        }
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
                // The trackers restart the sample only with a note it plays:
                // a sample number alone sets the volume and the note goes on.
                const bool playsNote = ch.note != -1 && !IsTonePortamento(ch.effect);
                ch.restartSample = playsNote || !TrackerRules();
            } else if (TrackerRules()) {
                // The trackers take the volume of a sample without data too.
                ch.volume = ch.sampleInfo->volume;
            }
        }
        // Tone portamento slides the sounding note toward the new one.
        if (ch.note == -1 || IsTonePortamento(ch.effect)) {
            continue;
        }
        if (ch.sampleInfo && ch.sampleInfo->sound) {
            ch.trigger = true;
        } else if (ch.sampleInfo && TrackerRules()) {
            // A note of a sample without data has nothing to play: the
            // trackers fall silent where the specified player plays on.
            ch.stopVoice = true;
        }
        ch.lastNote = ch.note;
        ch.period = NotePeriod(ch);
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
        case EFFECT_SET_PAN:
            if (ch.param != 0xA4) {
                ch.pan = ch.param;
            }
            break;
        case EFFECT_SAMPLE_OFFSET:
            if (ch.param != 0) {
                ch.sampleOffset = ch.param;
            }
            break;
        case EFFECT_POSITION_JUMP:
            jumpOrder = ch.param >= numOrders ? numOrders - 1 : ch.param;
            break;
        case EFFECT_SET_VOLUME:
            ch.volume = static_cast<uint8_t>(ch.param > 64 ? 64 : ch.param);
            break;
        case EFFECT_PATTERN_BREAK: {
            const int r = static_cast<uint8_t>(10 * x + y);
            breakRow = r > 63 ? 0 : r;
            break;
        }
        case EFFECT_EXTENDED:
            if (x == EXTENDED_PATTERN_LOOP && y != 0) {
                loopTimes = y;
                loopFrom = loopStartRow;
            } else {
                ExtendedRowEffect(ch, x, y);
            }
            break;
        case EFFECT_SPEED_OR_TEMPO:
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
    case EXTENDED_FINE_PORTAMENTO_UP:
        ch.period = AddWrapping(ch.period, -y);
        ch.outPeriod = ch.period;
        break;
    case EXTENDED_FINE_PORTAMENTO_DOWN:
        ch.period = AddWrapping(ch.period, y);
        ch.outPeriod = ch.period;
        break;
    case EXTENDED_GLISSANDO:
        if (y == 1) {
            ch.glissando = true;
        } else if (y == 0) {
            ch.glissando = false;
        }
        break;
    case EXTENDED_VIBRATO_WAVEFORM:
        if (y <= 3) {
            ch.vibratoWave = static_cast<uint8_t>(y);
            ch.vibratoRetrigger = true;
        } else if (y <= 7) {
            ch.vibratoWave = static_cast<uint8_t>(y - 4);
            ch.vibratoRetrigger = false;
        }
        break;
    case EXTENDED_FINETUNE:
        if (ch.sampleNumber > 0) {
            samples[ch.sampleNumber - 1].fineTune = static_cast<int8_t>(y > 7 ? y - 16 : y);
        }
        break;
    case EXTENDED_PATTERN_LOOP:
        // E6x with y > 0 is counted by RowEffects.
        loopStartRow = static_cast<uint8_t>(row);
        break;
    case EXTENDED_TREMOLO_WAVEFORM:
        if (y <= 3) {
            ch.tremoloWave = static_cast<uint8_t>(y);
            ch.tremoloRetrigger = true;
        } else if (y <= 7) {
            ch.tremoloWave = static_cast<uint8_t>(y - 4);
            ch.tremoloRetrigger = false;
        }
        break;
    case EXTENDED_SET_PAN:
        ch.pan = static_cast<uint8_t>(8 * y);
        break;
    case EXTENDED_FINE_VOLUME_UP:
        ch.volume = static_cast<uint8_t>(ch.volume + y > 64 ? 64 : ch.volume + y);
        ch.outVolume = ch.volume;
        break;
    case EXTENDED_FINE_VOLUME_DOWN:
        ch.volume = static_cast<uint8_t>(ch.volume - y < 0 ? 0 : ch.volume - y);
        ch.outVolume = ch.volume;
        break;
    case EXTENDED_PATTERN_DELAY:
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
        case EFFECT_ARPEGGIO:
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
        case EFFECT_PORTAMENTO_UP:
            if (tick > 0) {
                ch.period = AddWrapping(ch.period, -static_cast<int>(ch.param));
            }
            ch.outPeriod = ch.period;
            break;
        case EFFECT_PORTAMENTO_DOWN:
            if (tick > 0) {
                ch.period = AddWrapping(ch.period, ch.param);
            }
            ch.outPeriod = ch.period;
            break;
        case EFFECT_TONE_PORTAMENTO:
            TonePortamento(ch);
            break;
        case EFFECT_VIBRATO:
            Vibrato(ch);
            break;
        case EFFECT_TONE_PORTAMENTO_VOLUME_SLIDE:
            TonePortamento(ch);
            VolumeSlide(ch);
            break;
        case EFFECT_VIBRATO_VOLUME_SLIDE:
            Vibrato(ch);
            VolumeSlide(ch);
            break;
        case EFFECT_TREMOLO:
            Tremolo(ch);
            break;
        case EFFECT_VOLUME_SLIDE:
            VolumeSlide(ch);
            break;
        case EFFECT_EXTENDED:
            if (x == EXTENDED_RETRIGGER || x == EXTENDED_NOTE_CUT || x == EXTENDED_NOTE_DELAY) {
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
    if (x == EXTENDED_RETRIGGER) {
        // E90 would retrigger "every 0 ticks": it does nothing.
        if (y != 0 && tick > 0 && tick % y == 0 && hasSound) {
            ch.trigger = true;
        }
    } else if (x == EXTENDED_NOTE_CUT) {
        if (tick == y) {
            ch.volume = 0;
            ch.outVolume = 0;
        }
    } else if (ch.note != -1) {  // EXTENDED_NOTE_DELAY of a cell with a note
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
    if (tick == 0 && ch.effect == EFFECT_VIBRATO) {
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
    // The trackers leave the row's first tick at the note's own period.
    ch.outPeriod = tick == 0 && TrackerRules() ? ch.period : AddWrapping(ch.period, (ch.vibratoDepth * w) >> 6);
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
    // The trackers leave the row's first tick at the channel's own volume.
    const int swing = tick == 0 && TrackerRules() ? 0 : (ch.tremoloDepth * w) >> 5;
    ch.outVolume = static_cast<uint8_t>(Clamp(ch.volume + swing, 0, 64));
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
            ch.portaTarget = NotePeriod(ch);
            ch.portaDir = static_cast<int8_t>(ch.portaTarget > ch.period ? 1 : (ch.portaTarget < ch.period ? -1 : 0));
        }
        if (ch.effect == EFFECT_TONE_PORTAMENTO && ch.param != 0) {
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

bool MODModule::TrackerOffsetPastEnd(const ModChannel& ch, int* offset) const
{
    int mode = LOOP_NONE;
    int start = 0;
    ch.sampleInfo->sound->GetLoop(&mode, &start, nullptr);
    *offset = start;
    return mode != LOOP_NONE;
}

void MODModule::SetVoicePeriod(MixerInput* voice, const ModChannel& ch) const
{
    // The Amiga's clock over the period: NTSC as specified, PAL (which the
    // trackers and their songs assume) under the trackers' rules.
    const uint64_t clock = TrackerRules() ? 3546895u : 3579545u;
    const int period = ch.outPeriod;
    if (ExactPitch()) {
        const int index = NoteIndexOfPeriod(ch, period);
        if (index >= 0) {
            // A note's own pitch, on the curve the period table rounds:
            // clock / (1712 * 2^((8 - index) / 96)).
            const double hz = static_cast<double>(clock) / 1712.0 * std::exp2((index - 8) / 96.0);
            voice->SetFrequencyFine(static_cast<uint64_t>(hz * 65536.0));
        } else {
            voice->SetFrequencyFine((clock << 16) / static_cast<uint64_t>(period));
        }
    } else if (TrackerRules()) {
        voice->SetFrequency(static_cast<int>(clock / static_cast<uint64_t>(period)));
    } else {
        // 7159090 / (period * 2) without the doubling overflowing.
        voice->SetFrequency(static_cast<int>(7159090LL / (static_cast<long long>(period) * 2)));
    }
}

int MODModule::NoteIndexOfPeriod(const ModChannel& ch, int period) const
{
    const int fineTune = ch.sampleInfo ? ch.sampleInfo->fineTune : 0;
    for (int note = 1; note <= 59; ++note) {
        if (GetPeriod(ch, 8 * note) == period) {
            return Clamp(8 * note + fineTune, 0, kMaxPeriodIndex);
        }
    }
    return -1;
}

void MODModule::UpdateVoices()
{
    for (int c = 0; c < numChannels; ++c) {
        ModChannel& ch = channels[c];
        MixerInput* voice = ch.voice;
        // A note under the trackers' rules plays the channel's sample even
        // when only an earlier row named it.
        if (ch.trigger && !ch.restartSample && ch.sampleInfo != nullptr && ch.sampleInfo->sound != nullptr &&
            voice->GetSound() != ch.sampleInfo->sound && TrackerRules()) {
            ch.restartSample = true;
        }
        if (ch.restartSample) {
            voice->PlaySound(ch.sampleInfo->sound, false, false);
            ch.restartSample = false;
        }
        if (ch.stopVoice) {
            voice->SetState(INPUT_STOPPED);
            ch.stopVoice = false;
        }
        // A voice never given its sound (a note delayed past its row) has
        // nothing to start; it would only refuse.
        if (ch.trigger && voice->GetSound() != nullptr) {
            int offset = 0;
            bool plays = true;
            if (ch.effect == EFFECT_SAMPLE_OFFSET) {
                offset = ch.sampleOffset * 256;
                if (TrackerRules() && offset >= ch.sampleInfo->length) {
                    // Past the end the trackers play the loop, or nothing.
                    plays = TrackerOffsetPastEnd(ch, &offset);
                } else if (offset > ch.sampleInfo->length) {
                    offset = 0;
                }
            }
            if (plays) {
                voice->SetPlayPosition(offset);
                voice->SetState(INPUT_PLAYING);
            } else {
                voice->SetState(INPUT_STOPPED);
            }
            ch.trigger = false;
        }
        if (ch.currentSample != 0) {
            if (ch.outPeriod > 0) {
                SetVoicePeriod(voice, ch);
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
