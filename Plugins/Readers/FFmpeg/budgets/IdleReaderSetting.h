// How many readers of the process may hold what they decode with at once, how
// long an unused reader keeps it, and how many decoder threads the automatic
// thread choice gives out over all readers. The setting comes from the
// environment variable below, read once per process: by the module's
// initialiser when a host loads it, or on first use where no initialiser ran.
#pragma once

#include <string>

namespace velmora {

// "active=16 idle=10 threads=2": clauses separated by spaces or semicolons.
constexpr const char* kIdleReadersVariable = "VELMORA_FFMPEG_READER_BUDGETS";

// Defaults; README.md ("Many readers at once") tells what they were chosen from.
constexpr int kDefaultActiveReaders = 16;
constexpr double kDefaultIdleSeconds = 10.0;
// The most a clause may name: beyond these the setting means something else.
constexpr int kMostActiveReaders = 1000000;
constexpr double kMostIdleSeconds = 86400.0;
constexpr int kMostTotalDecoderThreads = 1024;

struct IdleReaderBudgets {
  // Readers that keep their decoders, pictures and file between requests; the
  // least recently used of the others let go of them.
  int activeReaders = kDefaultActiveReaders;
  // A reader not asked to read for this long lets go too; 0: after every
  // request.
  double idleSeconds = kDefaultIdleSeconds;
  // Frame and slice threads over all readers whose threads the module
  // chooses; 0: one per core (at least two).
  int decoderThreads = 0;
};

// The budgets `text` names, over the defaults (the defaults for null or empty
// text). A malformed text (an unknown clause, a value out of range) gives
// false and the defaults; `problems` says what was wrong, a line each.
bool ParseIdleReaderBudgets(const char* text, IdleReaderBudgets& budgets, std::string& problems);

// Reads the variable the first time only, telling stderr about any problem.
void LoadIdleReaderSetting();
IdleReaderBudgets IdleReaderSetting();
// Replaces the setting from now on, so that tests and benchmarks can compare
// budgets in one process.
void OverrideIdleReaderSetting(const IdleReaderBudgets& budgets);

// The decoder threads the automatic choice may give out: the setting's, or
// one per core and at least two.
int TotalDecoderThreads();

}  // namespace velmora
