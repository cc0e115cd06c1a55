// Loading an S3M song: the header, the order list, the parapointers (file
// offsets in 16-byte units) of the sample records and the patterns, the
// sample data and the packed patterns, which are unpacked into cells.

#include "jxs3mmodule.h"

#include <cstring>

#include "jxbasesound.h"
#include "jxbytes.h"
#include "jxfile.h"
#include "jxmixer.h"
#include "jxmixerinputgroup.h"
#include "jxreport.h"

namespace jx {
namespace audio {

namespace {

// ReadSample and ReadSampleData report as kReadSamples and AllocatePlayback as kInit, so a failure
// inside them carries the name of the step they belong to.
constexpr FunctionName kInit = kS3MModuleScope("Init");
constexpr FunctionName kReadHeader = kS3MModuleScope("ReadHeader");
constexpr FunctionName kReadParapointers = kS3MModuleScope("ReadParapointers");
constexpr FunctionName kReadSamples = kS3MModuleScope("ReadSamples");
constexpr FunctionName kReadPatterns = kS3MModuleScope("ReadPatterns");

const int kSampleRecordSize = 80;
const int kPanTableSize = 32;
const uint8_t kPanTableFollows = 252;
// Also has the kChannelDisabled bit set, so ReadHeader must test for this value first; otherwise
// an unused channel would count toward numChannels.
const uint8_t kChannelUnused = 255;
const uint8_t kChannelDisabled = 0x80;
const uint8_t kFirstAdLibChannel = 16;
const uint8_t kPanValid = 0x20;
// Songs saved with exactly this version get fast volume slides even when their flag is clear.
const uint16_t kFirstTrackerVersion = 0x1300;
const int kTrackerScreamTracker = 1;
const uint16_t kSignedSamples = 1;
const uint16_t kUnsignedSamples = 2;
// The longest sound a mixer voice plays.
const uint32_t kMaxFrames = 0x1FFFFF;
// More than 64 rows of every channel with every field take.
const int kMaxPackedPattern = 64 * (1 + 32 * 6);

// Works in long long so that the sum cannot wrap. A range that ends exactly at size fits, and so
// does an empty one.
bool Fits(long long offset, long long count, int size)
{
    return offset >= 0 && count >= 0 && offset + count <= size;
}

// Needs length + 1 bytes at out: a name may fill its whole field in the file without a closing
// zero, so one is added here.
void CopyName(char* out, const uint8_t* in, int length)
{
    std::memcpy(out, in, static_cast<size_t>(length));
    out[length] = 0;
}

// Skips null, which lets FreeAll run on a module whose loading stopped halfway.
void Free(Core* core, void* block)
{
    if (block != nullptr) {
        core->FreeMem(block, __FILE__, __LINE__);
    }
}

}  // namespace

// Checks only the signature at offset 44, hence the minimum of 44 + 4 = 48 bytes. The read
// position is put back, so the caller can go on with the file from where it was.
bool IsS3MFile(io::File* file)
{
    if (file->GetSize() < 48) {
        return false;
    }
    const int saved = file->GetPos();
    char magic[4] = {0, 0, 0, 0};
    file->Seek(44, io::SEEK_FROM_START);
    file->ReadData(magic, 4);
    file->Seek(saved, io::SEEK_FROM_START);
    return std::memcmp(magic, "SCRM", 4) == 0;
}

S3MModule::S3MModule(Core* core) : BaseModule(core)
{
    std::memset(&header, 0, sizeof(header));
}

// Playback has to stop before FreeAll takes away the voices, sounds and cells it works on.
S3MModule::~S3MModule()
{
    if (state == MODULE_PAUSED || state == MODULE_PLAYING || state == MODULE_FINISHED) {
        Stop();
    }
    FreeAll();
}

// Releases whatever a complete or partial load has allocated and nulls each pointer, so a second
// call does nothing. header.insNum must still be the count samples was allocated for, which is why
// Init calls this before ReadHeader overwrites the header. The input group goes first, while the
// sounds its voices may play still exist.
void S3MModule::FreeAll()
{
    if (mixer && group) {
        mixer->DestroyInputGroup(group);
    }
    group = nullptr;
    if (samples != nullptr) {
        for (int i = 0; i < header.insNum; ++i) {
            // The sounds are separate objects owned by the records, so they go before the array.
            // Records without a sound hold null, which delete ignores.
            delete samples[i].sound;
        }
    }
    Free(core, samples);
    samples = nullptr;
    Free(core, orders);
    orders = nullptr;
    Free(core, cells);
    cells = nullptr;
    Free(core, parapointers);
    parapointers = nullptr;
    Free(core, channels);
    channels = nullptr;
    Free(core, playedRows);
    playedRows = nullptr;
}

// Runs the reading steps in file order, each relying on the ones before: the header's counts size
// the tables, and the parapointers locate samples and patterns. After a failure the state stays
// MODULE_EMPTY, so Init may be called again; what was allocated until then is released by that
// call or by the destructor. A loaded module is refused.
int S3MModule::Init(io::File* file, Mixer* newMixer)
{
    if (state != MODULE_EMPTY) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, kInit);
    }
    FreeAll();
    fileSize = file->GetSize();

