// Loading of IT modules: the header, the order list, instruments, samples
// and packed patterns, and the arrays the song engine plays from.

#include <cstring>

#include <jx/audioplayer.h>

#include "jxbasesound.h"
#include "jxfile.h"
#include "jxitmodule.h"
#include "jxitsamplecompression.h"
#include "jxmixer.h"
#include "jxmixerinputgroup.h"
#include "jxreport.h"
#include "jxtables.h"

namespace jx {
namespace audio {

namespace {

// Function names passed to JX_REPORT, to tell which loading step failed.
const char* const kInit = "jx::audio::ITModule::Init";
const char* const kReadHeader = "jx::audio::ITModule::ReadHeader";
const char* const kReadInstruments = "jx::audio::ITModule::ReadInstruments";
const char* const kReadSamples = "jx::audio::ITModule::ReadSamples";
const char* const kReadPatterns = "jx::audio::ITModule::ReadPatterns";

// The record sizes must equal what the readers below consume, since Fits tests them before the
// unchecked reads. A sample header, for instance, is 48 bytes up to its pan, seven 32-bit values
// and 4 vibrato bytes, 80 in all.
const int kInstrumentSize = 550;
const int kSampleHeaderSize = 80;
const int kPatternHeaderSize = 8;
const int kADPCMTableSize = 16;
const uint8_t kLastChannel = 255;
const uint8_t kHighestPan = 100;  // 100 is surround, still accepted
const uint8_t kChannelDisabled = 0x80;  // a pan byte with this bit marks a channel muted in the tracker

// Allocates count zeroed records into p; nothing for a count of 0, so
// that a provider which refuses empty blocks does not fail a valid song.
template <typename T>
bool AllocZeroed(Core* core, T*& p, unsigned count)
{
    // p is left as it was, which is null after ResetFields, and Free and the walks over 0 records
    // accept that.
    if (count == 0) {
        return true;
    }
    const unsigned bytes = static_cast<unsigned>(sizeof(T)) * count;
    p = static_cast<T*>(core->AllocMem(bytes, __FILE__, __LINE__));
    if (p == nullptr) {
        return false;
    }
    // The zeroes matter for cleanup: if loading stops halfway, FreeAll finds null in the pattern
    // and sound entries not yet filled.
    std::memset(static_cast<void*>(p), 0, bytes);
    return true;
}

template <typename T>
void Free(Core* core, T*& p)
{
    if (p != nullptr) {
        core->FreeMem(p, __FILE__, __LINE__);
        // Nulling the caller's pointer makes a second call harmless, so FreeAll can run in Init
        // and again in the destructor.
        p = nullptr;
    }
}

// Whether count bytes from offset lie inside a stream of size bytes.
bool Fits(long long offset, long long count, int size)
{
    // The sum is made in 64 bits, so a 32-bit offset near its maximum cannot wrap to a small value
    // and pass.
    return offset >= 0 && count >= 0 && offset + count <= size;
}

// Keeps an envelope's node count and node indices inside its stored nodes,
// and every loop inside the nodes the envelope uses, so that no walk over
// it can leave the array whatever the file says.
void LimitEnvelope(ITEnvelope& env)
{
    // The order counts: the node count first, then each loop end, then its begin against that end.
    // With 3 nodes, a loop of 5..9 first gets the end 2 and then the begin 2.
    if (env.numNodes > ITEnvelope::MAX_NODES) {
        env.numNodes = ITEnvelope::MAX_NODES;
    }
    if (env.numNodes == 0) {
        env.flags = static_cast<uint8_t>(env.flags & ~IT_ENVELOPE_ON);
    }
    // The test for 0 keeps the subtraction from wrapping to 255, which would let the loop indices
    // through unlimited.
    const uint8_t last = static_cast<uint8_t>(env.numNodes == 0 ? 0 : env.numNodes - 1);
    if (env.loopEnd > last) {
        env.loopEnd = last;
    }
    if (env.loopBegin > env.loopEnd) {
        env.loopBegin = env.loopEnd;
    }
    if (env.sustainEnd > last) {
        env.sustainEnd = last;
    }
    if (env.sustainBegin > env.sustainEnd) {
        env.sustainBegin = env.sustainEnd;
    }
}

void ReadEnvelope(io::File* file, ITEnvelope& env)
{
    env.flags = file->ReadUInt8();
    env.numNodes = file->ReadUInt8();
    env.loopBegin = file->ReadUInt8();
    env.loopEnd = file->ReadUInt8();
    env.sustainBegin = file->ReadUInt8();
    env.sustainEnd = file->ReadUInt8();
    // Reads every stored node whatever numNodes says, since the record has a fixed size and the
    // next envelope follows right after it.
    for (ITEnvelopeNode& node : env.nodes) {
        node.value = file->ReadInt8();
        node.tick = file->ReadUInt16();
    }
    env.trailing = file->ReadUInt8();
    // Done once all fields are in, because the limits compare them with each other.
    LimitEnvelope(env);
}

// Takes the fields one by one in file order, so the layout of ITInstrument in memory need not
// match the record. Single reads are not checked; the caller has already made sure that the whole
// record lies inside the file.
void ReadInstrument(io::File* file, ITInstrument& ins)
{
    file->ReadData(ins.magic, 4);
    file->ReadData(ins.fileName, 12);
    ins.reserved1 = file->ReadUInt8();
    ins.nna = file->ReadUInt8();
    ins.dct = file->ReadUInt8();
    ins.dca = file->ReadUInt8();
    ins.fadeOut = file->ReadUInt16();
    ins.pitchPanSeparation = file->ReadInt8();
    ins.pitchPanCentre = file->ReadUInt8();
    ins.globalVolume = file->ReadUInt8();
    ins.defaultPan = file->ReadUInt8();
    ins.randomVolume = file->ReadUInt8();
    ins.randomPan = file->ReadUInt8();
    ins.trackerVersion = file->ReadUInt16();
    ins.numSamples = file->ReadUInt8();
    ins.reserved2 = file->ReadUInt8();
    file->ReadData(ins.name, 26);
    file->ReadData(ins.filter, 2);
    ins.midiChannel = file->ReadUInt8();
    ins.midiProgram = file->ReadUInt8();
    ins.midiBank = file->ReadUInt16();
    // Two bytes for each key of the map, stored side by side.
    for (uint8_t* key : ins.keyboard) {
        key[0] = file->ReadUInt8();
        key[1] = file->ReadUInt8();
    }
    ReadEnvelope(file, ins.volumeEnvelope);
    ReadEnvelope(file, ins.panEnvelope);
    ReadEnvelope(file, ins.pitchEnvelope);
}

// Reads the 80-byte record alone. The sample's data lies elsewhere, at dataOffset, and is loaded
// later by ReadSampleData. As with instruments, the caller checks the record's range first.
void ReadSampleHeader(io::File* file, ITSampleHeader& s)
{
    file->ReadData(s.magic, 4);
    file->ReadData(s.fileName, 12);
    s.reserved = file->ReadUInt8();
    s.globalVolume = file->ReadUInt8();
    s.flags = file->ReadUInt8();
    s.defaultVolume = file->ReadUInt8();
    file->ReadData(s.name, 26);
    s.conversion = file->ReadUInt8();
    s.defaultPan = file->ReadUInt8();
    s.length = file->ReadUInt32();
    s.loopBegin = file->ReadUInt32();
    s.loopEnd = file->ReadUInt32();
    s.c5Speed = file->ReadUInt32();
    s.sustainLoopBegin = file->ReadUInt32();
    s.sustainLoopEnd = file->ReadUInt32();
    s.dataOffset = file->ReadUInt32();
    s.vibratoSpeed = file->ReadUInt8();
    s.vibratoDepth = file->ReadUInt8();
    s.vibratoRate = file->ReadUInt8();
    s.vibratoWaveform = file->ReadUInt8();
}

// The loop a sample's sound keeps by itself: its normal loop, unless a
// sustain loop reaching at least as far takes its place while notes play.
// A loop reaching past the data is cut at its end, and one left empty is
// dropped, so that the sound never refuses it.
void SetSoundLoop(BaseSound* sound, const ITSampleHeader& s)
{
    const uint32_t length = static_cast<uint32_t>(sound->GetLength());
    // With a normal loop ending at 1000 and a sustain loop ending at 1200, the sustain loop covers
    // it and the sound gets no loop of its own.
    const bool sustainCovers =
        (s.flags & IT_SAMPLE_SUSTAIN_LOOP) != 0 && s.sustainLoopEnd >= s.loopEnd;
    // In a sound of 800 frames, a loop of 100..1000 becomes 100..800, while one of 900..1000 has
    // its begin past the new end and is dropped.
    const uint32_t end = s.loopEnd < length ? s.loopEnd : length;
    if ((s.flags & IT_SAMPLE_LOOP) != 0 && !sustainCovers && s.loopBegin < end) {
        const int mode = (s.flags & IT_SAMPLE_PINGPONG_LOOP) != 0 ? LOOP_PINGPONG : LOOP_FORWARD;
        sound->SetLoop(mode, static_cast<int>(s.loopBegin), static_cast<int>(end));
    } else {
        sound->SetLoop(LOOP_NONE, 0, static_cast<int>(length));
    }
}

}  // namespace

// Looks for the magic at the start of the stream and puts the read position back, so other formats
// can be tried on the same stream.
bool IsITFile(io::File* file)
{
    // A short stream is no IT file; reading it would report a failed read.
    const int position = file->GetPos();
    if (position < 0 || file->GetSize() < 4 || file->Seek(0, io::SEEK_FROM_START) != ERR_OK) {
        return false;
    }
    char magic[4] = {0, 0, 0, 0};
    const int read = file->ReadData(magic, 4);
    // Restored before the result is judged, so a failed read leaves the position where it was too.
    file->Seek(position, io::SEEK_FROM_START);
    return read == ERR_OK && std::memcmp(magic, "IMPM", 4) == 0;
}

ITModule::ITModule(Core* owner)
    : BaseModule(owner),
      panningTable(static_cast<const uint8_t*>(owner->globalPointers[TABLE_IT_PANNING])),
      volumePortaTable(static_cast<const uint8_t*>(owner->globalPointers[TABLE_IT_VOLUME_PORTA])),
      sineTable(static_cast<const int8_t*>(owner->globalPointers[TABLE_IT_SINE])),
      rampTable(static_cast<const int8_t*>(owner->globalPointers[TABLE_IT_RAMP])),
      squareTable(static_cast<const int8_t*>(owner->globalPointers[TABLE_IT_SQUARE])),
      noteFactorTable(static_cast<const uint32_t*>(owner->globalPointers[TABLE_IT_NOTE_FACTOR])),
      fineSlideUpTable(static_cast<const uint32_t*>(owner->globalPointers[TABLE_IT_FINE_SLIDE_UP])),
      slideUpTable(static_cast<const uint32_t*>(owner->globalPointers[TABLE_IT_SLIDE_UP])),
      fineSlideDownTable(static_cast<const uint16_t*>(owner->globalPointers[TABLE_IT_FINE_SLIDE_DOWN])),
      slideDownTable(static_cast<const uint16_t*>(owner->globalPointers[TABLE_IT_SLIDE_DOWN]))
{
    // The pointers must be null before anything else, because both Init and the destructor run
    // FreeAll over them.
    ResetFields();
}

// A module that is playing, paused or finished is stopped before its memory goes. After a failed
// Init the state is still MODULE_EMPTY, and FreeAll alone clears what was loaded.
ITModule::~ITModule()
{
    if (state == MODULE_PAUSED || state == MODULE_PLAYING || state == MODULE_FINISHED) {
        Stop();
    }
    FreeAll();
}

// Releases whatever a full or partial load has allocated. It walks patterns and sounds by the
// counts in header, so header must still be the one they were allocated with. The lookup tables
// come from the core and are not freed here.
void ITModule::FreeAll()
{
    // The input group goes first, before the sounds and virtual channels below are released.
    if (mixer && group) {
        mixer->DestroyInputGroup(group);
    }
    group = nullptr;
    if (patterns) {
        for (int k = 0; k < header.patNum; ++k) {
            Free(core, patterns[k].data);
        }
        Free(core, patterns);
    }
    Free(core, unpackMemory);
    Free(core, rowCells);
    Free(core, channels);
    Free(core, sampleHeaders);
    if (sounds) {
        for (int j = 0; j < header.smpNum; ++j) {
            // Entries of samples without data are null, which delete accepts.
            delete sounds[j];
            sounds[j] = nullptr;
        }
        Free(core, sounds);
    }
    Free(core, instruments);
    Free(core, orders);
    Free(core, virtualChannels);
    Free(core, playedRows);
    Free(core, names);
}

// Forgets pointers without freeing them, so any memory they hold must be released by FreeAll
// first. The state becomes MODULE_EMPTY, the one state from which Init will load.
void ITModule::ResetFields()
{
    tempo = 125;
    std::memset(&header, 0, sizeof(header));
    useInstruments = linearSlides = oldEffects = compatiblePorta = false;
    numChannels = 0;
    numVirtualChannels = 0;
    fileSize = 0;
    orders = nullptr;
    instruments = nullptr;
    sampleHeaders = nullptr;
    sounds = nullptr;
    patterns = nullptr;
    virtualChannels = nullptr;
    unpackMemory = nullptr;
    rowCells = nullptr;
    channels = nullptr;
    playedRows = nullptr;
    names = nullptr;
    std::memset(songName, 0, sizeof(songName));
    state = MODULE_EMPTY;
}

// Loads a song in file order, then works out the channels and allocates what playback needs. On
// failure it returns with the state still MODULE_EMPTY and the partial data in place; the next
// Init or the destructor frees it.
int ITModule::Init(io::File* file, Mixer* newMixer)
{
    if (state != MODULE_EMPTY) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, kInit);
    }
    // Clears the remains of an earlier failed load. It has to precede ResetFields, which zeroes
    // the counts and pointers FreeAll works from.
    FreeAll();
    ResetFields();
    fileSize = file->GetSize();

