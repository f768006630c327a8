// Process-wide signal handling that makes a crash readable to the host and leaves no files
// behind.
//
// On SIGSEGV, SIGABRT, SIGBUS, SIGFPE or SIGILL, on any thread, the handler writes one stderr line
// "panic: fatal signal <NAME> (<number>)" and a backtrace (one frame a line), removes the files
// registered with RemoveOnSignal (best effort), then re-raises the signal with its default action
// so the process still dies of it. The host records stderr lines that follow a "panic: " line and
// shows them to the user as the plugin's crash report, instead of a bare lost connection. SIGTERM
// removes the registered files and then ends the process as SIGTERM does by default.
//
// A stack overflow can only be reported on a thread that has an alternate signal stack: the
// calling thread of InstallCrashHandler gets one, and every other thread that runs provider code
// must call EnsureThreadCrashStack first.
#ifndef TFSDK_INTERNAL_CRASH_H_
#define TFSDK_INTERNAL_CRASH_H_

#include <string>

namespace tfsdk {

// Installs the handlers, with an alternate signal stack for the calling thread. Safe to call more
// than once.
void InstallCrashHandler();

// Gives the calling thread an alternate signal stack of its own, released when the thread ends.
// Cheap after the first call on a thread.
void EnsureThreadCrashStack();

// Registers a file and then a directory (either may be empty) that a fatal signal or SIGTERM
// removes before the process dies; a later call replaces them and two empty texts clear them.
// Paths longer than 4095 bytes are not registered.
void RemoveOnSignal(const std::string& file, const std::string& dir);

}  // namespace tfsdk

#endif  // TFSDK_INTERNAL_CRASH_H_
