// libFuzzer target: any byte string given to the WAVE loader ends in an error
// or a sound, without reading outside a buffer or leaking. A load that
// reported an error must not succeed, and a failed load must have reported.
// The same bytes from a disk file load with the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "jxdiskfile.h"
#include "jxbasesound.h"
#include "jxmemfile.h"
#include "jxwavloader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    jx::fuzz::FuzzCore fuzz;
    jx::io::MemFile file(fuzz.core);
    file.Open(data, static_cast<int>(size));
    jx::audio::WAVLoader loader(fuzz.core);
    jx::audio::BaseSound* sound = nullptr;
    const jx::Error result = loader.Load(&file, &sound);
    fuzz.ExpectReported(result);
    if (result == jx::ERR_OK) {
        if (fuzz.logger.errors != 0 || sound == nullptr || sound->GetLength() <= 0 || !sound->IsSigned())
            std::abort();
        // Read every sample so that a sound smaller than it claims shows.
        volatile uint8_t sum = 0;
        for (int i = 0; i < sound->GetByteSize(); i++)
            sum = static_cast<uint8_t>(sum + sound->GetData()[i]);
        delete sound;
    } else if (sound != nullptr) {
        std::abort();
    }

    jx::fuzz::DiskCopy copy(data, size);
    jx::io::DiskFile disk(fuzz.core);
    if (disk.Open(copy.Path(), 0, jx::io::DiskFile::MODE_READ) != jx::ERR_OK)
        std::abort();
    jx::audio::WAVLoader diskLoader(fuzz.core);
    jx::audio::BaseSound* fromDisk = nullptr;
    jx::fuzz::ExpectSameResult(result, diskLoader.Load(&disk, &fromDisk));
    delete fromDisk;
    return 0;
}
