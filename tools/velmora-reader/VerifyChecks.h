// The two halves of verify and the tally they share. Video checks are
// exact or wrong; audio checks may also be in time within decoder noise.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "Commands.h"
#include "ReaderModule.h"

class VerifyTally {
 public:
  VerifyTally(const char* what, bool strict) : m_What(what), m_Strict(strict) {}
  void Exact() { ++m_Exact; }
  // In --strict runs noise counts as a mismatch.
  void Noise(const std::string& message);
  void Wrong(const std::string& message);

  int Checks() const { return m_Exact + m_Noise + m_Wrong; }
  int ExactCount() const { return m_Exact; }
  int NoiseCount() const { return m_Noise; }
  int Failures() const { return m_Wrong + (m_Strict ? m_Noise : 0); }
  void PrintAccuracy() const;

 private:
  const char* m_What;
  bool m_Strict;
  int m_Exact = 0;
  int m_Noise = 0;
  int m_Wrong = 0;
};

void VerifyVideo(const ReaderModule& module, const std::string& path, const VerifyOptions& options,
                 const std::vector<std::string>& expected, std::mt19937_64& random, VerifyTally& tally);
void VerifyAudio(const ReaderModule& module, const std::string& path, const VerifyOptions& options,
                 std::mt19937_64& random, VerifyTally& tally);