    // The header comes first because its counts give the position and size of each table read
    // after it.
    int result = ReadHeader(file);
    if (result == ERR_OK) {
        result = ReadOrders(file);
    }
    if (result == ERR_OK && header.insNum != 0) {
        result = ReadInstruments(file);
    }
    if (result == ERR_OK) {
        result = ReadSamples(file);
    }
    if (result == ERR_OK) {
        result = ReadPatterns(file);
    }
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kInit);
    }

    useInstruments = (header.flags & IT_FLAG_USE_INSTRUMENTS) != 0;
    linearSlides = (header.flags & IT_FLAG_LINEAR_SLIDES) != 0;
    oldEffects = (header.flags & IT_FLAG_OLD_EFFECTS) != 0;
    compatiblePorta = (header.flags & IT_FLAG_COMPATIBLE_PORTA) != 0;

    result = ScanChannels();
    if (result != ERR_OK) {
        return result;
    }
    numVirtualChannels = numChannels;
    // One instrument whose new note action is not a cut is enough to double the number, leaving
    // room for notes that sound on behind new ones: 16 channels then get 32 virtual ones. The loop
    // looks at the stored instruments whether or not the song's flag uses them.
    for (int i = 0; i < header.insNum; ++i) {
        if (instruments[i].nna != IT_NNA_CUT) {
            numVirtualChannels = 2 * numChannels;
            core->OnLog(LOG_INFO, "Virtual channels to use=%d (%d*2)", numVirtualChannels, numChannels);
            break;
        }
    }

    // Set before AllocatePlayback, which creates the input group through it.
    mixer = newMixer;
    result = AllocatePlayback();
    if (result != ERR_OK) {
        return result;
    }
    result = CopyNames();
    if (result != ERR_OK) {
        return result;
    }
    LogInstruments();
    // Set last, so that a load which failed at any earlier step does not look ready to play.
    state = MODULE_STOPPED;
    core->OnLog(LOG_INFO, "IT File loaded with success.\n");
    return ERR_OK;
}

