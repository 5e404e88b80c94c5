#include "Interruption.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

// The handler may only touch plain memory, so the paths live in fixed slots;
// a run writes one or two outputs at a time.
constexpr int kSlots = 16;
char g_Paths[kSlots][PATH_MAX];
volatile sig_atomic_t g_InUse[kSlots];
volatile pid_t g_Child = 0;
// A closed output pipe (`verify f | head -1`) ends a run as surely as Ctrl-C.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void Say(const char* text) {
  const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
  (void)written;
}

void OnInterrupt(int signal) {
  if (g_Child > 0) kill(g_Child, signal);
  bool removed = false;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (g_InUse[slot] != 0 && unlink(g_Paths[slot]) == 0) removed = true;
  }
  // A closed output pipe ends the run silently, as it ends any command.
  if (signal != SIGPIPE) {
    Say(signal == SIGINT    ? "\nvelmora-reader: interrupted (SIGINT)"
        : signal == SIGTERM ? "\nvelmora-reader: interrupted (SIGTERM)"
                            : "\nvelmora-reader: interrupted (SIGHUP)");
    Say(removed ? "; the partial output was removed\n" : "\n");
  }
  // Die of the signal itself, as a shell expects of an interrupted command.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

}  // namespace

InterruptionsHeld::InterruptionsHeld() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal : kSignals) sigaddset(&blocked, signal);
  sigprocmask(SIG_BLOCK, &blocked, &m_Previous);
}

InterruptionsHeld::~InterruptionsHeld() { sigprocmask(SIG_SETMASK, &m_Previous, nullptr); }

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kSignals) {
    struct sigaction previous {};
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

int RegisterPartialFile(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  const InterruptionsHeld held;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (g_InUse[slot] != 0) continue;
    std::memcpy(g_Paths[slot], path.c_str(), path.size() + 1);
    g_InUse[slot] = 1;
    return slot;
  }
  return -1;
}

void ForgetPartialFile(int registration) {
  if (registration < 0 || registration >= kSlots) return;
  const InterruptionsHeld held;
  g_InUse[registration] = 0;
}

void SetChildProcess(pid_t child) {
  const InterruptionsHeld held;
  g_Child = child;
}
