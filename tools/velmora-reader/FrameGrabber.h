// Pulls pictures from the reader into a host image record in one colour
// format: chooses the format, lays out the planes with the utility library
// and checks after every frame that the reader kept inside the buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QXAPI/IReader.h"

class FrameGrabber {
 public:
  // Throws a media error naming the reader's status when the format is refused.
  FrameGrabber(IReader& reader, const std::string& path, EColorFormats format);

  EColorFormats Format() const { return m_Format; }
  int Width() const { return m_Width; }
  int Height() const { return m_Height; }
  int RowBytes() const { return m_RowBytes; }

  // The reader's status; on kResultOK the picture is in Bytes().
  QXResult Grab(int64_t ticks);
  // Every plane of the picture, back to back, as the record lays them out.
  const uint8_t* Bytes() const { return m_Buffer.data(); }
  size_t Size() const { return m_PictureSize; }

 private:
  IReader& m_Reader;
  std::string m_Path;
  EColorFormats m_Format;
  int m_Width = 0;
  int m_Height = 0;
  int m_RowBytes = 0;
  size_t m_PictureSize = 0;
  std::vector<uint8_t> m_Buffer;  // picture followed by a guard zone
  KVImage_t m_Image{};
};

// The colour formats the reader offers for the open file, in its order.
std::vector<EColorFormats> OfferedColorFormats(const IReader& reader);