// Part of Init: its failures are reported once, by Init.
int ITModule::ReadOrders(io::File* file)
{
    // The order list follows the header directly, one byte for each order.
    int result = file->Seek(HEADER_SIZE, io::SEEK_FROM_START);
    if (result != ERR_OK) {
        return result;
    }
    core->OnLog(LOG_INFO, "Number of orders = %d\n", header.ordNum);
    if (!AllocZeroed(core, orders, header.ordNum)) {
        return ERR_OUT_OF_MEMORY;
    }
    // An empty list is not read: a read of 0 bytes fails on a disk stream.
    return header.ordNum == 0 ? ERR_OK : file->ReadData(orders, header.ordNum);
}

// Channels run from 0 up to the first pan byte of 255. A pan byte above 100
// marks a surround or disabled channel, which this player cannot play,
// unless disabled channels are allowed: then they play nothing, and those
// after the last channel that plays are left out.
int ITModule::ScanChannels()
{
    const bool allowDisabled = (loadOptions & AudioPlayer::LOAD_IT_DISABLED_CHANNELS) != 0;
    disabledChannels = 0;
    int count = 0;
    int used = 0;
    // The end mark 255 also has the disabled bit set, so it must be tested here, before the loop
    // body looks at that bit.
    while (count < MAX_CHANNELS && header.channelPan[count] != kLastChannel) {
        if (allowDisabled && (header.channelPan[count] & kChannelDisabled) != 0) {
            // One bit per channel; the 1 is widened to 64 bits first, as a shift of an int would
            // fail for channels above 31.
            disabledChannels |= uint64_t{1} << count;
            ++count;
            continue;
        }
        if (header.channelPan[count] > kHighestPan) {
            core->OnLog(LOG_WARNING, "ERROR: IT file has surround channels, or disabled channels.\n");
            return JX_REPORT(core, ERR_NOT_AVAILABLE, kInit);
        }
        ++count;
        // Moves up only for a channel that plays, so disabled ones count when a playing one
        // follows them.
        used = count;
    }
    numChannels = static_cast<uint8_t>(used);
    core->OnLog(LOG_INFO, "CHANNELS=%d\n", used);
    return ERR_OK;
}

