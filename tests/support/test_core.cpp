#include "support/test_core.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace jx {
namespace test {

void CoreTest::SetUp()
{
    CoreConfig config;
    config.memoryProvider = &memory;
    config.logger = &logger;
    ASSERT_EQ(Core::Create(&config, &core), ERR_OK);
}

void CoreTest::TearDown()
{
    // The Core itself is one block of the provider.
    EXPECT_EQ(memory.Live(), 1) << "blocks still allocated besides the Core";
    if (core != nullptr)
        core->Destroy();
    EXPECT_TRUE(memory.Balanced());
}

Core* CreateCore(MemoryProvider* memory, Logger* logger)
{
    CoreConfig config;
    config.memoryProvider = memory;
    config.logger = logger;
    Core* core = nullptr;
    return Core::Create(&config, &core) == ERR_OK ? core : nullptr;
}

std::string CorpusPath(const std::string& relative)
{
    const char* dir = std::getenv("JX_CORPUS_DIR");
    return std::string(dir != nullptr ? dir : JX_CORPUS_DIR) + "/" + relative;
}

int ThreadCount()
{
    // ThreadSanitizer's runtime starts a thread of its own with the
    // process's first one and keeps it: one thread made and ended before the
    // first count leaves it out of what a test compares.
    static const bool runtimeSettled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)runtimeSettled;
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            count++;
    }
    closedir(dir);
    return count;
}

std::vector<unsigned char> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test
}  // namespace jx
