/*
 * Decodes an audio file through libsndfile and hands out interleaved 16-bit frames. Open connects
 * the byte stream to libsndfile's virtual I/O callbacks, which share fileSize and filePos, then
 * takes the format, picks the read path and looks for loop points. Read goes by scratch: when it
 * is null libsndfile delivers shorts, otherwise floats are read in blocks and converted here. Loop
 * comments of Ogg files are parsed by hand from the leading pages, beside the decoder. Without a
 * successful Open, or after Close, Read returns 0 and Seek returns false.
 */
#include "jxsoundfile.h"

#include <cmath>
#include <cstring>

#include <sndfile.h>

#include "jxbytes.h"
#include "jxfile.h"
#include "jxreport.h"

namespace jx {
namespace audio {

namespace {

constexpr ReportScope kScope{"jx::audio::SoundFile"};

SNDFILE* AsHandle(void* handle)
{
    return static_cast<SNDFILE*>(handle);
}

// Encodings whose samples libsndfile produces as floats: read as floats and
// converted here, since its own float-to-short path wraps values past full
// scale instead of clipping them, and does not scale float WAVE data.
bool IsFloatCoded(int subtype)
{
    // Expects the bare subtype: a format word that still carries its container bits would match no
    // case and fall to false.
    switch (subtype) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
}

const char* CodecName(int format)
{
    // FLAC files use the PCM subtypes for their sample width, so there the container decides:
    // 16-bit FLAC gives "FLAC", 16-bit WAVE gives "PCM". The results are literals, so codec can
    // keep the pointer without owning it.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
        return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "FLAC" : "PCM";
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return "float PCM";
    case SF_FORMAT_ULAW:
        return "u-law";
    case SF_FORMAT_ALAW:
        return "A-law";
    case SF_FORMAT_IMA_ADPCM:
        return "IMA ADPCM";
    case SF_FORMAT_MS_ADPCM:
        return "MS ADPCM";
    case SF_FORMAT_VORBIS:
        return "Vorbis";
    case SF_FORMAT_OPUS:
        return "Opus";
    case SF_FORMAT_MPEG_LAYER_I:
        return "MP1";
    case SF_FORMAT_MPEG_LAYER_II:
        return "MP2";
    case SF_FORMAT_MPEG_LAYER_III:
        return "MP3";
    default:
        return "other";
    }
}

// The rule of the reference decoders: round to the nearest, clip to 16 bits.
int16_t FloatToSample(float x)
{
    // 0.5 becomes 16384 and -1.0 exactly -32768, while 1.0 lands one past the top and clips to
    // 32767. NaN fails the first comparison and, being unequal to itself, comes out as 0.
    const float scaled = x * 32768.0f;
    if (!(scaled < 32767.0f))  // also takes NaN to full scale rather than to UB
        return scaled != scaled ? 0 : 32767;
    if (scaled <= -32768.0f)
        return -32768;
    return static_cast<int16_t>(std::lrintf(scaled));
}

// A decimal frame count of a comment value; false for anything else.
bool ParseFrames(const uint8_t* text, uint32_t length, int64_t* value)
{
    // Fifteen digits stay below 10^15, so neither v nor a later sum of two such values overflows
    // int64_t. The output is written only on success, so a bad text leaves the caller's preset
    // alone.
    if (length == 0 || length > 15)
        return false;
    int64_t v = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

// Only the entry is folded to upper case, so name must be given in upper case. A true result also
// means that length covers the name and its '=', which lets the caller subtract both without going
// below zero.
bool NameIs(const uint8_t* entry, uint32_t length, const char* name)
{
    const size_t n = std::strlen(name);
    if (length <= n || entry[n] != '=')
        return false;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = entry[i] >= 'a' && entry[i] <= 'z' ? static_cast<uint8_t>(entry[i] - 32) : entry[i];
        if (c != static_cast<uint8_t>(name[i]))
            return false;
    }
    return true;
}

// Reassembles the second packet (the comment header) of the first logical
// stream from the Ogg pages in bytes; returns its length, 0 when it is not
// complete within them.
uint32_t CommentPacket(const uint8_t* bytes, uint32_t size, uint8_t* packet)
{
    // packet needs room for size bytes: the pieces copied are separate parts of bytes, so they
    // cannot add up to more.
    uint32_t at = 0;
    uint32_t serial = 0;
    bool first = true;
    int packetIndex = 0;
    uint32_t length = 0;
    while (at + 27 <= size && std::memcmp(bytes + at, "OggS", 4) == 0) {
        const uint32_t pageSerial = GetLE32(bytes + at + 14);
        const uint32_t segments = bytes[at + 26];
        if (at + 27 + segments > size)
            return 0;
        // The first page picks the stream. Pages with another serial number are walked for their
        // length, but neither copied nor counted.
        if (first) {
            serial = pageSerial;
            first = false;
        }
        uint32_t body = at + 27 + segments;
        for (uint32_t s = 0; s < segments; ++s) {
            const uint32_t lace = bytes[at + 27 + s];
            if (body + lace > size)
                return 0;
            if (pageSerial == serial) {
                if (packetIndex == 1) {
                    std::memcpy(packet + length, bytes + body, lace);
                    length += lace;
                }
                // A segment of 255 bytes means that the packet goes on, possibly in the next page;
                // a shorter one ends it. A packet of 600 bytes is laced 255, 255, 90, and one of
                // 510 bytes 255, 255, 0.
                if (lace < 255) {
                    if (packetIndex == 1)
                        return length;
                    ++packetIndex;
                }
            }
            body += lace;
        }
        at = body;
    }
    return 0;
}

}  // namespace

SoundFile::~SoundFile()
{
    Close();
}

// Open also uses this to start afresh and to back out of a failure. Both pointers are reset, so a
// second call does nothing.
void SoundFile::Close()
{
    if (handle != nullptr) {
        sf_close(AsHandle(handle));
        handle = nullptr;
    }
    if (scratch != nullptr) {
        core->FreeMem(scratch, __FILE__, __LINE__);
        scratch = nullptr;
    }
}

int64_t SoundFile::VioLength(void* user)
{
    return static_cast<SoundFile*>(user)->fileSize;
}

int64_t SoundFile::VioSeek(int64_t offset, int whence, void* user)
{
    SoundFile* self = static_cast<SoundFile*>(user);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self->filePos : self->fileSize;
    // Offsets past either end of a file of under 2 GiB: refused, not wrapped.
    if (offset < -self->fileSize - 1 || offset > self->fileSize + 1)
        return -1;
    // With 100 bytes and filePos 40, SEEK_CUR by -41 gives -1 and is refused, while +60 gives 100,
    // the end itself, and is allowed.
    const int64_t target = base + offset;
    if (target < 0 || target > self->fileSize)
        return -1;
    self->filePos = target;
    return target;
}

int64_t SoundFile::VioRead(void* ptr, int64_t count, void* user)
{
    SoundFile* self = static_cast<SoundFile*>(user);
    // Asking for more than is left is how decoders find the end: give what
    // there is, so that the stream never reports a read past its end.
    const int64_t left = self->fileSize - self->filePos;
    const int64_t n = count < left ? count : left;
    if (n <= 0)
        return 0;
    // The stream is placed at filePos before each read, so only filePos has to be right. A failure
    // leaves it unmoved and returns 0, just as the end does.
    if (self->file->Seek(static_cast<int>(self->filePos), io::SEEK_FROM_START) != ERR_OK ||
        self->file->ReadData(ptr, static_cast<int>(n)) != ERR_OK)
        return 0;
    self->filePos += n;
    return n;
}

int64_t SoundFile::VioTell(void* user)
{
    return static_cast<SoundFile*>(user)->filePos;
}

Error SoundFile::Open(io::File* source)
{
    constexpr FunctionName function = kScope("Open");
    Close();
    // These fields must be set before sf_open_virtual, which already reads through the callbacks
    // to parse the header.
    file = source;
    const int size = file->GetSize();
    fileSize = size > 0 ? size : 0;
    filePos = 0;
    loopStart = loopEnd = -1;

    SF_VIRTUAL_IO vio;
    vio.get_filelen = VioLength;
    vio.seek = VioSeek;
    vio.read = VioRead;
    vio.write = nullptr;
    vio.tell = VioTell;
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    SNDFILE* opened = sf_open_virtual(&vio, SFM_READ, &info, this);
    if (opened == nullptr) {
        core->OnLog(LOG_ERROR, "The decoder refuses the file: %s\n", sf_strerror(nullptr));
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, function);
    }
    // Stored before the checks, so that Close can release it when they refuse the file.
    handle = opened;
    if (info.channels < 1 || info.channels > MAX_CHANNELS || info.samplerate < 1 || info.samplerate > 384000) {
        core->OnLog(LOG_ERROR, "Unsupported channel count or rate: %d channels at %d Hz\n", info.channels,
                    info.samplerate);
        Close();
        return JX_REPORT(core, ERR_INVALID_FILE_FORMAT, function);
    }
    channels = info.channels;
    rate = info.samplerate;
    // libsndfile says "as many as fit" when the header does not tell.
    frames = info.frames >= 0 && info.frames < (int64_t{1} << 40) ? info.frames : -1;
    codec = CodecName(info.format);
    if (IsFloatCoded(info.format & SF_FORMAT_SUBMASK)) {
        // For stereo this is 1024 * 2 * 4 = 8192 bytes.
        const unsigned bytes = static_cast<unsigned>(SCRATCH_FRAMES * channels * sizeof(float));
        scratch = static_cast<float*>(core->AllocMem(bytes, __FILE__, __LINE__));
        if (scratch == nullptr) {
            Close();
            return JX_REPORT(core, ERR_OUT_OF_MEMORY, function);
        }
    }

