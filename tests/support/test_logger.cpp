/*
 * Records what the player reports so that tests can check it afterwards. One mutex covers both
 * lists, and the reading methods copy under it, so a result stays fixed while other threads go on
 * logging.
 */
#include "support/test_logger.h"

#include <cstdio>

namespace jx {
namespace test {

void CapturingLogger::OnError(int code)
{
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(code);
}

void CapturingLogger::OnLog(LogLevel level, const char* text)
{
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(LogLine{level, text});
}

std::vector<LogLine> CapturingLogger::Lines() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

std::vector<int> CapturingLogger::Errors() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
}

std::vector<std::string> CapturingLogger::Texts(LogLevel level) const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> texts;
    for (const LogLine& line : lines) {
        if (line.level == level)
            texts.push_back(line.text);
    }
    return texts;
}

void CapturingLogger::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
    errors.clear();
}

std::vector<std::string> ErrorSites(const std::vector<std::string>& errorTexts)
{
    std::vector<std::string> sites;
    // Cuts at the last colon, so "(5)(msg) at a.cpp:Run:12\n" loses ":12\n" with its newline. A
    // text without a colon stays whole, because npos as a length takes everything.
    for (const std::string& text : errorTexts)
        sites.push_back(text.substr(0, text.rfind(':')));
    return sites;
}

std::string ErrorLine(int code, const char* file, const char* function, int line)
{
    char text[512];
    // Longer lines are cut to 511 characters plus the terminator.
    std::snprintf(text, sizeof text, "(%d)(%s) at %s:%s:%d\n", code, GetErrorMsg(static_cast<Error>(code)), file,
                  function, line);
    return text;
}

}  // namespace test
}  // namespace jx
