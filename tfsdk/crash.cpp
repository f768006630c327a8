/*
 * Reports a fatal signal on stderr and then lets the process die of it. InstallCrashHandler does
 * the preparation up front and registers OnFatalSignal, which formats into stack buffers; the
 * atomic flag keeps a second fault from starting another report.
 */
#include "tfsdk/crash.h"

#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace tfsdk {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Async-signal-safe: only write(2) on fixed buffers.
void WriteAll(const char* s, size_t n) {
  // write may take only part of the buffer, so the rest is retried; an error or a zero result ends
  // the output quietly.
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}
void WriteStr(const char* s) { WriteAll(s, strlen(s)); }

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "signal";
  }
}

void WriteInt(int n) {
  char buf[16];
  // Digits are filled in from the end of the buffer: 11 lands in the last two bytes, and only
  // those are written. Stopping at index 1 keeps a byte for the sign.
  int i = sizeof(buf);
  unsigned u = n < 0 ? static_cast<unsigned>(-n) : static_cast<unsigned>(n);
  do {
    buf[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0 && i > 1);
  if (n < 0) buf[--i] = '-';
  WriteAll(buf + i, sizeof(buf) - static_cast<size_t>(i));
}

std::atomic<bool> g_in_handler{false};

void OnFatalSignal(int sig) {
  // A second fault while reporting the first: give up at once.
  if (g_in_handler.exchange(true)) {
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  WriteStr("panic: fatal signal ");
  WriteStr(SignalName(sig));
  WriteStr(" (");
  WriteInt(sig);
  WriteStr(")\n\n");
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  signal(sig, SIG_DFL);
  // The signal is blocked while its own handler runs, so this one takes effect once the handler
  // returns.
  raise(sig);
}

}  // namespace

void InstallCrashHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;

  // Load libgcc's unwinder now: backtrace() would otherwise do it lazily, with malloc, inside the
  // handler.
  void* warm[1];
  backtrace(warm, 1);

  // Static because the kernel goes on using this memory after the function has returned.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof(alt_stack);
  sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace tfsdk
