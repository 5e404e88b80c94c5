#include "ProgressBar.h"

#include <unistd.h>

#include <cstdio>

ProgressBar::ProgressBar(const std::string& label, unsigned int totalItems)
    : IKVProgressReporter(totalItems > 0 ? totalItems : 1, 0.01), m_Label(label), m_Enabled(isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { Finish(); }

bool ProgressBar::progressChanged(double fraction) {
  if (!m_Enabled) return true;
  constexpr int kWidth = 40;
  const int filled = static_cast<int>(fraction * kWidth + 0.5);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kWidth, '.');
  std::fprintf(stderr, "\r%s [%s] %3d%%", m_Label.c_str(), bar.c_str(), static_cast<int>(fraction * 100.0 + 0.5));
  std::fflush(stderr);
  m_Drawn = true;
  return true;
}

void ProgressBar::Finish() {
  if (m_Drawn) std::fputc('\n', stderr);
  m_Drawn = false;
}
