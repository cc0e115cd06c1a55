#ifndef JX_TEST_CORE_H
#define JX_TEST_CORE_H

#include <gtest/gtest.h>

#include <jx/core.h>

#include "support/test_logger.h"
#include "support/test_memory.h"

namespace jx {
namespace test {

// A Core over a counting provider and a capturing logger. TearDown destroys
// the Core and fails the test if any block is still out.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Error codes seen by the hook, and the LOG_ERROR texts, so far.
    std::vector<int> Errors() const { return logger.Errors(); }
    std::vector<std::string> ErrorTexts() const { return logger.Texts(LOG_ERROR); }

    CountingProvider memory;
    CapturingLogger logger;
    Core* core = nullptr;
};

// A Core over the given provider and logger (either may be null), or null.
Core* CreateCore(MemoryProvider* memory, Logger* logger);

// Path of a corpus file (JX_CORPUS_DIR), e.g. CorpusPath("wav/x.wav").
std::string CorpusPath(const std::string& relative);
// Threads of this process, or -1 when they cannot be counted.
int ThreadCount();
// Whole file in memory; empty when it cannot be read.
std::vector<unsigned char> ReadWholeFile(const std::string& path);

}  // namespace test
}  // namespace jx

#endif
