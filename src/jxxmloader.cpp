// Loading of XM modules: the header and order table, the packed patterns,
// the instruments with their envelopes and note maps, and the delta-coded
// sample data.
//
// Damage the loader plays through: sample data cut off by the end of the
// file keeps the frames that are there, and instruments whose headers lie
// past the end load without samples. Everything else that does not fit the
// format (a header, a pattern or counts out of range) refuses the file.

#include <cstring>

#include "jxbasesound.h"
#include "jxbytes.h"
#include "jxfile.h"
#include "jxmixer.h"
#include "jxmixerinputgroup.h"
#include "jxmodmodule.h"
#include "jxreport.h"
#include "jxxmmodule.h"

namespace jx {
namespace audio {

namespace {

constexpr FunctionName kInit = kXMModuleScope("Init");
constexpr FunctionName kReadHeader = kXMModuleScope("ReadHeader");
constexpr FunctionName kReadPatterns = kXMModuleScope("ReadPatterns");
constexpr FunctionName kReadInstruments = kXMModuleScope("ReadInstruments");

const char kIdText[] = "Extended Module: ";
const int kIdLength = 17;
const uint8_t kEndMark = 0x1A;             // after the song name
const int kHeaderSizeOffset = 60;
const uint16_t kVersion = 0x0104;
const int kInstrumentHeaderSize = 263;       // the fields of an instrument with samples
const int kSampleHeaderSize = 40;
const int kPatternHeaderMinimum = 9;
const int kDefaultRows = 64;
const uint8_t kADPCMMark = 0xAD;             // reserved byte of a sample packed to 4-bit deltas
const int kADPCMTableSize = 16;
const long long kMaxFrames = 0x1FFFFF;

template <typename T>
bool AllocZeroed(Core* core, T*& p, unsigned count)
{
    if (count == 0) {
        return true;
    }
    const unsigned bytes = static_cast<unsigned>(sizeof(T)) * count;
    p = static_cast<T*>(core->AllocMem(bytes, __FILE__, __LINE__));
    if (p == nullptr) {
        return false;
    }
    std::memset(static_cast<void*>(p), 0, bytes);
    return true;
}

template <typename T>
void Free(Core* core, T*& p)
{
    if (p != nullptr) {
        core->FreeMem(p, __FILE__, __LINE__);
        p = nullptr;
    }
}

// Reads up to count bytes at the current position into a zeroed buffer:
// fields past the end of the stream read as 0. Returns the bytes read.
int ReadAvailable(io::File* file, int fileSize, uint8_t* buffer, int count)
{
    std::memset(buffer, 0, static_cast<size_t>(count));
    const int position = file->GetPos();
    if (position < 0 || position >= fileSize) {
        return 0;
    }
    const int available = fileSize - position < count ? fileSize - position : count;
    return file->ReadData(buffer, available) == ERR_OK ? available : 0;
}

// Keeps an envelope's points and indices inside what it stores; an envelope
// without points is switched off.
void LimitEnvelope(XMEnvelope& env)
{
    if (env.numPoints > XMEnvelope::MAX_POINTS) {
        env.numPoints = XMEnvelope::MAX_POINTS;
    }
    if (env.numPoints == 0) {
        env.type = 0;
        return;
    }
    const uint8_t last = static_cast<uint8_t>(env.numPoints - 1);
    if (env.sustainPoint > last) {
        env.type = static_cast<uint8_t>(env.type & ~XM_ENVELOPE_SUSTAIN);
    }
    if (env.loopEnd > last) {
        env.loopEnd = last;
    }
    if (env.loopStart > env.loopEnd) {
        env.type = static_cast<uint8_t>(env.type & ~XM_ENVELOPE_LOOP);
    }
    for (int i = 0; i < env.numPoints; ++i) {
        if (env.points[i].value > 64) {
            env.points[i].value = 64;
        }
    }
}

void ParseEnvelope(const uint8_t* points, const uint8_t* counts, XMEnvelope& env)
{
    for (int i = 0; i < XMEnvelope::MAX_POINTS; ++i) {
        env.points[i].tick = GetLE16(points + 4 * i);
        env.points[i].value = GetLE16(points + 4 * i + 2);
    }
    env.numPoints = counts[0];
    env.sustainPoint = counts[1];
    env.loopStart = counts[2];
    env.loopEnd = counts[3];
    env.type = counts[4];
    LimitEnvelope(env);
}

// Turns the deltas of 8- or 16-bit data into the values, in place.
void UndoDeltas(uint8_t* data, uint32_t frames, bool wide)
{
    if (wide) {
        uint16_t value = 0;
        for (uint32_t i = 0; i < frames; ++i) {
            uint8_t* p = data + 2 * static_cast<size_t>(i);
            value = static_cast<uint16_t>(value + GetLE16(p));
            // Stored in the machine's order for the mixer: copy the bits.
            const int16_t out = static_cast<int16_t>(value);
            std::memcpy(p, &out, 2);
        }
    } else {
        uint8_t value = 0;
        for (uint32_t i = 0; i < frames; ++i) {
            value = static_cast<uint8_t>(value + data[i]);
            data[i] = value;
        }
    }
}

}  // namespace

// The header text, and the end mark after the song name unless the stream
// also carries a MOD signature: then a MOD whose title begins with the text
// stays a MOD.
bool IsXMFile(io::File* file)
{
    const int position = file->GetPos();
    if (position < 0 || file->GetSize() < kIdLength + 21 || file->Seek(0, io::SEEK_FROM_START) != ERR_OK) {
        return false;
    }
    uint8_t id[kIdLength + 21];
    const int read = file->ReadData(id, kIdLength + 21);
    file->Seek(position, io::SEEK_FROM_START);
    if (read != ERR_OK || std::memcmp(id, kIdText, kIdLength) != 0) {
        return false;
    }
    return id[kIdLength + 20] == kEndMark || !IsMODFile(file);
}

XMModule::XMModule(Core* owner) : BaseModule(owner)
{
    std::memset(&header, 0, sizeof(header));
}

XMModule::~XMModule()
{
    if (state == MODULE_PAUSED || state == MODULE_PLAYING || state == MODULE_FINISHED) {
        Stop();
    }
    FreeAll();
}

void XMModule::FreeAll()
{
    if (mixer && group) {
        mixer->DestroyInputGroup(group);
    }
    group = nullptr;
    if (patterns) {
        for (int k = 0; k < header.numPatterns; ++k) {
            Free(core, patterns[k].cells);
        }
        Free(core, patterns);
    }
    if (instruments) {
        for (int i = 0; i < header.numInstruments; ++i) {
            XMInstrument& ins = instruments[i];
            for (int j = 0; ins.samples != nullptr && j < ins.numSamples; ++j) {
                delete ins.samples[j].sound;
            }
            Free(core, ins.samples);
        }
        Free(core, instruments);
    }
    Free(core, channels);
    Free(core, playedRows);
}

int XMModule::Init(io::File* file, Mixer* newMixer)
{
    if (state != MODULE_EMPTY) {
        return JX_REPORT(core, ERR_CANT_EXECUTE, kInit);
    }
    // A failed Init before this one may have left parts behind.
    FreeAll();
    std::memset(&header, 0, sizeof(header));
    numChannels = numSamples = 0;
    fileSize = file->GetSize();
    int result = ReadHeader(file);
    if (result == ERR_OK) {
        result = ReadPatterns(file);
    }
    if (result == ERR_OK) {
        result = ReadInstruments(file);
    }
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kInit);
    }
    mixer = newMixer;
    result = AllocatePlayback();
    if (result != ERR_OK) {
        return result;
    }
    state = MODULE_STOPPED;
    core->OnLog(LOG_INFO, "XM File loaded with success.\n");
    return ERR_OK;
}

