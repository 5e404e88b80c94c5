/*
 * Parses the idle-reader budget variable once per process and serves copies of the result under a
 * mutex. The text is split into clauses on spaces, tabs and semicolons, each a key=value for
 * active readers, idle seconds or total decoder threads. A clause that cannot be read drops the
 * whole text to the defaults, and the problems are printed one line each as the setting loads.
 * OverrideIdleReaderSetting replaces the loaded value, and TotalDecoderThreads derives the
 * process-wide decoder thread budget from it.
 */
#include "budgets/IdleReaderSetting.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Toolbox/KVProcess.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace velmora {

namespace {

std::once_flag g_Loaded;
std::mutex g_Lock;
IdleReaderBudgets g_Budgets;

// Runs of separators yield no empty clauses: "active=2;; idle=5" gives "active=2" and "idle=5".
std::vector<std::string> Clauses(const std::string& text) {
  std::vector<std::string> clauses;
  std::string clause;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == ';') {
      if (!clause.empty()) clauses.push_back(clause);
      clause.clear();
    } else {
      clause += c;
    }
  }
  if (!clause.empty()) clauses.push_back(clause);
  return clauses;
}

// A whole number from `low` to `high`.
bool ParseCount(const std::string& text, int low, int high, int& value) {
  // Only digits are accepted, and at most nine of them, so strtol cannot overflow and signs are
  // refused.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
  const long parsed = std::strtol(text.c_str(), nullptr, 10);
  if (parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

// Seconds: "10", "2.5", "2.5s" or "500ms".
bool ParseSeconds(const std::string& text, double& seconds) {
  std::string number = text;
  double scale = 1.0;
  // "ms" is tested before "s" because it also ends in s. Example: "500ms" gives 0.5 and "2.5s"
  // gives 2.5. A bare "ms" keeps its letters and fails the digit check.
  if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
    number.resize(number.size() - 2);
    scale = 0.001;
  } else if (number.size() > 1 && number.back() == 's') {
    number.pop_back();
  }
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(number.c_str(), &end);
  // strtod's end check refuses text such as "1.2.3" that passed the character check.
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) return false;
  seconds = parsed * scale;
  return seconds >= 0 && seconds <= kMostIdleSeconds;
}

}  // namespace

bool ParseIdleReaderBudgets(const char* text, IdleReaderBudgets& budgets, std::string& problems) {
  // Defaults are set first, so every early return leaves them in place.
  budgets = IdleReaderBudgets{};
  problems.clear();
  // Absent text is no problem: the defaults hold.
  if (text == nullptr) return true;
  // Clauses are parsed into a copy, which is committed only once all of them are read.
  IdleReaderBudgets parsed;
  std::vector<std::string> keys;
  for (const std::string& clause : Clauses(text)) {
    const size_t equals = clause.find('=');
    const std::string key = clause.substr(0, equals);
    // A repeated key is reported, but parsing goes on and the later value overwrites the earlier
    // one.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      problems += key + " is given more than once; the last, '" + clause + "', holds\n";
    }
    keys.push_back(key);
    const std::string value = equals == std::string::npos ? std::string() : clause.substr(equals + 1);
    bool valid = false;
    // A clause without '=' is invalid, and so is an unknown key, since valid stays false.
    if (equals == std::string::npos) {
      valid = false;
    } else if (key == "active") {
      valid = ParseCount(value, 1, kMostActiveReaders, parsed.activeReaders);
    } else if (key == "idle") {
      valid = ParseSeconds(value, parsed.idleSeconds);
    } else if (key == "threads") {
      valid = ParseCount(value, 1, kMostTotalDecoderThreads, parsed.decoderThreads);
    }
    if (!valid) {
      problems += "'" + clause +
                  "' is none of active=READERS (1 or more), idle=SECONDS (or idle=MILLISECONDSms), threads=THREADS "
                  "(1 or more); the defaults hold\n";
      // Parsing stops at the first invalid clause, so later clauses are not checked or reported.
      return false;
    }
  }
  budgets = parsed;
  return true;
}

void LoadIdleReaderSetting() {
  std::call_once(g_Loaded, [] {
    IdleReaderBudgets budgets;
    std::string problems;
    try {
      ParseIdleReaderBudgets(std::getenv(kIdleReadersVariable), budgets, problems);
    } catch (...) {
      // Out of memory while the module loads: the defaults hold.
      budgets = IdleReaderBudgets{};
      problems.clear();
    }
    // Problems are joined with newlines and printed one line at a time.
    size_t start = 0;
    while (start < problems.size()) {
      const size_t end = problems.find('\n', start);
      svdprintf("VelmoraFFmpegReader: %s: %s\n", kIdleReadersVariable, problems.substr(start, end - start).c_str());
      start = end == std::string::npos ? problems.size() : end + 1;
    }
    // The same lock guards every read and write of g_Budgets, including those of overrides.
    const std::lock_guard<std::mutex> lock(g_Lock);
    g_Budgets = budgets;
  });
}

IdleReaderBudgets IdleReaderSetting() {
  LoadIdleReaderSetting();
  const std::lock_guard<std::mutex> lock(g_Lock);
  return g_Budgets;
}

void OverrideIdleReaderSetting(const IdleReaderBudgets& budgets) {
  LoadIdleReaderSetting();
  const std::lock_guard<std::mutex> lock(g_Lock);
  g_Budgets = budgets;
}

int TotalDecoderThreads() {
  const int setting = IdleReaderSetting().decoderThreads;
  // A setting not above 0 falls back to one thread per core with at least 2: on one core that
  // gives 2, on eight cores 8.
  return setting > 0 ? setting : std::max(2, av_cpu_count());
}

}  // namespace velmora
