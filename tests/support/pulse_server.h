#ifndef JX_TEST_PULSE_SERVER_H
#define JX_TEST_PULSE_SERVER_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace jx {
namespace test {

// A PulseAudio server of the test's own: a private runtime folder, one null
// sink (44100 Hz, 16-bit stereo) that plays by its own clock, and ALSA's
// default device routed to it for the lifetime of the object. Everything it
// starts is stopped, and its folder removed, when it goes. Set it up on the
// test's main thread before any player is created.
class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // False when the server could not be started; Failure() says why.
    bool Started() const { return server > 0; }
    const std::string& Failure() const { return failure; }

    // Records the sink's monitor until StopRecording; false when the
    // recorder could not be started.
    bool StartRecording();
    // The recording as 16-bit interleaved stereo samples.
    std::vector<int16_t> StopRecording();

private:
    bool Start();
    pid_t Spawn(const std::vector<std::string>& arguments, const std::string& output);
    void Restore();

    std::string dir;            // the private folder; empty when none was made
    std::string failure;        // why the server did not start
    pid_t server = -1;          // the server's process
    pid_t recorder = -1;        // the monitor's recorder
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;  // environment before
};

}  // namespace test
}  // namespace jx

#endif
