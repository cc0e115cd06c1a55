#ifndef JX_TEST_ALSA_CAPTURE_H
#define JX_TEST_ALSA_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jx {
namespace test {

// Points ALSA at a test configuration for the lifetime of the object (set it
// up before the player is created, on the test's main thread). With the
// default configuration every byte the device receives lands in a file of
// the capture's own, which Bytes() reads back; the file goes with the
// object.
class AlsaCapture {
public:
    enum Config {
        DEFAULT_TO_FILE,  // default = the file plugin over null
        NO_DEFAULT        // no default device at all
    };

    explicit AlsaCapture(Config config = DEFAULT_TO_FILE);
    ~AlsaCapture();
    AlsaCapture(const AlsaCapture&) = delete;
    AlsaCapture& operator=(const AlsaCapture&) = delete;

    // What the device has written so far. ALSA's file plugin writes in
    // chunks; everything is there once the device is closed.
    std::vector<uint8_t> Bytes() const;
    size_t Size() const;
    const std::string& Path() const { return path; }

private:
    std::string path;            // the capture file
    bool hadConfig = false;      // ALSA_CONFIG_PATH was set before
    std::string oldConfig;       // and held this
    bool hadCapture = false;     // JX_ALSA_CAPTURE was set before
    std::string oldCapture;      // and held this
};

}  // namespace test
}  // namespace jx

#endif