int XMModule::ReadHeader(io::File* file)
{
    // What the probe takes for an XM, and nothing else, is read as one.
    uint8_t b[HEADER_SIZE];
    if (fileSize < HEADER_SIZE || !IsXMFile(file) || file->Seek(0, io::SEEK_FROM_START) != ERR_OK ||
        file->ReadData(b, HEADER_SIZE) != ERR_OK) {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadHeader);
    }
    std::memcpy(header.idText, b, kIdLength);
    std::memcpy(header.songName, b + 17, 20);
    std::memcpy(header.trackerName, b + 38, 20);
    header.version = GetLE16(b + 58);
    header.headerSize = GetLE32(b + 60);
    header.songLength = GetLE16(b + 64);
    header.restartPosition = GetLE16(b + 66);
    header.numChannels = GetLE16(b + 68);
    header.numPatterns = GetLE16(b + 70);
    header.numInstruments = GetLE16(b + 72);
    header.flags = GetLE16(b + 74);
    header.defaultSpeed = GetLE16(b + 76);
    header.defaultTempo = GetLE16(b + 78);
    core->OnLog(LOG_INFO, "ModName=%.20s\n", header.songName);
    core->OnLog(LOG_INFO, "Tracker=%.20s Version=0x%04x\n", header.trackerName, header.version);
    core->OnLog(LOG_INFO, "SongLength=%d Channels=%d Patterns=%d Instruments=%d\n", header.songLength,
                header.numChannels, header.numPatterns, header.numInstruments);

    // Older versions lay out patterns and instruments otherwise.
    if (header.version != kVersion) {
        core->OnLog(LOG_ERROR, "XM version 0x%04x not supported.\n", header.version);
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadHeader);
    }
    if (header.numChannels == 0 || header.numChannels > MAX_CHANNELS || header.songLength == 0 ||
        header.numPatterns > MAX_PATTERNS || header.numInstruments > MAX_INSTRUMENTS ||
        header.headerSize < HEADER_SIZE - kHeaderSizeOffset + 256 ||
        static_cast<long long>(kHeaderSizeOffset) + header.headerSize > fileSize) {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadHeader);
    }
    // The table holds 256 entries; a longer song plays the ones there are.
    if (header.songLength > 256) {
        header.songLength = 256;
    }
    if (file->ReadData(header.orders, 256) != ERR_OK) {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadHeader);
    }
    linear = (header.flags & 1) != 0;
    numChannels = header.numChannels;
    return file->Seek(kHeaderSizeOffset + static_cast<int>(header.headerSize), io::SEEK_FROM_START);
}

