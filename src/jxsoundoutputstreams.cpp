// The player's stream operations: loading music that is decoded while it
// plays, and its loop and facts.
#include <jx/stream.h>

#include "jxdiskfile.h"
#include "jxmemfile.h"
#include "jxreport.h"
#include "jxsoundoutput.h"
#include "jxstreammodule.h"

namespace jx {
namespace audio {

namespace {

constexpr FunctionName kLoadStream = kSoundOutputScope("LoadStreamResource");

}  // namespace

Error SoundOutput::LoadStreamResource(const char* fileName, Module** stream)
{
    if (fileName == nullptr || stream == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kLoadStream);
    }
    core->OnLog(LOG_INFO, "****** Loading stream file <%s>\n", fileName);
    io::DiskFile* in = JX_NEW(core) io::DiskFile(core);
    if (in == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kLoadStream);
    }
    return LoadStreamResource(in, in->Open(fileName, 0, io::DiskFile::MODE_READ), stream);
}

Error SoundOutput::LoadStreamResource(const void* data, int size, Module** stream)
{
    // A size of 0 passes this check and is left to the open and the decoder to judge.
    if (stream == nullptr || data == nullptr || size < 0) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kLoadStream);
    }
    core->OnLog(LOG_INFO, "****** Loading stream from memory <%p, size %d>\n", data, size);
    io::MemFile* in = JX_NEW(core) io::MemFile(core);
    if (in == nullptr) {
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kLoadStream);
    }
    return LoadStreamResource(in, in->Open(data, size), stream);
}

// Both loads end here, and the file is owned from the call on, which is why they pass a failed
// open along instead of handling it. Until StreamModule::Open is called, each failure has to
// delete the file itself.
Error SoundOutput::LoadStreamResource(io::File* file, int openResult, Module** stream)
{
    if (openResult != ERR_OK) {
        delete file;
        return JX_REPORT(core, openResult, kLoadStream);
    }
    StreamModule* loaded = JX_NEW(core) StreamModule(core);
    if (loaded == nullptr) {
        delete file;
        return JX_REPORT(core, ERR_OUT_OF_MEMORY, kLoadStream);
    }
    // Open stores the file in the module before it can fail, so deleting the module frees the file
    // too; a separate delete here would free it twice.
    const int result = loaded->Open(file, &mixer);
    if (result != ERR_OK) {
        delete loaded;
        return JX_REPORT(core, result, kLoadStream);
    }
    loaded->SetPlayer(this);
    *stream = loaded;
    return ERR_OK;
}

StreamModule* SoundOutput::AsOwnStream(Module* module) const
{
    // Ownership is tested before GetFormat, so the virtual call is made only on a module of this
    // player. The format then makes the downcast valid.
    BaseModule* base = static_cast<BaseModule*>(module);
    if (module == nullptr || !Owns(base) || base->GetFormat() != MODULE_FORMAT_STREAM) {
        return nullptr;
    }
    return static_cast<StreamModule*>(base);
}

Error SoundOutput::SetStreamLoop(Module* module, long long start, long long end)
{
    constexpr FunctionName name = kSoundOutputScope("SetStreamLoop");
    StreamModule* stream = AsOwnStream(module);
    if (stream == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, name);
    }
    // The points are checked against the length, which changes when the decode finds the real end,
    // so the check and the store share one lock.
    Lock();
    const int result = stream->SetLoopPoints(start, end);
    Unlock();
    return result == ERR_OK ? ERR_OK : JX_REPORT(core, result, name);
}

Error SoundOutput::GetStreamInfo(Module* module, StreamInfo* info)
{
    StreamModule* stream = AsOwnStream(module);
    if (stream == nullptr || info == nullptr) {
        return JX_REPORT(core, ERR_INVALID_PARAMETER, kSoundOutputScope("GetStreamInfo"));
    }
    Lock();
    const SoundFile& decoder = stream->GetDecoder();
    info->codec = decoder.GetCodec();
    info->frequency = decoder.GetRate();
    info->channels = decoder.GetChannels();
    // Stays -1 while the length is unknown; loopEnd is then -1 too if the loop runs to the end of
    // the file.
    info->frames = stream->GetLength();
    int64_t start = 0;
    int64_t end = 0;
    stream->GetLoopPoints(&start, &end);
    info->loopStart = start;
    info->loopEnd = end;
    Unlock();
    return ERR_OK;
}

Error SoundOutput::SeekStreamTime(BaseModule* module, int milliseconds)
{
    StreamModule* stream = static_cast<StreamModule*>(module);
    // At 44100 Hz, 1500 ms is frame 66150. The product is taken in 64 bits because one minute at
    // that rate, 2646000000, already overflows an int.
    const int64_t frame = static_cast<int64_t>(milliseconds) * stream->GetDecoder().GetRate() / 1000;
    const int64_t length = stream->GetLength();
    // With an unknown length only negative times are refused. The length itself is refused here,
    // although SeekFrame accepts it.
    if (milliseconds < 0 || (length >= 0 && frame >= length)) {
        return ERR_INVALID_PARAMETER;
    }
    if (stream->IsFinished()) {
        return ERR_CANT_EXECUTE;
    }
    // Checked above: a playing or paused stream goes to a frame inside it.
    stream->SeekFrame(frame);
    // The same time in frames of the mixer's rate, not the file's: 1500 ms at 48000 Hz is 72000.
    stream->SetNextTickTime(static_cast<long>(static_cast<int64_t>(milliseconds) * mixer.GetFrequency() / 1000));
    return ERR_OK;
}

}  // namespace audio
}  // namespace jx
