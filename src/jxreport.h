#ifndef JX_REPORT_H
#define JX_REPORT_H

#include <jx/core.h>

namespace jx {

// The one failure step: logs "(code)(message) at file:function:line\n" at
// LOG_ERROR, calls the error hook once and returns code. Use JX_REPORT so
// that the file and line are those of the failure site.
Error ReportError(Core* core, int code, const char* file, const char* function, int line);

}  // namespace jx

#define JX_REPORT(core, code, function) ::jx::ReportError((core), (code), __FILE__, (function), __LINE__)

#endif
