// Shared by the picture commands: choosing the colour format for PNG output
// and the file name of each frame.
#pragma once

#include <cstdint>
#include <string>

#include "QXAPI/IReader.h"

// The named format, checked against what PNG can carry; with no name the
// first PNG-able format the reader offers. Throws usage or media errors.
EColorFormats ChoosePngFormat(const IReader& reader, const std::string& path, const std::string& name);

// An output pattern with at most one frame-number field: "%d" or "%0Nd"
// (N from 1 to 9); "%%" is a literal percent sign. Nothing else is
// interpreted, so a pattern can never act as a printf format.
class OutputPattern {
 public:
  // Throws a usage error for any other use of '%' or a second field.
  explicit OutputPattern(const std::string& pattern);
  bool HasField() const { return m_HasField; }
  std::string Expand(int64_t frame) const;

 private:
  std::string m_Before;
  std::string m_After;
  int m_Width = 0;
  bool m_HasField = false;
};
