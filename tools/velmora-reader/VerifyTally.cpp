/*
 * Counts verify's checks for one half and reports each noise or mismatch. With --json every
 * finding goes into the report. Otherwise only the first ten of each kind are printed, tracked by
 * separate printed counters. After the checks, PrintAccuracy reports how many lines were held back
 * and then the accuracy; WriteCounts puts the same counts into the report.
 */
#include <cstdio>

#include "ProgressBar.h"
#include "VerifyChecks.h"

namespace {

// Findings of each kind past this many are counted but not each printed.
constexpr int kMaxPrintedFindings = 10;

}  // namespace

void VerifyTally::Finding(const char* verdict, int& printed, const std::string& message) {
  if (m_Report.IsJson()) {
    m_Report.AddFinding(m_What, verdict, message);
    return;
  }
  // Noise is reported sparingly so that it never hides a mismatch.
  if (printed++ < kMaxPrintedFindings) m_Report.Line(std::string(verdict) + ": " + message);
}

void VerifyTally::Noise(const std::string& message) {
  ++m_Noise;
  // Under --strict the verdict reads as a mismatch, but the count stays in m_Noise; Failures adds
  // it in.
  Finding(m_Strict ? "mismatch" : "noise", m_PrintedNoise, message);
}

void VerifyTally::Wrong(const std::string& message) {
  ++m_Wrong;
  Finding("mismatch", m_PrintedWrong, message);
}

void VerifyTally::PrintAccuracy() const {
  const auto unshown = [&](int printed, const char* what) {
    if (printed > kMaxPrintedFindings) {
      m_Report.Line("... and " + std::to_string(printed - kMaxPrintedFindings) + " more " + what +
                    " not shown (--json lists them all)");
    }
  };
  unshown(m_PrintedWrong, m_PrintedWrong - kMaxPrintedFindings == 1 ? "mismatch" : "mismatches");
  unshown(m_PrintedNoise, m_Strict ? "mismatches of decoder noise" : "blocks within decoder noise");
  const int checks = Checks();
  // Failures includes strict noise. For example, 200 checks with 3 strict noise and 1 wrong give
  // 196 passed, printed as 98.00%; with no checks at all the percentage is 100.
  const int passed = checks - Failures();
  const double percent = checks > 0 ? 100.0 * passed / checks : 100.0;
  char text[256];
  std::snprintf(text, sizeof(text), "%s accuracy: %.2f%% (%d of %d check%s match", m_What, percent, passed, checks,
                checks == 1 ? "" : "s");
  std::string line = text;
  if (m_Noise > 0) {
    std::snprintf(text, sizeof(text), ": %d exact, %d in time within decoder noise%s", m_Exact, m_Noise,
                  m_Strict ? ", which --strict counts as mismatches" : "");
    line += text;
  }
  m_Report.Line(line + ")");
}

void VerifyTally::WriteCounts(const std::string& section) const {
  // The dotted section nests the counts, for example an object "checks" inside "video".
  m_Report.SetNumber(section + ".checks", "checks", static_cast<uint64_t>(Checks()));
  m_Report.SetNumber(section + ".checks", "exact", static_cast<uint64_t>(m_Exact));
  m_Report.SetNumber(section + ".checks", "noise", static_cast<uint64_t>(m_Noise));
  m_Report.SetNumber(section + ".checks", "mismatches", static_cast<uint64_t>(Failures()));
}
