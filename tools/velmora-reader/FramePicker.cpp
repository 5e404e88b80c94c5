/*
 * Chooses the PNG colour format from the reader's offer, and splits an output pattern into the
 * text before and after one frame-number field.
 */
#include "FramePicker.h"

#include <algorithm>
#include <vector>

#include "FormatNames.h"
#include "FrameGrabber.h"
#include "RgbPicture.h"
#include "ToolError.h"

EColorFormats ChoosePngFormat(const IReader& reader, const std::string& path, const std::string& name) {
  const std::vector<EColorFormats> offered = OfferedColorFormats(reader);
  std::string offeredNames;
  for (EColorFormats format : offered) offeredNames += (offeredNames.empty() ? "" : ", ") + ColorFormatName(format);
  // With no name, the first PNG-able format in the reader's order wins.
  if (name.empty()) {
    for (EColorFormats format : offered) {
      if (IsPngFormat(format)) return format;
    }
    throw MediaError(path + ": the reader offers no RGB format (offered: " + offeredNames + ")");
  }
  // Three checks in order: an unknown name and a format PNG cannot carry are usage errors, a
  // format not offered is a media error.
  EColorFormats format = kColorFormatInvalid;
  if (!ParseColorFormat(name, format)) {
    throw UsageError("unknown colour format \"" + name + "\"; known: " + AllColorFormatNames());
  }
  if (!IsPngFormat(format)) {
    throw UsageError("PNG output needs one of " + std::string(PngFormatNames()) + ", not " + ColorFormatName(format));
  }
  if (std::find(offered.begin(), offered.end(), format) == offered.end()) {
    throw MediaError(path + ": the reader does not offer " + ColorFormatName(format) + " (offered: " + offeredNames + ")");
  }
  return format;
}

OutputPattern::OutputPattern(const std::string& pattern) {
  // Literal text goes to m_Before until the field is seen, then to m_After.
  std::string* target = &m_Before;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      *target += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      *target += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    int width = 0;
    // Only "0" followed by one digit from 1 to 9 is a width, so "%5d" and "%00d" are refused.
    if (j + 1 < pattern.size() && pattern[j] == '0' && pattern[j + 1] >= '1' && pattern[j + 1] <= '9') {
      width = pattern[j + 1] - '0';
      j += 2;
    }
    if (j >= pattern.size() || pattern[j] != 'd' || m_HasField) {
      throw UsageError("bad output pattern \"" + pattern + "\": use one %d or %0Nd for the frame number (%% for %)");
    }
    m_HasField = true;
    m_Width = width;
    target = &m_After;
    // Points at the 'd'; the loop's ++i then moves to the next character.
    i = j;
  }
}

std::string OutputPattern::Expand(int64_t frame) const {
  if (!m_HasField) return m_Before;
  std::string number = std::to_string(frame);
  // Pads to the width without cutting: with "frame_%03d.png", 7 gives "frame_007.png" and 12345
  // gives "frame_12345.png".
  if (static_cast<int>(number.size()) < m_Width) number.insert(0, static_cast<size_t>(m_Width) - number.size(), '0');
  return m_Before + number + m_After;
}
