// A progress bar on stderr, fed by the utility library's progress reporter.
// It draws only when stderr is a terminal, so pipes and logs stay clean, and
// it is wiped before anything else is printed (see ClearProgressLine).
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
  // Wipes the bar's line; it is drawn again at the next progress.
  void Finish();

 private:
  std::string m_Label;
  bool m_Enabled;
};

// Wipes whatever bar is on the terminal, so that the next message starts on a
// clean line. Call before printing while a bar may be drawn.
void ClearProgressLine();
