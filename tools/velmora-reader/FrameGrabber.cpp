/*
 * Sets the reader's colour format and lays out one host image record over a guarded buffer, then
 * fills it frame by frame. The constructor fixes format, size and stride once; each Grab only sets
 * the time and calls the reader, checking the guard afterwards.
 */
#include "FrameGrabber.h"

#include <algorithm>

#include "FormatNames.h"
#include "StatusText.h"
#include "ToolError.h"
#include "Toolbox/KVImage.h"

namespace {

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xA5;

}  // namespace

std::vector<EColorFormats> OfferedColorFormats(const IReader& reader) {
  std::vector<EColorFormats> formats;
  // Index-based listing, kept in the reader's order.
  const unsigned long count = reader.GetSupportedColorFormats();
  for (unsigned long index = 0; index < count; ++index) formats.push_back(reader.GetSupportedColorFormat(index));
  return formats;
}

FrameGrabber::FrameGrabber(IReader& reader, const std::string& path, EColorFormats format)
    : m_Reader(reader), m_Path(path), m_Format(format) {
  const QXResult status = reader.SetOverrideVideoColorFormat(format);
  if (status != kResultOK) {
    throw MediaError(path + ": colour format " + ColorFormatName(format) + ": " + StatusText(status));
  }
  // Asked only after the override was accepted; a zero size or stride stops the constructor.
  unsigned int width = 0, height = 0;
  reader.GetVideoDimension(width, height);
  m_Width = static_cast<int>(width);
  m_Height = static_cast<int>(height);
  m_RowBytes = reader.GetVideoRowBytes();
  if (m_Width <= 0 || m_Height <= 0 || m_RowBytes <= 0) {
    throw MediaError(path + ": the reader reports no picture size");
  }
  m_PictureSize = CalcFrameSize(format, width, height, static_cast<unsigned>(m_RowBytes), false);
  // The kGuardBytes after the picture hold a known fill byte that Grab checks after each frame.
  m_Buffer.assign(m_PictureSize + kGuardBytes, kGuardByte);
  InitKVImage(m_Image, 0, m_Buffer.data(), format, false, m_RowBytes, m_Width, m_Height, false);
  // Alpha-first pictures arrive in the fourth plane; point it at the same bytes.
  if (format == kColorFormatARGB32) {
    m_Image.planes[3] = m_Image.planes[0];
    m_Image.rowBytes[3] = m_Image.rowBytes[0];
  }
}

QXResult FrameGrabber::Grab(int64_t ticks) {
  // The time is in ticks of the reader's video time base, which is set beside it.
  m_Image.time = ticks;
  m_Image.timeScale = m_Reader.GetVideoTimeBase();
  IReader::TTime position{0, 1}, end{0, 1};
  const QXResult status = m_Reader.GetVideoFrame(&m_Image, position, end);
  // Runs whatever the status, so an overrun during a failed read is still caught; it throws
  // instead of returning the status.
  const bool guardIntact = std::all_of(m_Buffer.begin() + static_cast<std::ptrdiff_t>(m_PictureSize), m_Buffer.end(),
                                       [](uint8_t byte) { return byte == kGuardByte; });
  if (!guardIntact) throw MediaError(m_Path + ": the reader wrote past the end of the picture buffer");
  return status;
}
