#include <cstdio>

#include "VerifyChecks.h"

namespace {

// Findings past this many are counted but not each printed.
constexpr int kMaxPrintedFindings = 10;

}  // namespace

void VerifyTally::Noise(const std::string& message) {
  // Noise is reported sparingly so that it never hides a mismatch.
  if (++m_Noise <= kMaxPrintedFindings) std::printf("%s: %s\n", m_Strict ? "mismatch" : "noise", message.c_str());
}

void VerifyTally::Wrong(const std::string& message) {
  if (++m_Wrong <= kMaxPrintedFindings) std::printf("mismatch: %s\n", message.c_str());
}

void VerifyTally::PrintAccuracy() const {
  const int checks = Checks();
  const int passed = checks - Failures();
  const double percent = checks > 0 ? 100.0 * passed / checks : 100.0;
  std::printf("%s accuracy: %.2f%% (%d of %d checks match", m_What, percent, passed, checks);
  if (m_Noise > 0) {
    std::printf(": %d exact, %d in time within decoder noise%s", m_Exact, m_Noise,
                m_Strict ? ", which --strict counts as mismatches" : "");
  }
  std::printf(")\n");
}