int XMModule::ReadPatterns(io::File* file)
{
    if (!AllocZeroed(core, patterns, header.numPatterns)) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadPatterns);
    }
    for (int k = 0; k < header.numPatterns; ++k) {
        const int result = ReadPattern(file, patterns[k]);
        if (result != ERR_OK) {
            return result;
        }
    }
    return ERR_OK;
}

// A pattern header and its packed cells: a byte with bit 7 set says which of
// note, instrument, volume, effect and parameter follow (bits 0..4); any
// other byte is the note, and the four others follow.
int XMModule::ReadPattern(io::File* file, XMPattern& p)
{
    uint8_t b[kPatternHeaderMinimum];
    const int start = file->GetPos();
    if (start < 0 || start + kPatternHeaderMinimum > fileSize || file->ReadData(b, kPatternHeaderMinimum) != ERR_OK) {
        return JX_REPORT(core, ERR_FILE_IO, kReadPatterns);
    }
    const uint32_t headerLength = GetLE32(b);
    const int rows = GetLE16(b + 5);
    const int packedSize = GetLE16(b + 7);
    // The packing type (b[4]) is not looked at: there is only one.
    if (headerLength < kPatternHeaderMinimum || headerLength > static_cast<uint32_t>(fileSize - start)) {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadPatterns);
    }
    // A row count outside 1..256 is taken as the default, as the tracker does.
    p.rows = static_cast<uint16_t>(rows == 0 || rows > MAX_ROWS ? kDefaultRows : rows);
    const int dataStart = start + static_cast<int>(headerLength);
    if (dataStart + packedSize > fileSize) {
        return JX_REPORT(core, ERR_FILE_IO, kReadPatterns);
    }
    int result = file->Seek(dataStart, io::SEEK_FROM_START);
    if (result != ERR_OK || packedSize == 0) {
        return result == ERR_OK ? ERR_OK : JX_REPORT(core, result, kReadPatterns);
    }
    uint8_t* packed = static_cast<uint8_t*>(core->AllocMem(static_cast<unsigned>(packedSize), __FILE__, __LINE__));
    if (packed == nullptr || !AllocZeroed(core, p.cells, static_cast<unsigned>(p.rows * numChannels))) {
        Free(core, packed);
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadPatterns);
    }
    result = file->ReadData(packed, packedSize);
    if (result != ERR_OK) {
        Free(core, packed);
        return JX_REPORT(core, result, kReadPatterns);
    }
    // Cells past the last row are dropped; cells the data does not reach stay empty.
    int offset = 0;
    const int count = p.rows * numChannels;
    for (int cell = 0; cell < count && offset < packedSize; ++cell) {
        uint8_t fields[5] = {0, 0, 0, 0, 0};
        uint8_t mask = 0x1F;
        if ((packed[offset] & 0x80) != 0) {
            mask = packed[offset++];
        }
        for (int f = 0; f < 5; ++f) {
            if ((mask & (1 << f)) != 0 && offset < packedSize) {
                fields[f] = packed[offset++];
            }
        }
        XMCell& c = p.cells[cell];
        c.note = fields[0] > NOTE_KEY_OFF ? 0 : fields[0];
        c.instrument = fields[1];
        c.volume = fields[2];
        c.effect = fields[3];
        c.parameter = fields[4];
    }
    Free(core, packed);
    return ERR_OK;
}

