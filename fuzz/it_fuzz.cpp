// libFuzzer target: any byte string given to the IT loader from memory ends
// in a reported error or in a module that plays: looping from the start,
// then once through a play range taken from the input, without reading
// outside a buffer, hanging or leaking; the same bytes from a disk file load
// with the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "jxdiskfile.h"
#include "jxitmodule.h"
#include "jxmemfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace jx;
    if (size > 0x7FFFFFFF)
        return 0;
    fuzz::FuzzCore fuzz;
    const fuzz::PlayFormat format = fuzz::FormatFor(data, size);
    audio::Mixer* mixer = JX_NEW(fuzz.core) audio::Mixer(fuzz.core);
    if (mixer == nullptr || mixer->Init(format.frequency, format.bits, format.channels, 100) != ERR_OK ||
        mixer->SetInterpolation(format.interpolation) != ERR_OK)
        std::abort();
    {
        io::MemFile file(fuzz.core);
        file.Open(data, static_cast<int>(size));
        const bool recognised = audio::IsITFile(&file);
        audio::ITModule* module = JX_NEW(fuzz.core) audio::ITModule(fuzz.core);
        const int result = module->Init(&file, mixer);
        fuzz.ExpectReported(result);
        if (result == ERR_OK) {
            if (!recognised || module->GetState() != audio::MODULE_STOPPED)
                std::abort();
            if (module->Start(true, 255) != ERR_OK)
                std::abort();
            fuzz::Render(mixer, module, 2);
            // Any range, also one past the orders or backwards: the module
            // keeps its position inside the song.
            const int orders = module->GetHeader().ordNum + 2;
            const int first = size > 0 ? data[size - 1] % orders - 1 : 0;
            const int last = size > 1 ? data[size - 2] % orders - 1 : -1;
            if (module->Stop() != ERR_OK || module->Start(false, 255) != ERR_OK || module->Stop() != ERR_OK ||
                module->SetPlayRange(first, last) != ERR_OK)
                std::abort();
            fuzz::Render(mixer, module, 2);
        }
        delete module;

        fuzz::DiskCopy copy(data, size);
        io::DiskFile disk(fuzz.core);
        if (disk.Open(copy.Path(), 0, io::DiskFile::MODE_READ) != ERR_OK)
            std::abort();
        audio::ITModule* fromDisk = JX_NEW(fuzz.core) audio::ITModule(fuzz.core);
        fuzz::ExpectSameResult(result, fromDisk->Init(&disk, mixer));
        delete fromDisk;
    }
    delete mixer;
    return 0;
}
