#include "ProgressBar.h"

#include <unistd.h>

#include <cstdio>

namespace {

// The tool draws one bar at a time; this is the one on the terminal, if any.
bool g_LineDrawn = false;

}  // namespace

ProgressBar::ProgressBar(const std::string& label, unsigned int totalItems)
    : IKVProgressReporter(totalItems > 0 ? totalItems : 1, 0.01), m_Label(label), m_Enabled(isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { Finish(); }

bool ProgressBar::progressChanged(double fraction) {
  if (!m_Enabled) return true;
  constexpr int kWidth = 40;
  const int filled = static_cast<int>(fraction * kWidth + 0.5);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kWidth, '.');
  std::fflush(stdout);
  std::fprintf(stderr, "\r%s [%s] %3d%%", m_Label.c_str(), bar.c_str(), static_cast<int>(fraction * 100.0 + 0.5));
  std::fflush(stderr);
  g_LineDrawn = true;
  return true;
}

void ProgressBar::Finish() { ClearProgressLine(); }

void ClearProgressLine() {
  if (!g_LineDrawn) return;
  // Carriage return, then erase to the end of the line.
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  g_LineDrawn = false;
}