// Needs mixer, numChannels and numVirtualChannels set. On failure it frees nothing itself; what it
// has allocated stays in the members for FreeAll.
int ITModule::AllocatePlayback()
{
    // A song without channels has nothing to play, and no group of no voices
    // can be made for it.
    if (numChannels == 0) {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kInit);
    }
    // One input for each virtual channel, so every note that may sound at once has its own.
    group = mixer->CreateInputGroup(numVirtualChannels);
    if (group == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
    }
    if (!AllocZeroed(core, virtualChannels, static_cast<unsigned>(numVirtualChannels))) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
    }
    // unpackMemory, rowCells and channels go by the song's channels, not the virtual ones, and
    // playedRows has one entry for each order.
    if (!AllocZeroed(core, unpackMemory, numChannels) || !AllocZeroed(core, rowCells, numChannels) ||
        !AllocZeroed(core, channels, numChannels) || !AllocZeroed(core, playedRows, header.ordNum)) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
    }
    return ERR_OK;
}

// Puts all names into one block with a slot of NAME_SIZE for each, instruments first and then
// samples. With 3 instruments, sample 0 is in slot 3. GetInstrumentName and GetSampleName rely on
// this layout.
int ITModule::CopyNames()
{
    std::memcpy(songName, header.songName, sizeof(header.songName));
    const unsigned count = static_cast<unsigned>(header.insNum) + header.smpNum;
    if (!AllocZeroed(core, names, count * NAME_SIZE)) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
    }
    for (int i = 0; i < header.insNum; ++i) {
        std::memcpy(names + i * NAME_SIZE, instruments[i].name, sizeof(instruments[i].name));
    }
    char* const sampleNames = names + header.insNum * NAME_SIZE;
    for (int j = 0; j < header.smpNum; ++j) {
        std::memcpy(sampleNames + j * NAME_SIZE, sampleHeaders[j].name, sizeof(sampleHeaders[j].name));
    }
    return ERR_OK;
}

