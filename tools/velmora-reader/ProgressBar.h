// A progress bar on stderr, fed by the utility library's progress reporter.
// It draws only when stderr is a terminal, so pipes and logs stay clean.
#pragma once

#include <string>

#include "Toolbox/KVFiles.h"

class ProgressBar : public IKVProgressReporter {
 public:
  ProgressBar(const std::string& label, unsigned int totalItems);
  ~ProgressBar() override;
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool progressChanged(double fraction) override;
  // Ends the bar's line so that later messages start on their own line.
  void Finish();

 private:
  std::string m_Label;
  bool m_Enabled;
  bool m_Drawn = false;
};