int XMModule::ReadInstruments(io::File* file)
{
    if (!AllocZeroed(core, instruments, header.numInstruments)) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadInstruments);
    }
    for (int i = 0; i < header.numInstruments; ++i) {
        const int result = ReadInstrument(file, instruments[i]);
        if (result != ERR_OK) {
            return result;
        }
    }
    return ERR_OK;
}

// An instrument header, its sample headers and their data. An instrument
// the file ends before keeps no samples.
int XMModule::ReadInstrument(io::File* file, XMInstrument& ins)
{
    const int start = file->GetPos();
    uint8_t b[kInstrumentHeaderSize];
    if (start < 0 || ReadAvailable(file, fileSize, b, kInstrumentHeaderSize) < 29) {
        core->OnLog(LOG_WARNING, "XM instrument past the end of the file: left empty.\n");
        return ERR_OK;
    }
    const uint32_t size = GetLE32(b);
    // Fields past the size the header gives belong to what follows it: they read as 0.
    if (size < kInstrumentHeaderSize) {
        std::memset(b + (size < 29 ? 29 : size), 0, kInstrumentHeaderSize - (size < 29 ? 29 : size));
    }
    std::memcpy(ins.name, b + 4, 22);
    const int count = GetLE16(b + 27);
    if (count > XMInstrument::MAX_SAMPLES) {
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, kReadInstruments);
    }
    uint32_t sampleHeaderSize = GetLE32(b + 29);
    if (count > 0) {
        std::memcpy(ins.sampleMap, b + 33, XMInstrument::NOTES);
        // Point counts come first, then sustain and loop points of each.
        const uint8_t volumeCounts[5] = {b[225], b[227], b[228], b[229], b[233]};
        const uint8_t panCounts[5] = {b[226], b[230], b[231], b[232], b[234]};
        ParseEnvelope(b + 129, volumeCounts, ins.volumeEnvelope);
        ParseEnvelope(b + 177, panCounts, ins.panEnvelope);
        ins.vibratoType = b[235];
        ins.vibratoSweep = b[236];
        ins.vibratoDepth = b[237];
        ins.vibratoRate = b[238];
        ins.fadeOut = GetLE16(b + 239);
        for (uint8_t& m : ins.sampleMap) {
            if (m >= count) {
                m = 0;
            }
        }
        if (sampleHeaderSize == 0 || sampleHeaderSize > 0x10000) {
            sampleHeaderSize = kSampleHeaderSize;
        }
    }
    // The header says how long it is; anything shorter than its fields
    // still ends where they do.
    const long long headerEnd = start + static_cast<long long>(size < 29 ? 29 : size);
    if (headerEnd >= fileSize) {
        // Nothing of this instrument's samples, nor of any instrument after it, is there.
        return file->Seek(fileSize, io::SEEK_FROM_START);
    }
    file->Seek(static_cast<int>(headerEnd), io::SEEK_FROM_START);
    if (count == 0) {
        return ERR_OK;
    }
    if (!AllocZeroed(core, ins.samples, static_cast<unsigned>(count))) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kReadInstruments);
    }
    ins.numSamples = static_cast<uint16_t>(count);
    numSamples += count;
    bool packed[XMInstrument::MAX_SAMPLES];
    for (int j = 0; j < count; ++j) {
        const int at = file->GetPos();
        uint8_t s[kSampleHeaderSize];
        ReadAvailable(file, fileSize, s, kSampleHeaderSize);
        if (sampleHeaderSize < kSampleHeaderSize) {
            std::memset(s + sampleHeaderSize, 0, kSampleHeaderSize - sampleHeaderSize);
        }
        XMSample& smp = ins.samples[j];
        smp.length = GetLE32(s);
        smp.loopStart = GetLE32(s + 4);
        smp.loopLength = GetLE32(s + 8);
        smp.volume = s[12] > 64 ? 64 : s[12];
        smp.finetune = static_cast<int8_t>(s[13]);
        smp.type = s[14];
        smp.pan = s[15];
        smp.relativeNote = static_cast<int8_t>(s[16]);
        packed[j] = s[17] == kADPCMMark && (smp.type & XM_SAMPLE_16BIT) == 0;
        std::memcpy(smp.name, s + 18, 22);
        const long long next = at + static_cast<long long>(sampleHeaderSize);
        file->Seek(static_cast<int>(next < fileSize ? next : fileSize), io::SEEK_FROM_START);
    }
    for (int j = 0; j < count; ++j) {
        const int result = ReadSampleData(file, ins.samples[j], packed[j]);
        if (result != ERR_OK) {
            return result;
        }
    }
    return ERR_OK;
}