// The pointer leads into the names block and is valid until FreeAll releases it. An index out of
// range, or a module with no names loaded, gives null.
const char* ITModule::GetInstrumentName(int index) const
{
    if (index < 0 || index >= GetNumInstruments() || names == nullptr) {
        return nullptr;
    }
    return names + index * NAME_SIZE;
}

const char* ITModule::GetSampleName(int index) const
{
    if (index < 0 || index >= header.smpNum || names == nullptr) {
        return nullptr;
    }
    // Skips the instrument slots, which come first in the block.
    return names + (header.insNum + index) * NAME_SIZE;
}

// Walks the packed cells of every stored pattern as the row decoder does,
// without decoding them: a cell that names anything at all marks its
// channel, and a channel above those the song plays does not count.
int ITModule::CountUsedChannels() const
{
    int used = 0;
    for (int k = 0; k < header.patNum; ++k) {
        const uint8_t* data = patterns[k].data;
        // A pattern without data gets length 0, so the loop below never touches the null pointer.
        const int length = data != nullptr ? patterns[k].packedLength : 0;
        // Masks are remembered from row to row within a pattern, so they start afresh for each
        // pattern but not for each row.
        uint8_t masks[MAX_CHANNELS] = {};
        int at = 0;
        while (at < length) {
            const uint8_t b = data[at++];
            // A zero byte ends a row, which makes no difference to the count.
            if (b == 0) {
                continue;
            }
            // The low bits hold the channel plus 1 and bit 7 says that a new mask follows. 0x83
            // means channel 2 with a mask byte, while 0x03 is channel 2 with its last mask again.
            const int c = (b - 1) & 63;
            if ((b & 0x80) != 0) {
                if (at >= length) {
                    break;
                }
                masks[c] = data[at++];
            }
            const uint8_t mask = masks[c];
            // A note, a volume or any remembered value is something; an
            // instrument or a command only when it is not 0.
            bool carries = (mask & 0xF5) != 0;
            // The position advances by exactly what each mask bit stores: one byte for a note, an
            // instrument or a volume and two for a command. Missing one would turn the rest of the
            // pattern into nonsense. Bits 4 to 7 recall earlier values and store no bytes.
            at += mask & 0x01;
            if ((mask & 0x02) != 0) {
                // The tests against length keep a pattern cut off in the middle of a cell from
                // being read past its end.
                carries = carries || (at < length && data[at] != 0);
                at += 1;
            }
            at += (mask & 0x04) >> 2;
            if ((mask & 0x08) != 0) {
                carries = carries || (at < length && data[at] != 0) || (at + 1 < length && data[at + 1] != 0);
                at += 2;
            }
            // The bytes 0x83, 0x01, 60 put a note on channel 2, so used becomes 3 if the song
            // plays at least three channels.
            if (carries && c < numChannels && c + 1 > used) {
                used = c + 1;
            }
        }
    }
    return used;
}

void ITModule::LogInstruments()
{
    for (int i = 0; i < header.insNum; ++i) {
        const ITInstrument& ins = instruments[i];
        // The precision of 26 bounds the print, as the stored name need not end with a zero byte.
        core->OnLog(LOG_INFO, "Instrument %d = %.26s\n", i, ins.name);
        const ITEnvelope& vol = ins.volumeEnvelope;
        // LimitEnvelope has already held numNodes to the stored nodes, so the count can be used as
        // it is.
        for (int n = 0; n < vol.numNodes; ++n) {
            core->OnLog(LOG_INFO, "VolEnv.Node[%d]={%d,%d}\n", n, vol.nodes[n].value, vol.nodes[n].tick);
        }
        const ITEnvelope& pan = ins.panEnvelope;
        for (int n = 0; n < pan.numNodes; ++n) {
            core->OnLog(LOG_INFO, "PanEnv.Node[%d]={%d,%d}\n", n, pan.nodes[n].value, pan.nodes[n].tick);
        }
    }
}

// Reads the fields in file order, 64 bytes of song settings and then 64 pan and 64 volume bytes
// for the channels. The size test comes first because the single reads are not checked. Range
// checks on the counts are left to the readers that use them.
int ITModule::ReadHeader(io::File* file)
{
    // A stream shorter than the header cannot hold a song; its fields would
    // be read from beyond the end.
    if (fileSize < HEADER_SIZE) {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadHeader);
    }
    file->Seek(0, io::SEEK_FROM_START);
    file->ReadData(header.magic, 4);
    if (std::memcmp(header.magic, "IMPM", 4) != 0) {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadHeader);
    }
    file->ReadData(header.songName, 26);
    file->ReadData(header.rowHighlight, 2);
    header.ordNum = file->ReadUInt16();
    header.insNum = file->ReadUInt16();
    header.smpNum = file->ReadUInt16();
    header.patNum = file->ReadUInt16();
    header.createdWith = file->ReadUInt16();
    header.compatibleWith = file->ReadUInt16();
    header.flags = file->ReadUInt16();
    header.special = file->ReadUInt16();
    header.globalVolume = file->ReadUInt8();
    header.mixVolume = file->ReadUInt8();
    header.initialSpeed = file->ReadUInt8();
    header.initialTempo = file->ReadUInt8();
    header.separation = file->ReadUInt8();
    header.pitchWheelDepth = file->ReadUInt8();
    header.messageLength = file->ReadUInt16();
    header.messageOffset = file->ReadUInt32();
    file->ReadData(header.reserved, 4);
    file->ReadData(header.channelPan, 64);
    file->ReadData(header.channelVolume, 64);

    core->OnLog(LOG_INFO, "ModName=%.26s\n", header.songName);
    core->OnLog(LOG_INFO, "OrdNum=%d ", header.ordNum);
    core->OnLog(LOG_INFO, "InsNum=%d ", header.insNum);
    core->OnLog(LOG_INFO, "SmpNum=%d ", header.smpNum);
    core->OnLog(LOG_INFO, "PatNum=%d\n", header.patNum);
    return ERR_OK;
}

