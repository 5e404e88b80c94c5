// The two halves of verify, the report they write to and the tally each
// keeps. Video checks are exact or wrong; audio checks may also be in time
// within decoder noise.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Commands.h"
#include "OutputFile.h"
#include "ReaderModule.h"

// Where verify's lines go: printed as they come, or, with --json, gathered
// into one document printed at the end. Values go to the document's top
// level when `section` is empty, else into the object of that name.
class VerifyReport {
 public:
  explicit VerifyReport(bool json);
  ~VerifyReport();
  VerifyReport(const VerifyReport&) = delete;
  VerifyReport& operator=(const VerifyReport&) = delete;

  bool IsJson() const { return m_Json; }
  // A line of the text report, on a line the progress bar has left.
  void Line(const std::string& text) const;

  void SetNumber(const std::string& section, const std::string& key, uint64_t value);
  void SetText(const std::string& section, const std::string& key, const std::string& value);
  void SetList(const std::string& section, const std::string& key, const std::vector<unsigned int>& values);
  // The section is null: the file has no such half.
  void SetNone(const std::string& section);
  void AddFinding(const std::string& check, const std::string& verdict, const std::string& message);
  // The document, findings last, as printed.
  std::string Json() const;

 private:
  struct Document;
  bool m_Json;
  std::unique_ptr<Document> m_Document;
};

class VerifyTally {
 public:
  // `what` is "frame" or "audio", the half the tally counts.
  VerifyTally(const char* what, bool strict, VerifyReport& report) : m_What(what), m_Strict(strict), m_Report(report) {}
  void Exact() { ++m_Exact; }
  // In --strict runs noise counts as a mismatch.
  void Noise(const std::string& message);
  void Wrong(const std::string& message);

  int Checks() const { return m_Exact + m_Noise + m_Wrong; }
  int ExactCount() const { return m_Exact; }
  int NoiseCount() const { return m_Noise; }
  int Failures() const { return m_Wrong + (m_Strict ? m_Noise : 0); }
  // The findings not printed, then the accuracy line.
  void PrintAccuracy() const;
  // The counts into the report's `section`, under "checks".
  void WriteCounts(const std::string& section) const;

 private:
  void Finding(const char* verdict, int& printed, const std::string& message);

  const char* m_What;
  bool m_Strict;
  VerifyReport& m_Report;
  int m_Exact = 0;
  int m_Noise = 0;
  int m_Wrong = 0;
  int m_PrintedNoise = 0;
  int m_PrintedWrong = 0;
};

// `hashes` receives the frame checksums decoded in order, when asked for.
void VerifyVideo(const ReaderModule& module, const std::string& path, const VerifyOptions& options,
                 const std::vector<std::string>& expected, OutputFile* hashes, std::mt19937_64& random,
                 VerifyTally& tally, VerifyReport& report);
void VerifyAudio(const ReaderModule& module, const std::string& path, const VerifyOptions& options,
                 std::mt19937_64& random, VerifyTally& tally, VerifyReport& report);