    int result = ReadHeader(file);
    if (result == ERR_OK) {
        result = ReadParapointers(file);
    }
    if (result == ERR_OK) {
        result = ReadSamples(file);
    }
    if (result == ERR_OK) {
        result = ReadPatterns(file);
    }
    // Only ReadSamples and ReadPatterns use the parapointers, so they are dropped here on success
    // and failure alike.
    Free(core, parapointers);
    parapointers = nullptr;
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kInit);
    }
    mixer = newMixer;
    // A step of Init that has reported as Init.
    result = AllocatePlayback();
    if (result != ERR_OK) {
        return result;
    }
    // Set last, so that a module leaves MODULE_EMPTY only when everything playback needs is in
    // place.
    state = MODULE_STOPPED;
    core->OnLog(LOG_INFO, "S3M file loaded: %d channels, %d orders, %d samples, %d patterns.\n", numChannels,
                header.ordNum, header.insNum, header.patNum);
    return ERR_OK;
}

// Reads the fixed header in one block, takes its little-endian fields by offset, and derives from
// them the playing rules, the channel count and the default pans. The counts are checked here
// because the later steps size their allocations with them.
int S3MModule::ReadHeader(io::File* file)
{
    uint8_t b[HEADER_SIZE];
    if (fileSize < HEADER_SIZE || file->Seek(0, io::SEEK_FROM_START) != ERR_OK ||
        file->ReadData(b, HEADER_SIZE) != ERR_OK || std::memcmp(b + 44, "SCRM", 4) != 0) {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadHeader);
    }
    CopyName(header.title, b, 28);
    header.ordNum = GetLE16(b + 32);
    header.insNum = GetLE16(b + 34);
    header.patNum = GetLE16(b + 36);
    header.flags = GetLE16(b + 38);
    header.createdWith = GetLE16(b + 40);
    header.sampleFormat = GetLE16(b + 42);
    header.globalVolume = b[48];
    header.initialSpeed = b[49];
    header.initialTempo = b[50];
    header.masterVolume = b[51];
    header.defaultPan = b[53];
    std::memcpy(header.channelSettings, b + 64, MAX_CHANNELS);
    core->OnLog(LOG_INFO, "S3M song <%s>: OrdNum=%d InsNum=%d PatNum=%d Flags=0x%x Cwt/v=0x%x Ffi=%d\n",
                header.title, header.ordNum, header.insNum, header.patNum, header.flags, header.createdWith,
                header.sampleFormat);

    // ReadSampleData chooses between signed and unsigned from this field alone, so another value
    // leaves no way to interpret the sample data.
    if (header.sampleFormat != kSignedSamples && header.sampleFormat != kUnsignedSamples) {
        core->OnLog(LOG_WARNING, "S3M sample format %d is neither signed (1) nor unsigned (2).\n",
                    header.sampleFormat);
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadHeader);
    }
    if (header.ordNum > MAX_RECORDS || header.insNum > MAX_RECORDS || header.patNum > MAX_RECORDS) {
        core->OnLog(LOG_WARNING, "S3M song has more than %d orders, samples or patterns.\n", MAX_RECORDS);
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadHeader);
    }

    // The tracker that saved the song decides the rules where trackers
    // differ; songs of Scream Tracker 3 itself share one effect memory.
    byScreamTracker = (header.createdWith >> 12) == kTrackerScreamTracker;
    // The top four bits of createdWith name the tracker: 0x1320 gives 1 and shares one memory,
    // while 0x3214 gives 3 and makes ResolveParameter use a memory per effect.
    sharedMemory = byScreamTracker;
    fastSlides = (header.flags & S3M_FLAG_FAST_SLIDES) != 0 || header.createdWith == kFirstTrackerVersion;
    amigaLimits = (header.flags & S3M_FLAG_AMIGA_LIMITS) != 0;
    // One byte holds two values: 0xB0 means stereo with a master volume of 48. A volume of 0
    // becomes 48, and 1 to 15 are raised to 16.
    stereo = (header.masterVolume & 0x80) != 0;
    masterVolume = header.masterVolume & 0x7F;
    if (masterVolume == 0) {
        masterVolume = 48;
    } else if (masterVolume < 16) {
        masterVolume = 16;
    }

    // numChannels becomes the last used channel's index plus one, not the number of used channels:
    // settings 0, 255, 8 followed only by 255 give 3. The gap at channel 1 keeps its cells and is
    // marked in silentChannels.
    numChannels = 0;
    silentChannels = 0;
    for (int c = 0; c < MAX_CHANNELS; ++c) {
        const uint8_t setting = header.channelSettings[c];
        if (setting == kChannelUnused) {
            silentChannels |= 1u << c;
            continue;
        }
        numChannels = static_cast<uint8_t>(c + 1);
        const int kind = setting & 0x7F;
        if ((setting & kChannelDisabled) != 0 || kind >= kFirstAdLibChannel) {
            silentChannels |= 1u << c;
        }
        // Channels 0..7 are left ones, 8..15 right ones; AdLib ones centred.
        channelPans[c] = !stereo || kind >= kFirstAdLibChannel ? 128 : (kind < 8 ? 3 * 17 : 12 * 17);
    }
    if (numChannels == 0) {
        core->OnLog(LOG_WARNING, "S3M song has no channel in use.\n");
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadHeader);
    }
    return ERR_OK;
}

