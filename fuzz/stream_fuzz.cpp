// libFuzzer target: any byte string given to the stream loader ends in an
// error or a stream that plays (with loop or without, seeking once) and is
// freed; and given to the sound loader with decoded sounds on, in an error or
// a sound. Nothing is read outside a buffer, nothing leaks, and a failed load
// has reported its own code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <jx/audioplayer.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    jx::fuzz::FuzzCore fuzz;
    const jx::fuzz::PlayFormat format = jx::fuzz::FormatFor(data, size);
    jx::audio::AudioPlayerConfig config;
    config.outputDriver = jx::audio::DRIVER_PULL;
    config.frequency = static_cast<int>(format.frequency);
    config.bits = format.bits;
    config.channels = format.channels;
    config.interpolation = format.interpolation;
    config.numSlots = 4;
    jx::audio::AudioPlayer* player = nullptr;
    if (jx::audio::AudioPlayer::Create(fuzz.core, &config, &player) != jx::ERR_OK)
        std::abort();
    // A null block stands for an empty input: the loaders refuse null.
    static const uint8_t empty = 0;
    const void* bytes = size > 0 ? data : &empty;
    std::vector<uint8_t> out(2000 * 4);

    jx::audio::Module* stream = nullptr;
    const int errorsBefore = fuzz.logger.errors;
    jx::Error result = player->LoadStreamResource(bytes, static_cast<int>(size), &stream);
    fuzz.ExpectReported(result);
    if (result == jx::ERR_OK) {
        if (fuzz.logger.errors != errorsBefore)
            std::abort();
        const bool loop = (size & 1) != 0;
        if (loop)
            player->SetStreamLoop(stream, size % 7, -1);
        unsigned handle = 0;
        if (player->Play(stream, false, loop, &handle) != jx::ERR_OK)
            std::abort();
        for (int block = 0; block < 4; ++block) {
            if (block == 2)
                player->SeekTime(handle, static_cast<int>(size % 50));
            player->Render(out.data(), 2000);
        }
        player->FreeModuleResource(stream);
    }

    player->SetLoadOptions(jx::audio::AudioPlayer::LOAD_DECODED_SOUNDS);
    jx::audio::Sound* sound = nullptr;
    result = player->LoadSoundResource(bytes, static_cast<int>(size), &sound);
    fuzz.ExpectReported(result);
    if (result == jx::ERR_OK) {
        player->Play(sound, false, nullptr);
        player->Render(out.data(), 2000);
        player->FreeSoundResource(sound);
    } else if (sound != nullptr) {
        std::abort();
    }
    player->Destroy();
    return 0;
}