// Reads count 32-bit offsets at tableOffset into offsets.
int ITModule::ReadOffsets(io::File* file, int tableOffset, int count, const char* function)
{
    int result = file->Seek(tableOffset, io::SEEK_FROM_START);
    // Room for MAX_RECORDS offsets, so each caller has to refuse a larger count before it calls.
    uint8_t bytes[4 * MAX_RECORDS];
    // With a count of 0 nothing is read and offsets keeps its old content.
    if (result == ERR_OK && count != 0) {
        result = file->ReadData(bytes, 4 * count);
    }
    if (result != ERR_OK) {
        return JX_REPORT(core, result, function);
    }
    for (int i = 0; i < count; ++i) {
        const uint8_t* b = bytes + 4 * i;
        // Puts the bytes together lowest first, so the result does not depend on the machine's
        // byte order: 10 02 00 00 in hex gives 0x210, or 528.
        offsets[i] = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                     (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }
    return ERR_OK;
}

// Reads the offset table first and then visits each record by its offset, since records may lie
// anywhere in the file. On failure the records read so far stay in instruments until FreeAll.
int ITModule::ReadInstruments(io::File* file)
{
    core->OnLog(LOG_INFO, "Reading Instruments...\n");
    core->OnLog(LOG_INFO, "Number of instruments = %d\n", header.insNum);
    if (header.insNum > MAX_RECORDS) {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadInstruments);
    }
    // The instrument offsets start right after the order list: with 20 orders, 20 bytes past the
    // header.
    int result = ReadOffsets(file, HEADER_SIZE + header.ordNum, header.insNum, kReadInstruments);
    if (result != ERR_OK) {
        return result;
    }
    if (!AllocZeroed(core, instruments, header.insNum)) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadInstruments);
    }
    for (int i = 0; i < header.insNum; ++i) {
        // A record the file cannot hold would be read as failed reads.
        if (!Fits(offsets[i], kInstrumentSize, fileSize)) {
            return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadInstruments);
        }
        // Fits has just shown that the offset lies below the file size, so the cast to int keeps
        // its value.
        result = file->Seek(static_cast<int>(offsets[i]), io::SEEK_FROM_START);
        if (result != ERR_OK) {
            return JX_REPORT(core, result, kReadInstruments);
        }
        ReadInstrument(file, instruments[i]);
    }
    return ERR_OK;
}

// Works in two passes: first all headers, through the offset table, and then each sample's data,
// through the dataOffset its header gave.
int ITModule::ReadSamples(io::File* file)
{
    core->OnLog(LOG_INFO, "Reading Samples...\n");
    core->OnLog(LOG_INFO, "Number of samples = %d\n", header.smpNum);
    if (header.smpNum > MAX_RECORDS) {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadSamples);
    }
    // The sample offsets follow the instrument offsets, which take 4 bytes each.
    int result = ReadOffsets(file, HEADER_SIZE + header.ordNum + 4 * header.insNum, header.smpNum,
                             kReadSamples);
    if (result != ERR_OK) {
        return result;
    }
    if (!AllocZeroed(core, sampleHeaders, header.smpNum)) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadSamples);
    }
    for (int j = 0; j < header.smpNum; ++j) {
        if (!Fits(offsets[j], kSampleHeaderSize, fileSize)) {
            return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadSamples);
        }
        result = file->Seek(static_cast<int>(offsets[j]), io::SEEK_FROM_START);
        if (result != ERR_OK) {
            return JX_REPORT(core, result, kReadSamples);
        }
        ReadSampleHeader(file, sampleHeaders[j]);
    }
    // The entries start as null, and those of samples without data stay null.
    if (!AllocZeroed(core, sounds, header.smpNum)) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadSamples);
    }
    for (int j = 0; j < header.smpNum; ++j) {
        result = ReadSampleData(file, j);
        if (result != ERR_OK) {
            return result;
        }
    }
    return ERR_OK;
}

