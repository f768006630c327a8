// A fatal-signal handler that makes a crash readable to the host. On SIGSEGV, SIGABRT, SIGBUS,
// SIGFPE or SIGILL it writes one stderr line "panic: fatal signal <NAME> (<number>)" and a
// backtrace (one frame a line), then re-raises the signal with its default action so the process
// still dies of it. The host records stderr lines that follow a "panic: " line and shows them to
// the user as the plugin's crash report, instead of a bare lost connection.
#ifndef TFSDK_CRASH_H_
#define TFSDK_CRASH_H_

namespace tfsdk {

// Installs the handler, with an alternate signal stack for the calling thread so that a stack
// overflow there is reported too.
// Safe to call more than once.
void InstallCrashHandler();

}  // namespace tfsdk

#endif  // TFSDK_CRASH_H_