    SF_INSTRUMENT instrument;
    std::memset(&instrument, 0, sizeof(instrument));
    if (sf_command(opened, SFC_GET_INSTRUMENT, &instrument, sizeof(instrument)) == SF_TRUE &&
        instrument.loop_count > 0 && instrument.loops[0].mode != SF_LOOP_NONE) {
        loopStart = instrument.loops[0].start;
        loopEnd = instrument.loops[0].end;
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
        ReadOggLoopTags();
    return ERR_OK;
}

void SoundFile::ReadOggLoopTags()
{
    // The comment header sits in the first pages; 64 KiB holds it in
    // every file that is not mostly cover art.
    const uint32_t size = static_cast<uint32_t>(fileSize < 65536 ? fileSize : 65536);
    // The first half takes the file's bytes and the second the packet. The extra byte keeps the
    // request above zero when size is 0.
    uint8_t* bytes = static_cast<uint8_t*>(core->AllocMem(2 * size + 1, __FILE__, __LINE__));
    if (bytes == nullptr)
        return;  // the tags are a nicety: the stream plays without them
    // The decoder counts on filePos staying where it left it, so it is put back after this read.
    const int64_t saved = filePos;
    filePos = 0;
    const uint32_t got = static_cast<uint32_t>(VioRead(bytes, size, this));
    filePos = saved;
    uint8_t* packet = bytes + size;
    const uint32_t length = CommentPacket(bytes, got, packet);
    uint32_t at = 0;
    if (length >= 7 && std::memcmp(packet, "\x03vorbis", 7) == 0)
        at = 7;
    else if (length >= 8 && std::memcmp(packet, "OpusTags", 8) == 0)
        at = 8;
    int64_t start = -1;
    int64_t span = -1;
    if (at != 0 && at + 4 <= length) {
        // Lengths from the file are compared with what is left before they are added. A vendor
        // string that is too long moves at to the end, which makes count 0.
        const uint32_t vendor = GetLE32(packet + at);
        at = vendor <= length - at - 4 ? at + 4 + vendor : length;
        uint32_t count = at + 4 <= length ? GetLE32(packet + at) : 0;
        at += 4;
        // count comes from the file too, so the end of the packet also stops the loop. Of repeated
        // tags the last well-formed one wins.
        for (; count > 0 && at + 4 <= length; --count) {
            const uint32_t n = GetLE32(packet + at);
            at += 4;
            if (n > length - at)
                break;
            const uint8_t* entry = packet + at;
            if (NameIs(entry, n, "LOOPSTART"))
                ParseFrames(entry + 10, n - 10, &start);
            else if (NameIs(entry, n, "LOOPLENGTH"))
                ParseFrames(entry + 11, n - 11, &span);
            at += n;
        }
    }
    core->FreeMem(bytes, __FILE__, __LINE__);
    // LOOPSTART 1000 with LOOPLENGTH 5000 gives a loopEnd of 6000. Without a usable length the
    // loop runs to the announced end, or gets -1, which GetTaggedLoop refuses. A length without a
    // start is ignored.
    if (start >= 0) {
        loopStart = start;
        loopEnd = span > 0 ? start + span : (frames > start ? frames : -1);
    }
}

int SoundFile::Read(int16_t* out, int count)
{
    if (handle == nullptr || count <= 0)
        return 0;
    if (scratch == nullptr)
        return static_cast<int>(sf_readf_short(AsHandle(handle), out, count));
    int done = 0;
    // A request for 2500 frames is read as 1024, 1024 and 452. A short block ends the loop without
    // asking the decoder again.
    while (done < count) {
        const int want = count - done < SCRATCH_FRAMES ? count - done : SCRATCH_FRAMES;
        const int got = static_cast<int>(sf_readf_float(AsHandle(handle), scratch, want));
        if (got <= 0)
            break;
        int16_t* to = out + static_cast<long>(done) * channels;
        for (int i = 0; i < got * channels; ++i)
            to[i] = FloatToSample(scratch[i]);
        done += got;
        if (got < want)
            break;
    }
    return done;
}

bool SoundFile::Seek(int64_t frame)
{
    // sf_seek returns the position reached or -1, so only an exact match counts as success.
    return handle != nullptr && sf_seek(AsHandle(handle), frame, SEEK_SET) == frame;
}

bool SoundFile::HadError() const
{
    return handle != nullptr && sf_error(AsHandle(handle)) != SF_ERR_NO_ERROR;
}

const char* SoundFile::GetTitle() const
{
    // The string belongs to the open handle: copy it to keep it past Close.
    const char* title = handle != nullptr ? sf_get_string(AsHandle(handle), SF_STR_TITLE) : nullptr;
    return title != nullptr ? title : "";
}

bool SoundFile::GetTaggedLoop(int64_t* start, int64_t* end) const
{
    // Also turns away empty loops; the outputs are then left untouched.
    if (loopStart < 0 || loopEnd <= loopStart)
        return false;
    *start = loopStart;
    *end = loopEnd;
    return true;
}

}  // namespace audio
}  // namespace jx