// Makes sample j's sound from its data, signed, with its loop and guards.
int ITModule::ReadSampleData(io::File* file, int j)
{
    const ITSampleHeader& s = sampleHeaders[j];
    const bool compressed = (s.flags & IT_SAMPLE_COMPRESSED) != 0;
    // Tested before the check for data, so a sample marked as compressed stops the load without
    // this option even if it is empty.
    if (compressed && (loadOptions & AudioPlayer::LOAD_IT_COMPRESSED_SAMPLES) == 0) {
        core->OnLog(LOG_ERROR, "IT 2.14 compressed samples not supported.");
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadSamples);
    }
    // An empty sample is no error; its entry in sounds stays null.
    if ((s.flags & IT_SAMPLE_HAS_DATA) == 0 || s.length == 0) {
        return ERR_OK;
    }
    BaseSound* sound = JX_NEW(core) BaseSound(core);
    if (sound == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadSamples);
    }
    // Stored at once, so that FreeAll deletes the sound if any step below fails.
    sounds[j] = sound;
    // An offset above the largest int would turn negative in the cast, so it is held at that
    // maximum.
    int result = file->Seek(static_cast<int>(s.dataOffset > 0x7FFFFFFFu ? 0x7FFFFFFFu : s.dataOffset),
                            io::SEEK_FROM_START);
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kReadSamples);
    }

    // Data cut off by the end of the file fails as its read would, but
    // before a block of the length the header claims is allocated.
    const bool wide = (s.flags & IT_SAMPLE_16BIT) != 0;
    const bool lengthFits = s.length <= 0x7FFFFFFFu;
    // The sound starts without a loop; SetSoundLoop puts in the real one once the data is there.
    int formatFlags = SOUND_LOOP_NONE | SOUND_MONO;
    uint8_t* decoded = nullptr;
    if (compressed) {
        // Decoded values are signed whatever the conversion byte says; its
        // bit 2 chooses deltas of deltas.
        core->OnLog(LOG_INFO, (s.conversion & 4) != 0 ? "Reading IT 2.15 compressed sample.\n"
                                                      : "Reading IT 2.14 compressed sample.\n");
        formatFlags |= SOUND_SIGNED | (wide ? SOUND_16BIT : SOUND_8BIT);
    } else if (s.conversion == 0) {
        // Unsigned data is read as it is and turned into signed at the end by ChangeSign.
        formatFlags |= SOUND_UNSIGNED | (wide ? SOUND_16BIT : SOUND_8BIT);
    } else if (s.conversion == 1) {
        formatFlags |= SOUND_SIGNED | (wide ? SOUND_16BIT : SOUND_8BIT);
    } else if (s.conversion == 255) {
        // Always 8-bit, whatever the 16-bit flag says; decoded before the
        // sound is sized.
        core->OnLog(LOG_INFO, "Reading 4-Bit ADPCM.\n");
        formatFlags |= SOUND_SIGNED | SOUND_8BIT;
        // The step table plus one byte for two frames, rounded up: a length of 5 takes 16 + 3 = 19
        // bytes. The sum is made in 64 bits because length is not yet known to be in range.
        const long long packedBytes = kADPCMTableSize + (static_cast<long long>(s.length) + 1) / 2;
        if (!lengthFits || !Fits(s.dataOffset, packedBytes, fileSize)) {
            return JX_REPORT(core, ERR_FILE_IO, kReadSamples);
        }
        // On success decoded belongs to this method and has to be freed on each path from here on;
        // on failure it stays null.
        result = ReadADPCM(file, s, &decoded);
        if (result != ERR_OK) {
            return result;
        }
    } else {
        core->OnLog(LOG_INFO, "Invalid sample format\n");
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadSamples);
    }
    const int length = static_cast<int>(s.length);
    core->OnLog(LOG_INFO, "Reading sample %d, C5Speed=%d, size (frames)=%d\n", j,
                static_cast<int>(s.c5Speed), length);
    // Doubled in 64 bits, as a 16-bit sample's length in bytes may pass 32 bits.
    const long long byteCount = wide ? 2LL * s.length : static_cast<long long>(s.length);
    // Compressed data cut off by the end is decoded as far as it goes; but
    // no bit stream yields more than 8 samples a byte, so a sample longer
    // than that for the whole file cannot be one.
    const bool dataFits = compressed ? static_cast<long long>(s.length) <= 8LL * fileSize
                                     : Fits(s.dataOffset, byteCount, fileSize);
    // The ADPCM case has made its own check above, with its packed size. In the other cases
    // decoded is still null, so this return has nothing to free.
    if ((compressed || s.conversion != 255) && (!lengthFits || !dataFits)) {
        return JX_REPORT(core, ERR_FILE_IO, kReadSamples);
    }

    // Gives the sound its format and size, so GetData can be filled below.
    result = sound->Set(formatFlags, length);
    if (result != ERR_OK) {
        Free(core, decoded);
        return JX_REPORT(core, result, kReadSamples);
    }
    if (compressed) {
        result = DecodeITCompressedSample(core, file, sound->GetData(), length, wide, (s.conversion & 4) != 0, j);
        if (result != ERR_OK) {
            return JX_REPORT(core, result, kReadSamples);
        }
    } else if (s.conversion == 255) {
        // Copies length bytes; the spare one that ReadADPCM may have written after them is left
        // behind.
        std::memcpy(sound->GetData(), decoded, s.length);
        Free(core, decoded);
    } else {
        // The byte count has passed Fits against the file size, an int, so the cast loses nothing.
        result = file->ReadData(sound->GetData(), static_cast<int>(byteCount));
        if (result != ERR_OK) {
            return JX_REPORT(core, result, kReadSamples);
        }
    }
    if (!sound->IsSigned()) {
        sound->ChangeSign();
    }
    // The loop is limited by the sound's length, so it comes after Set. The guard frames come
    // last, when the data has its final sign and the loop is known.
    SetSoundLoop(sound, s);
    sound->FillGuardFrames();
    return ERR_OK;
}

