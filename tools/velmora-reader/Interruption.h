// Ctrl-C, SIGTERM and SIGHUP end a run cleanly: the hidden partial files of
// the outputs being written are removed, stderr says the run was
// interrupted, and the tool dies of the signal, so that the shell reports
// 128 + its number (130 for Ctrl-C, 143 for SIGTERM) and a script running the
// tool stops too. A closed output pipe (SIGPIPE) removes them silently.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

void InstallInterruptHandlers();

// Holds those signals back while it lives; one that arrives meanwhile
// is handled when it ends.
class InterruptionsHeld {
 public:
  InterruptionsHeld();
  ~InterruptionsHeld();
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
  sigset_t m_Previous;
};

// Registers a partial file for removal on interruption; the number given back
// forgets it again. Paths longer than the system allows are not registered.
int RegisterPartialFile(const std::string& path);
void ForgetPartialFile(int registration);

// A child process (the ffmpeg program making the demo clip) that gets the
// same signal; 0 for none.
void SetChildProcess(pid_t child);
