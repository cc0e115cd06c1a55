#ifndef JX_REPORT_H
#define JX_REPORT_H

#include <jx/core.h>

namespace jx {

// Who reports a failure, and under which name:
//
// 1. The site that finds the failure reports it, once, with JX_REPORT, and
//    returns the code. A private step of a class reports under the name of
//    the operation it is a step of (MODModule's loading steps report as
//    Init) and its caller passes the code on without a line of its own.
// 2. An operation that gets a failed code from an operation of another
//    class or of the host's interface (a sound's Set, a module's Init, a
//    file's Read) reports it again under its own name: the inner line says
//    what failed, the outer one which call of the host it failed in. Such
//    failures give two lines, inner first (a sound that cannot be made
//    while a module loads, a module load that fails).
// 3. Where a step is a named operation in its own right, it reports under
//    its own name and its caller reports the code again under the
//    caller's: two lines, as in 2. So do the IT, XM and S3M readers'
//    ReadHeader, ReadSamples, ... under Init, and BaseModule::MeasureSong
//    under GetLength, whose lines hosts already see.
// 4. Names come from one ReportScope per class, the qualified class name
//    written once; each site adds only the member: kScope("Init").
// Hosts and tests read these lines: a change to who reports changes what
// they see, so it is a change of behaviour, not a tidy-up.

// The function a failure line names: a class's scope and a member, or one
// whole qualified name.
struct FunctionName {
    constexpr FunctionName(const char* whole) : scope(nullptr), member(whole) {}
    constexpr FunctionName(const char* classScope, const char* memberName) : scope(classScope), member(memberName) {}
    const char* scope;   // "jx::audio::MODModule", or null when member is the whole name
    const char* member;
};

// The qualified name of one class, from which its failure lines name their
// functions.
struct ReportScope {
    const char* name;
    constexpr FunctionName operator()(const char* member) const { return FunctionName(name, member); }
};

// The one failure step: logs "(code)(message) at file:function:line\n" at
// LOG_ERROR, calls the error hook once and returns code. Use JX_REPORT so
// that the file and line are those of the failure site.
Error ReportError(Core* core, int code, const char* file, FunctionName function, int line);

}  // namespace jx

#define JX_REPORT(core, code, function) ::jx::ReportError((core), (code), __FILE__, (function), __LINE__)

#endif
