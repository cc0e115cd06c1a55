#ifndef JXPLAY_TOOLLOGGER_H
#define JXPLAY_TOOLLOGGER_H

#include <mutex>
#include <string>

#include <jx/core.h>

namespace jxplay {

// The library's log: on stderr with --verbose, else silent. It also keeps
// the first explanatory warning or error line since ClearReason, which says
// why a load failed better than the error code alone. Called from the
// player's worker too.
class ToolLogger : public jx::Logger {
public:
    explicit ToolLogger(bool verbose) : verbose(verbose) {}

    void OnError(int) override {}
    void OnLog(jx::LogLevel level, const char* text) override;

    void ClearReason();
    // The kept line without its newline; empty if there was none.
    std::string Reason();

private:
    bool verbose;
    std::mutex mutex;  // guards reason
    std::string reason;
};

}  // namespace jxplay

#endif
