#ifndef JX_TEST_LOGGER_H
#define JX_TEST_LOGGER_H

#include <mutex>
#include <string>
#include <vector>

#include <jx/core.h>

namespace jx {
namespace test {

struct LogLine {
    LogLevel level;
    std::string text;
    bool operator==(const LogLine& other) const { return level == other.level && text == other.text; }
};

// Keeps every line and every error code it receives, in order. Safe to call
// from the output worker and the host at once; read it when the player is idle
// or through the snapshot functions.
class CapturingLogger : public Logger {
public:
    void OnError(int code) override;
    void OnLog(LogLevel level, const char* text) override;

    std::vector<LogLine> Lines() const;
    std::vector<int> Errors() const;
    // Only the texts of the lines at this level.
    std::vector<std::string> Texts(LogLevel level) const;
    void Clear();

    // Direct access for single-threaded tests.
    std::vector<LogLine> lines;
    std::vector<int> errors;

private:
    mutable std::mutex mutex;
};

// Error lines without their line number: "(code)(message) at file:function".
std::vector<std::string> ErrorSites(const std::vector<std::string>& errorTexts);

// The error line ReportError writes for a failure at file:line.
std::string ErrorLine(int code, const char* file, const char* function, int line);

}  // namespace test
}  // namespace jx

#endif
