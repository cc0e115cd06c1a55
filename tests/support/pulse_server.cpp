/*
 * Runs a private pulseaudio process and a parec process that records its sink. The constructor
 * calls Start, which makes the folder, redirects the environment, spawns the server and waits for
 * its socket; StartRecording and StopRecording then bracket a capture written to a file in that
 * folder. Processes are tracked by pid, with -1 for none, and the destructor undoes the steps in
 * reverse: recorder, server, environment, folder.
 */
#include "support/pulse_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/test_core.h"

namespace jx {
namespace test {

namespace {

const char* const kSink = "jxtest";
// How long the server and the recorder get to start, and to end.
const auto kStartLimit = std::chrono::seconds(10);
const auto kStopLimit = std::chrono::seconds(5);

// fclose writes the buffered text, so its result counts too; it comes first in the test so that
// the file is closed even after a failed fputs.
bool WriteFile(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    bool ok = std::fputs(text.c_str(), file) >= 0;
    return std::fclose(file) == 0 && ok;
}

// A connection proves that the server is listening, which the mere presence of the socket file
// would not.
bool Accepts(const std::string& socketPath)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Ends a child: the signal, then SIGKILL if it has not ended in time.
void Stop(pid_t* child, int signal)
{
    // kill with -1 would signal every process the user may signal, so an unset pid must stop here.
    if (*child <= 0)
        return;
    kill(*child, signal);
    auto limit = std::chrono::steady_clock::now() + kStopLimit;
    int status = 0;
    // waitpid gives 0 only while the child runs; its pid or an error ends the loop. The call also
    // reaps the child, so no zombie is left.
    while (waitpid(*child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            kill(*child, SIGKILL);
            waitpid(*child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *child = -1;
}

// A true result has also reaped the child, which is why Start sets server to -1 right after it.
bool Exited(pid_t child)
{
    int status = 0;
    return waitpid(child, &status, WNOHANG) == child;
}

}  // namespace

PulseServer::PulseServer()
{
    // A failed start ends only the process, if one was spawned; the changed environment and the
    // folder stay until the destructor runs.
    if (!Start()) {
        Stop(&server, SIGKILL);
        server = -1;
    }
}

PulseServer::~PulseServer()
{
    // The recorder is a client of the server, so it goes first; the folder goes last because both
    // processes write there.
    Stop(&recorder, SIGINT);
    Stop(&server, SIGTERM);
    Restore();
    std::error_code ignored;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ignored);
}

bool PulseServer::Start()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/jx-pulse-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        failure = "no temporary folder";
        return false;
    }
    dir = name.data();
    std::string runtime = dir + "/runtime";
    mkdir(runtime.c_str(), 0700);
    mkdir((runtime + "/pulse").c_str(), 0700);
    // Only the modules the test needs: no device detection, no session bus,
    // no saved volumes; anonymous clients over the private socket.
    std::string script = "load-module module-null-sink sink_name=" + std::string(kSink) +
                         " rate=44100 channels=2 format=s16le\n"
                         "load-module module-native-protocol-unix auth-anonymous=1\n"
                         "set-default-sink " + kSink + "\n";
    if (!WriteFile(dir + "/server.pa", script) || !WriteFile(dir + "/client.conf", "autospawn = no\n")) {
        failure = "cannot write the server's configuration";
        return false;
    }
    // Server and clients (this process, the recorder, the ALSA plugin) meet
    // in the private folder; nothing reaches a desktop's own server.
    const std::pair<const char*, std::string> environment[] = {
        {"XDG_RUNTIME_DIR", runtime},
        {"PULSE_RUNTIME_PATH", runtime + "/pulse"},
        {"PULSE_STATE_PATH", dir},
        {"PULSE_SERVER", "unix:" + runtime + "/pulse/native"},
        {"PULSE_CLIENTCONFIG", dir + "/client.conf"},
        {"PULSE_COOKIE", dir + "/cookie"},
        {"PULSE_SINK", kSink},
        {"ALSA_CONFIG_PATH", std::string(JX_TEST_DATA_DIR) + "/asound-pulse.conf"},
    };
    // Set before Spawn, because the server inherits the environment at fork. The flag in saved
    // tells an unset variable from an empty one, so Restore can remove it again.
    for (const auto& entry : environment) {
        const char* old = std::getenv(entry.first);
        saved.push_back({entry.first, {old != nullptr, old != nullptr ? old : ""}});
        setenv(entry.first, entry.second.c_str(), 1);
    }
    // With --daemonize=no the spawned pid is the server itself, so it can be watched and
    // signalled; --exit-idle-time=-1 keeps it up while no client is connected.
    server = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--realtime=false",
                    "--high-priority=false", "--use-pid-file=false", "--log-target=stderr", "-F", dir + "/server.pa"},
                   dir + "/server.log");
    if (server <= 0) {
        failure = "pulseaudio cannot be run";
        return false;
    }
    auto limit = std::chrono::steady_clock::now() + kStartLimit;
    std::string socketPath = runtime + "/pulse/native";
    while (!Accepts(socketPath)) {
        if (Exited(server)) {
            server = -1;
            failure = "pulseaudio ended at start (see its log)";
            return false;
        }
        // server stays set on a timeout, and the constructor then kills it.
        if (std::chrono::steady_clock::now() > limit) {
            failure = "pulseaudio did not start in time";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

pid_t PulseServer::Spawn(const std::vector<std::string>& arguments, const std::string& output)
{
    // Built before fork, since allocating memory in the child is not safe when the test has other
    // threads. The pointers stay valid only while arguments lives.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t parent = getpid();
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    // The death signal set in the child is tied to the thread that forks here, not to the whole
    // process: the child is killed when that thread ends.
    pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec. The child goes
        // with the test, even one that crashed or was killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int in = open("/dev/null", O_RDONLY);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A changed parent pid means the test died before prctl took effect, in which case no
        // signal would come.
        if (getppid() != parent || in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 ||
            dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0)
            _exit(127);
        execvp(argv[0], argv.data());
        // Tells the parent that the program could not be run.
        char failed = 1;
        if (write(ready[1], &failed, 1) < 0)
            _exit(127);
        _exit(127);
    }
    // Otherwise the parent's own write end would keep the pipe open and the read below would never
    // see its end.
    close(ready[1]);
    char failed = 0;
    // Returns at the exec (the pipe closes) or with the failure byte.
    bool ran = child > 0 && read(ready[0], &failed, 1) == 0;
    close(ready[0]);
    if (child > 0 && !ran) {
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

bool PulseServer::StartRecording()
{
    if (!Started() || recorder > 0)
        return false;
    std::string path = dir + "/monitor.raw";
    recorder = Spawn({"parec", "--device=" + std::string(kSink) + ".monitor", "--format=s16le", "--rate=44100",
                      "--channels=2", "--raw", "--latency-msec=20", path},
                     dir + "/recorder.log");
    if (recorder <= 0)
        return false;
    // The idle sink plays silence: the recording is live once it grows.
    auto limit = std::chrono::steady_clock::now() + kStartLimit;
    struct stat info = {};
    while (stat(path.c_str(), &info) != 0 || info.st_size == 0) {
        if (Exited(recorder) || std::chrono::steady_clock::now() > limit) {
            Stop(&recorder, SIGKILL);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<int16_t> PulseServer::StopRecording()
{
    // Stop waits for parec to end, so the file no longer grows when it is read.
    Stop(&recorder, SIGINT);
    std::vector<unsigned char> bytes = ReadWholeFile(dir + "/monitor.raw");
    // Keeps whole stereo frames of 4 bytes: 10 bytes give 2 frames, or 4 samples, and the last 2
    // bytes are dropped.
    std::vector<int16_t> samples(bytes.size() / 4 * 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

void PulseServer::Restore()
{
    for (const auto& entry : saved) {
        if (entry.second.first)
            setenv(entry.first.c_str(), entry.second.second.c_str(), 1);
        else
            unsetenv(entry.first.c_str());
    }
    saved.clear();
}

}  // namespace test
}  // namespace jx
