/*
 * Redirects ALSA through two process-wide environment variables, one naming the configuration file
 * and one the capture file. The constructor saves both old values before setting its own, and the
 * destructor deletes the file and puts them back. Objects whose lifetimes overlap must therefore
 * end in reverse order of creation.
 */
#include "support/alsa_capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace jx {
namespace test {

namespace {

const char* const kConfigVariable = "ALSA_CONFIG_PATH";
const char* const kCaptureVariable = "JX_ALSA_CAPTURE";

// Returns false and leaves value alone when the variable is unset, which keeps unset apart from
// set but empty. The text is copied because a later setenv may invalidate the pointer from getenv.
bool Save(const char* name, std::string* value)
{
    const char* current = std::getenv(name);
    if (current == nullptr)
        return false;
    *value = current;
    return true;
}

void Restore(const char* name, bool had, const std::string& value)
{
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

std::string TempDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

AlsaCapture::AlsaCapture(Config config)
{
    static std::atomic<int> counter{0};
    // The process id separates parallel test processes and the counter separates objects within
    // one.
    path = TempDirectory() + "/jx-capture-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".raw";
    std::remove(path.c_str());
    hadConfig = Save(kConfigVariable, &oldConfig);
    hadCapture = Save(kCaptureVariable, &oldCapture);
    std::string file = std::string(JX_TEST_DATA_DIR) +
                       (config == DEFAULT_TO_FILE ? "/asound-test.conf" : "/asound-nodefault.conf");
    setenv(kConfigVariable, file.c_str(), 1);
    setenv(kCaptureVariable, path.c_str(), 1);
}

AlsaCapture::~AlsaCapture()
{
    std::remove(path.c_str());
    Restore(kConfigVariable, hadConfig, oldConfig);
    Restore(kCaptureVariable, hadCapture, oldCapture);
}

std::vector<uint8_t> AlsaCapture::Bytes() const
{
    // A file that can't be opened gives an empty result, the same as an empty capture.
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

size_t AlsaCapture::Size() const
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<size_t>(info.st_size);
}

}  // namespace test
}  // namespace jx