// The sample's data at the current position, as many frames as the file
// holds, and its loop cut to them. Data is 8- or 16-bit deltas, or 4-bit
// indices into a table of 16 deltas when packed.
int XMModule::ReadSampleData(io::File* file, XMSample& s, bool packed)
{
    const bool wide = (s.type & XM_SAMPLE_16BIT) != 0;
    const int position = file->GetPos();
    const long long left = position < 0 || position > fileSize ? 0 : fileSize - position;
    const long long stored = packed ? kADPCMTableSize + (static_cast<long long>(s.length) + 1) / 2 : s.length;
    const long long readable = stored < left ? stored : left;
    // Skipped whole, even when cut: the next sample starts after the stored bytes.
    file->Seek(static_cast<int>(position + readable), io::SEEK_FROM_START);

    long long frames = wide ? s.length / 2 : s.length;
    if (packed) {
        frames = readable <= kADPCMTableSize ? 0 : 2 * (readable - kADPCMTableSize);
        frames = frames < s.length ? frames : s.length;
    } else {
        const long long available = wide ? readable / 2 : readable;
        frames = frames < available ? frames : available;
    }
    // The mixer addresses 2^21 frames; a longer sample keeps its start.
    frames = frames < kMaxFrames ? frames : kMaxFrames;
    const uint32_t fullLength = wide ? s.length / 2 : s.length;
    uint32_t loopStart = wide ? s.loopStart / 2 : s.loopStart;
    uint32_t loopLength = wide ? s.loopLength / 2 : s.loopLength;
    if (frames < fullLength) {
        core->OnLog(LOG_WARNING, "XM sample cut off by the end of the file: %d of %u frames kept.\n",
                    static_cast<int>(frames), fullLength);
    }
    s.length = static_cast<uint32_t>(frames);
    if (loopStart >= s.length) {
        loopStart = 0;
        loopLength = 0;
    }
    if (loopLength > s.length - loopStart) {
        loopLength = s.length - loopStart;
    }
    s.loopStart = loopStart;
    s.loopLength = loopLength;
    if ((s.type & XM_LOOP_MASK) == 0 || (s.type & XM_LOOP_MASK) == 3 || loopLength == 0) {
        s.type = static_cast<uint8_t>(s.type & ~XM_LOOP_MASK);
    }
    if (frames == 0) {
        return ERR_OK;
    }

    BaseSound* sound = nullptr;
    const int flags = SOUND_MONO | SOUND_SIGNED | (wide ? SOUND_16BIT : SOUND_8BIT);
    int result = BaseSound::Create(core, flags, static_cast<int>(frames), &sound);
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kReadInstruments);
    }
    s.sound = sound;
    file->Seek(position, io::SEEK_FROM_START);
    uint8_t* data = sound->GetData();
    if (packed) {
        int8_t table[kADPCMTableSize];
        result = file->ReadData(table, kADPCMTableSize);
        const int bytes = static_cast<int>((frames + 1) / 2);
        // The nibbles are unpacked from the back so that the bytes are read in place.
        if (result == ERR_OK) {
            result = file->ReadData(data, bytes);
        }
        if (result == ERR_OK) {
            for (long long i = frames - 1; i >= 0; --i) {
                const uint8_t byte = data[i / 2];
                data[i] = static_cast<uint8_t>((i & 1) != 0 ? byte >> 4 : byte & 15);
            }
            uint8_t value = 0;
            for (long long i = 0; i < frames; ++i) {
                value = static_cast<uint8_t>(value + table[data[i]]);
                data[i] = value;
            }
        }
    } else {
        result = file->ReadData(data, static_cast<int>(wide ? 2 * frames : frames));
        if (result == ERR_OK) {
            UndoDeltas(data, static_cast<uint32_t>(frames), wide);
        }
    }
    if (result != ERR_OK) {
        return JX_REPORT(core, result, kReadInstruments);
    }
    file->Seek(static_cast<int>(position + readable), io::SEEK_FROM_START);
    const int loopMode = (s.type & XM_LOOP_MASK) == XM_LOOP_PINGPONG ? LOOP_PINGPONG
                         : (s.type & XM_LOOP_MASK) == XM_LOOP_FORWARD ? LOOP_FORWARD : LOOP_NONE;
    if (loopMode == LOOP_NONE) {
        sound->SetLoop(LOOP_NONE, 0, static_cast<int>(frames));
    } else {
        sound->SetLoop(loopMode, static_cast<int>(loopStart), static_cast<int>(loopStart + loopLength));
    }
    sound->FillGuardFrames();
    return ERR_OK;
}

int XMModule::AllocatePlayback()
{
    group = mixer->CreateInputGroup(numChannels);
    if (group == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
    }
    const unsigned playedBytes = static_cast<unsigned>(header.songLength) * MAX_ROWS / 8;
    if (!AllocZeroed(core, channels, static_cast<unsigned>(numChannels)) ||
        !AllocZeroed(core, playedRows, playedBytes)) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kInit);
    }
    return ERR_OK;
}

const char* XMModule::GetInstrumentName(int index) const
{
    return index >= 0 && index < header.numInstruments ? instruments[index].name : nullptr;
}

// Samples are numbered through the instruments, in file order.
const char* XMModule::GetSampleName(int index) const
{
    for (int i = 0; index >= 0 && i < header.numInstruments; ++i) {
        if (index < instruments[i].numSamples) {
            return instruments[i].samples[index].name;
        }
        index -= instruments[i].numSamples;
    }
    return nullptr;
}

}  // namespace audio
}  // namespace jx