// The order list, the sample pointers, the pattern pointers and the optional pan table lie back to
// back after the header, so one seek and sequential reads cover them. The result is one array:
// insNum sample pointers first, then patNum pattern pointers.
int S3MModule::ReadParapointers(io::File* file)
{
    const int count = header.insNum + header.patNum;
    // With 10 orders, 4 samples and 6 patterns the tables take 10 + 2 * 10 = 30 bytes after the
    // header, or 62 with the pan table.
    const long long tables = HEADER_SIZE + header.ordNum + 2LL * count;
    const bool panTable = header.defaultPan == kPanTableFollows;
    if (!Fits(HEADER_SIZE, tables - HEADER_SIZE + (panTable ? kPanTableSize : 0), fileSize)) {
        core->OnLog(LOG_WARNING, "S3M file ends inside its order list or parapointers.\n");
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadParapointers);
    }
    // The extra byte, like the extra entry below, keeps the request above zero bytes for a song
    // with empty tables.
    orders = static_cast<uint8_t*>(core->AllocMem(header.ordNum + 1u, __FILE__, __LINE__));
    parapointers = static_cast<uint16_t*>(core->AllocMem(2u * count + 2u, __FILE__, __LINE__));
    if (orders == nullptr || parapointers == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadParapointers);
    }
    file->Seek(HEADER_SIZE, io::SEEK_FROM_START);
    if (header.ordNum != 0 && file->ReadData(orders, header.ordNum) != ERR_OK) {
        return JX_REPORT(core, ERR_FILE_IO, kReadParapointers);
    }
    // These reads have no result to test; the range check above has already shown that the tables
    // lie inside the file.
    for (int i = 0; i < count; ++i) {
        parapointers[i] = file->ReadUInt16();
    }
    if (panTable) {
        uint8_t pans[kPanTableSize];
        if (file->ReadData(pans, kPanTableSize) != ERR_OK) {
            return JX_REPORT(core, ERR_FILE_IO, kReadParapointers);
        }
        // Only entries with the valid bit replace the pan ReadHeader chose, in mono songs too. The
        // low four bits are spread over 0 to 255: 0x2C gives 12 * 17 = 204.
        for (int c = 0; c < MAX_CHANNELS; ++c) {
            if ((pans[c] & kPanValid) != 0) {
                channelPans[c] = static_cast<uint8_t>((pans[c] & 15) * 17);
            }
        }
    }
    return ERR_OK;
}

