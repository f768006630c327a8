#include "tfsdk/internal/crash.h"

#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace tfsdk {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Async-signal-safe: only write(2) on fixed buffers.
void WriteAll(const char* s, size_t n) {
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

// The registered paths. A handler reads them without a lock: a writer first marks them unset,
// then writes, then publishes, and a handler only reads a published text.
constexpr size_t kMaxPath = 4096;
char g_file[kMaxPath];
char g_dir[kMaxPath];
std::atomic<bool> g_paths_set{false};

void RemoveRegistered() {
  if (!g_paths_set.load()) return;
  if (g_file[0] != '\0') unlink(g_file);
  if (g_dir[0] != '\0') rmdir(g_dir);
}

void OnTerminate(int sig) {
  RemoveRegistered();
  signal(sig, SIG_DFL);
  raise(sig);
}

size_t AltStackSize() {
#ifdef _SC_SIGSTKSZ
  long min = sysconf(_SC_SIGSTKSZ);
#else
  // C libraries before glibc 2.34 (the portable build's) have only the constant; the 64 KiB
  // floor below is far above what any CPU's signal frame needs today.
  long min = SIGSTKSZ;
#endif
  return std::max<size_t>(64 * 1024, min > 0 ? static_cast<size_t>(min) : 0);
}

// A thread's own alternate signal stack, with a guard page below it.
class ThreadAltStack {
 public:
  ThreadAltStack() {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = AltStackSize() + page;
    void* mem = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return;
    mprotect(mem, page, PROT_NONE);
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(mem) + page;
    ss.ss_size = size_ - page;
    if (sigaltstack(&ss, nullptr) != 0) {
      munmap(mem, size_);
      return;
    }
    mem_ = mem;
  }
  ~ThreadAltStack() {
    if (mem_ == nullptr) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(mem_, size_);
  }
  ThreadAltStack(const ThreadAltStack&) = delete;
  ThreadAltStack& operator=(const ThreadAltStack&) = delete;

 private:
  void* mem_ = nullptr;
  size_t size_ = 0;
};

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
  RemoveRegistered();
  signal(sig, SIG_DFL);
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

  struct sigaction term {};
  term.sa_handler = OnTerminate;
  sigemptyset(&term.sa_mask);
  term.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigaction(SIGTERM, &term, nullptr);
}

void EnsureThreadCrashStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  thread_local ThreadAltStack stack;
}

void RemoveOnSignal(const std::string& file, const std::string& dir) {
  g_paths_set.store(false);
  if (file.size() >= kMaxPath || dir.size() >= kMaxPath) return;
  memcpy(g_file, file.c_str(), file.size() + 1);
  memcpy(g_dir, dir.c_str(), dir.size() + 1);
  g_paths_set.store(!file.empty() || !dir.empty());
}

}  // namespace tfsdk