// 4-bit deltas, low nibble first, each an index into the sample's table of
// 16 signed steps added to an 8-bit accumulator that wraps. On success
// *decoded holds length + 1 bytes, the first length of them the sample; the
// caller frees it.
int ITModule::ReadADPCM(io::File* file, const ITSampleHeader& s, uint8_t** decoded)
{
    int8_t compressionTable[kADPCMTableSize];
    int result = file->ReadData(compressionTable, kADPCMTableSize);
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kReadSamples);
    }
    const unsigned length = s.length;
    const unsigned packedBytes = (length + 1) / 2;
    // One byte more than the sample, because each packed byte writes two values: a length of 5 has
    // 3 packed bytes and writes 6.
    uint8_t* out = static_cast<uint8_t*>(core->AllocMem(length + 1, __FILE__, __LINE__));
    uint8_t* packed = static_cast<uint8_t*>(core->AllocMem(packedBytes, __FILE__, __LINE__));
    // Either block may have been allocated when the other failed. Free skips the null one.
    if (out == nullptr || packed == nullptr) {
        Free(core, out);
        Free(core, packed);
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadSamples);
    }
    result = file->ReadData(packed, static_cast<int>(packedBytes));
    if (result == ERR_OK) {
        uint8_t accumulator = 0;
        for (unsigned i = 0; i < packedBytes; ++i) {
            // If table entry 1 is 3 and entry 2 is -5, the packed byte 0x21 gives 3 and then 254,
            // which is -2 as a signed byte. The accumulator carries on from one packed byte to the
            // next.
            accumulator = static_cast<uint8_t>(accumulator + compressionTable[packed[i] & 15]);
            out[2 * i] = accumulator;
            accumulator = static_cast<uint8_t>(accumulator + compressionTable[packed[i] >> 4]);
            out[2 * i + 1] = accumulator;
        }
        *decoded = out;
    } else {
        Free(core, out);
        result = JX_REPORT(core, result, kReadSamples);
    }
    // The packed bytes are released on success and failure alike; the decoded ones go to the
    // caller on success alone.
    Free(core, packed);
    return result;
}

// Keeps each pattern in its packed form, with its row count. Cells are unpacked later, so nothing
// here looks at what the data holds.
int ITModule::ReadPatterns(io::File* file)
{
    core->OnLog(LOG_INFO, "Reading patterns...\n");
    core->OnLog(LOG_INFO, "Number of patterns = %d\n", header.patNum);
    if (header.patNum > MAX_RECORDS) {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadPatterns);
    }
    // The pattern offsets come last of the three tables, behind those of the instruments and
    // samples.
    int result = ReadOffsets(file, HEADER_SIZE + header.ordNum + 4 * header.insNum + 4 * header.smpNum,
                             header.patNum, kReadPatterns);
    if (result != ERR_OK) {
        return result;
    }
    if (!AllocZeroed(core, patterns, header.patNum)) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadPatterns);
    }
    for (int k = 0; k < header.patNum; ++k) {
        ITPattern& p = patterns[k];
        // An offset of 0 means that the file stores no such pattern: it gets a default number of
        // rows and no data.
        if (offsets[k] == 0) {
            p.rows = EMPTY_PATTERN_ROWS;
            continue;
        }
        if (!Fits(offsets[k], kPatternHeaderSize, fileSize)) {
            return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadPatterns);
        }
        result = file->Seek(static_cast<int>(offsets[k]), io::SEEK_FROM_START);
        if (result != ERR_OK) {
            return JX_REPORT(core, result, kReadPatterns);
        }
        p.packedLength = file->ReadUInt16();
        p.rows = file->ReadUInt16();
        // These 4 bytes are not used, but reading them brings the stream to the packed data, which
        // follows directly.
        file->ReadUInt32();
        // The row count from the file is kept, so a pattern with no data still has its length in
        // rows.
        if (p.packedLength == 0) {
            continue;
        }
        // Owned by the pattern entry from here on, so a failed read below leaves it for FreeAll to
        // release.
        p.data = static_cast<uint8_t*>(core->AllocMem(p.packedLength, __FILE__, __LINE__));
        if (p.data == nullptr) {
            return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadPatterns);
        }
        result = file->ReadData(p.data, p.packedLength);
        if (result != ERR_OK) {
            return JX_REPORT(core, result, kReadPatterns);
        }
    }
    return ERR_OK;
}

}  // namespace audio
}  // namespace jx