int S3MModule::ReadSamples(io::File* file)
{
    const unsigned bytes = sizeof(S3MSample) * header.insNum + sizeof(S3MSample);
    samples = static_cast<S3MSample*>(core->AllocMem(bytes, __FILE__, __LINE__));
    if (samples == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadSamples);
    }
    // Zeroing makes every sound pointer null before the first record is read, so FreeAll can walk
    // the whole array even if loading stops at an early sample.
    std::memset(static_cast<void*>(samples), 0, bytes);
    for (int i = 0; i < header.insNum; ++i) {
        const int result = ReadSample(file, i);
        // Already reported as ReadSamples by the step itself, so the code is only passed on.
        if (result != ERR_OK) {
            return result;
        }
    }
    return ERR_OK;
}

// Reads one sample record and, for a playable sample, its data. A record outside the file fails
// the whole song, but a missing, non-sample, packed or empty one returns ERR_OK with sound left
// null, and StartRowNote then silences the channel when a note asks for it.
int S3MModule::ReadSample(io::File* file, int i)
{
    S3MSample& s = samples[i];
    const long long at = 16LL * parapointers[i];
    if (parapointers[i] == 0) {
        return ERR_OK;  // no record: the instrument plays nothing
    }
    uint8_t b[kSampleRecordSize];
    if (!Fits(at, kSampleRecordSize, fileSize) || file->Seek(static_cast<int>(at), io::SEEK_FROM_START) != ERR_OK ||
        file->ReadData(b, kSampleRecordSize) != ERR_OK) {
        core->OnLog(LOG_WARNING, "S3M sample record %d lies outside the file.\n", i + 1);
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadSamples);
    }
    s.type = b[0];
    CopyName(s.name, b + 48, 28);
    // StartRowNote copies this to the channel unchecked, so the limit of 64 is applied here.
    s.volume = static_cast<uint8_t>(b[28] > 64 ? 64 : b[28]);
    if (s.type != 1) {
        // Empty, or an AdLib instrument: FM synthesis is not played.
        return ERR_OK;
    }
    // The data position is a 24-bit count of 16-byte units with its high byte stored first: 0x01
    // and 0x0200 give 0x10200 * 16 = 0x102000. The largest result still fits an int, as the later
    // Seek needs.
    const uint32_t dataOffset = ((static_cast<uint32_t>(b[13]) << 16) | GetLE16(b + 14)) * 16u;
    s.length = GetLE32(b + 16);
    s.loopBegin = GetLE32(b + 20);
    s.loopEnd = GetLE32(b + 24);
    s.pack = b[30];
    s.flags = b[31];
    s.c2spd = GetLE32(b + 32);
    // For example, 0x12000 becomes 0x2000, or 8192 Hz, while 0x10000 leaves 0 and falls back to
    // 8363.
    if (s.c2spd == 0 || s.c2spd > 0xFFFF) {
        // Only the low 16 bits are used by the trackers; 0 would give no pitch.
        s.c2spd &= 0xFFFF;
        if (s.c2spd == 0) {
            s.c2spd = 8363;
        }
    }
    core->OnLog(LOG_INFO, "S3M sample %d <%s>: length=%u loop=%u..%u volume=%d flags=0x%x C2SPD=%u\n", i + 1,
                s.name, s.length, s.loopBegin, s.loopEnd, s.volume, s.flags, s.c2spd);
    if (s.pack != 0) {
        core->OnLog(LOG_WARNING, "S3M sample %d is packed (%d); it plays nothing.\n", i + 1, s.pack);
        return ERR_OK;
    }
    if (s.length == 0) {
        return ERR_OK;
    }
    return ReadSampleData(file, s, dataOffset);
}

