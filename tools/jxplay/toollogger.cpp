#include "toollogger.h"

#include <cstdio>
#include <cstring>

namespace jxplay {

void ToolLogger::OnLog(jx::LogLevel level, const char* text)
{
    size_t length = std::strlen(text);
    if (verbose) {
        std::fputs(text, stderr);
        // A few of the library's lines have no newline of their own.
        if (length == 0 || text[length - 1] != '\n')
            std::fputc('\n', stderr);
    }
    // Report lines "(code)(message) at file:function:line" only repeat the code.
    if (level == jx::LOG_INFO || text[0] == '(')
        return;
    std::lock_guard<std::mutex> hold(mutex);
    if (reason.empty()) {
        reason.assign(text, length);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
    }
}

void ToolLogger::ClearReason()
{
    std::lock_guard<std::mutex> hold(mutex);
    reason.clear();
}

std::string ToolLogger::Reason()
{
    std::lock_guard<std::mutex> hold(mutex);
    return reason;
}

}  // namespace jxplay