// Cuts s.length, counted in frames, to what the file holds and then to what a voice plays, before
// the sound is sized. The read, the loop and TriggerNote's offset check thus all work with the
// same final length.
int S3MModule::ReadSampleData(io::File* file, S3MSample& s, uint32_t offset)
{
    const bool wide = (s.flags & S3M_SAMPLE_16BIT) != 0;
    const long long frameBytes = wide ? 2 : 1;
    // A stereo sample stores its left channel, then its right one: the left
    // one is played.
    const long long available = fileSize > static_cast<long long>(offset) ? fileSize - offset : 0;
    // Counts whole frames only: 1001 bytes left for a 16-bit sample give 500 frames, and the odd
    // byte is dropped.
    const long long present = available / frameBytes < s.length ? available / frameBytes : s.length;
    if (present <= 0) {
        core->OnLog(LOG_WARNING, "S3M sample data lies outside the file; the sample plays nothing.\n");
        s.length = 0;
        return ERR_OK;
    }
    if (present < s.length) {
        core->OnLog(LOG_WARNING, "S3M file ends inside sample data: %lld frames are missing.\n",
                    static_cast<long long>(s.length) - present);
        s.length = static_cast<uint32_t>(present);
    }
    if (s.length > kMaxFrames) {
        // A longer sample would be refused by every voice it is handed.
        core->OnLog(LOG_WARNING, "S3M sample of %u frames is longer than a voice plays: the first %u are kept.\n",
                    s.length, kMaxFrames);
        s.length = kMaxFrames;
    }
    BaseSound* sound = JX_NEW(core) BaseSound(core);
    if (sound == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadSamples);
    }
    // Stored before anything can fail, so that FreeAll deletes the sound if a step below returns
    // an error.
    s.sound = sound;
    const int formatFlags = SOUND_LOOP_NONE | SOUND_MONO | (wide ? SOUND_16BIT : SOUND_8BIT) |
                            (header.sampleFormat == kSignedSamples ? SOUND_SIGNED : SOUND_UNSIGNED);
    int result = sound->Set(formatFlags, static_cast<int>(s.length));
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kReadSamples);
    }
    file->Seek(static_cast<int>(offset), io::SEEK_FROM_START);
    result = file->ReadData(sound->GetData(), static_cast<int>(s.length * frameBytes));
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kReadSamples);
    }
    // Comes after the read because there must be data to convert; a song with signed samples skips
    // it.
    if (!sound->IsSigned()) {
        sound->ChangeSign();
    }
    // The end is compared with the shortened length: a loop of 100..5000 in a sample cut to 3000
    // frames becomes 100..3000. Cut to 80 frames, its end falls before its start and the loop is
    // dropped.
    if (s.loopEnd > s.length) {
        s.loopEnd = s.length;
    }
    if ((s.flags & S3M_SAMPLE_LOOP) != 0 && s.loopBegin < s.loopEnd) {
        sound->SetLoop(LOOP_FORWARD, static_cast<int>(s.loopBegin), static_cast<int>(s.loopEnd));
    } else {
        // TriggerNote takes a remainder by loopEnd - loopBegin when this flag is set, so an empty
        // or reversed loop must not keep it.
        s.flags &= static_cast<uint8_t>(~S3M_SAMPLE_LOOP);
    }
    sound->FillGuardFrames();
    return ERR_OK;
}

// Unpacks each pattern into a fixed block of NUM_ROWS * numChannels cells. All cells are set to
// empty first, so patterns without a pointer and rows the file doesn't reach play nothing.
int S3MModule::ReadPatterns(io::File* file)
{
    const unsigned patternCells = NUM_ROWS * static_cast<unsigned>(numChannels);
    const unsigned bytes = sizeof(S3MCell) * patternCells * header.patNum + sizeof(S3MCell);
    cells = static_cast<S3MCell*>(core->AllocMem(bytes, __FILE__, __LINE__));
    uint8_t* packed = static_cast<uint8_t*>(core->AllocMem(kMaxPackedPattern, __FILE__, __LINE__));
    // packed is local and must be freed here; cells is a member and is left to FreeAll.
    if (cells == nullptr || packed == nullptr) {
        Free(core, packed);
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadPatterns);
    }
    const S3MCell empty = {NOTE_NONE, 0, VOLUME_NONE, 0, 0};
    for (unsigned i = 0; i < patternCells * header.patNum; ++i) {
        cells[i] = empty;
    }
    int result = ERR_OK;
    for (int p = 0; p < header.patNum && result == ERR_OK; ++p) {
        // Pattern pointers follow the sample pointers: with 20 samples, pattern 3 is entry 23.
        const uint16_t pointer = parapointers[header.insNum + p];
        if (pointer == 0) {
            continue;  // an empty pattern
        }
        const long long at = 16LL * pointer;
        if (!Fits(at, 2, fileSize)) {
            core->OnLog(LOG_WARNING, "S3M pattern %d lies outside the file.\n", p);
            result = JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadPatterns);
            break;
        }
        // The stored length is not trusted: trackers have saved it with and
        // without its own two bytes, and rows run on past it. The rows are
        // read until the 64th ends, or the file does.
        file->Seek(static_cast<int>(at + 2), io::SEEK_FROM_START);
        const long long left = fileSize - (at + 2);
        // The cap is 64 * (1 + 32 * 6) = 12352 bytes, since a channel's entry takes at most six:
        // one lead byte, note, instrument, volume, command and parameter. A pattern that starts
        // right at the file's end gets length 0 and stays empty.
        const int length = static_cast<int>(left < kMaxPackedPattern ? left : kMaxPackedPattern);
        if (length > 0 && file->ReadData(packed, length) != ERR_OK) {
            result = JX_REPORT(core, ERR_FILE_IO, kReadPatterns);
            break;
        }
        UnpackPattern(packed, length, cells + static_cast<unsigned>(p) * patternCells);
    }
    Free(core, packed);
    return result;
}

// Each entry starts with a byte whose low five bits are the channel and whose top three say which
// fields follow; a zero byte ends the row. 0xA1, for example, is channel 1 with note and
// instrument, then command and parameter: four more bytes. Fields that are absent, or would run
// past size, leave the cell as it was, so out must hold empty cells on entry.
void S3MModule::UnpackPattern(const uint8_t* data, int size, S3MCell* out)
{
    int at = 0;
    int row = 0;
    while (row < NUM_ROWS && at < size) {
        const uint8_t what = data[at++];
        if (what == 0) {
            ++row;
            continue;
        }
        const int channel = what & 31;
        // Data of a channel beyond the last one in use is skipped.
        S3MCell ignored;
        // An entry for a skipped channel is still decoded, into a scratch cell, because its bytes
        // must be consumed to find the next entry.
        S3MCell& cell = channel < numChannels ? out[row * numChannels + channel] : ignored;
        if ((what & 0x20) != 0 && at + 2 <= size) {
            cell.note = data[at];
            cell.instrument = data[at + 1];
            at += 2;
        }
        if ((what & 0x40) != 0 && at + 1 <= size) {
            cell.volume = data[at];
            at += 1;
        }
        if ((what & 0x80) != 0 && at + 2 <= size) {
            cell.command = data[at];
            cell.parameter = data[at + 1];
            at += 2;
        }
    }
}

// Needs the mixer and the counts from ReadHeader. The three results are tested together, and
// whichever succeeded stays in its member for FreeAll to release.
int S3MModule::AllocatePlayback()
{
    group = mixer->CreateInputGroup(numChannels);
    const unsigned channelBytes = sizeof(S3MChannel) * numChannels;
    channels = static_cast<S3MChannel*>(core->AllocMem(channelBytes, __FILE__, __LINE__));
    const unsigned playedBytes = sizeof(S3MPlayedRows) * (header.ordNum + 1u);
    playedRows = static_cast<S3MPlayedRows*>(core->AllocMem(playedBytes, __FILE__, __LINE__));
    if (group == nullptr || channels == nullptr || playedRows == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
    }
    // A zeroed channel has no sample, which UpdateVoice plays as silence until a note starts.
    std::memset(static_cast<void*>(channels), 0, channelBytes);
    std::memset(static_cast<void*>(playedRows), 0, playedBytes);
    return ERR_OK;
}

// Returns null before loading and for an index out of range. The name lives in the sample array,
// so the pointer is good only until FreeAll.
const char* S3MModule::GetSampleName(int i) const
{
    return samples != nullptr && i >= 0 && i < header.insNum ? samples[i].name : nullptr;
}

// Checks nothing: the song must be loaded and all three indices in range. The layout is the one
// UnpackPattern writes: with 8 channels, pattern 2, row 5, channel 3 is cell (2 * 64 + 5) * 8 + 3
// = 1067.
const S3MCell& S3MModule::GetCell(int pattern, int row, int channel) const
{
    return cells[(static_cast<unsigned>(pattern) * NUM_ROWS + static_cast<unsigned>(row)) * numChannels +
                 static_cast<unsigned>(channel)];
}

// Counts channels with at least one non-empty cell in any stored pattern, which can be fewer than
// numChannels. Cells of a row are adjacent, so the index modulo numChannels is the channel.
// Without cells the result is 0.
int S3MModule::CountUsedChannels() const
{
    uint32_t used = 0;
    const unsigned total = NUM_ROWS * static_cast<unsigned>(numChannels) * header.patNum;
    for (unsigned i = 0; cells != nullptr && i < total; ++i) {
        const S3MCell& cell = cells[i];
        if (cell.note != NOTE_NONE || cell.instrument != 0 || cell.volume != VOLUME_NONE || cell.command != 0) {
            used |= 1u << (i % numChannels);
        }
    }
    int count = 0;
    // Each step clears the lowest set bit, so the loop runs once per used channel: 1011 goes to
    // 1010, 1000, 0 and counts 3.
    for (; used != 0; used &= used - 1) {
        ++count;
    }
    return count;
}

}  // namespace audio
}  // namespace jx
