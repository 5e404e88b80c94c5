// Helpers for the video stream tests: the ffmpeg program's oracle files, and a
// host image record whose planes carry guard zones so that a write past any
// plane shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QXAPI/VelmoraTypes.h"

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

namespace videotest {

inline std::string MediaPath(const std::string& name) { return std::string(VELMORA_TEST_MEDIA_DIR) + "/" + name; }

inline std::string BaseName(const std::string& clip) { return clip.substr(0, clip.rfind('.')); }

// Every decoded frame of a clip in presentation order: its time in the
// stream's time base and the MD5 of its picture.
struct FrameOracle {
  std::vector<int64_t> pts;
  std::vector<std::string> md5;
};

inline FrameOracle LoadOracle(const std::string& clip) {
  FrameOracle oracle;
  std::ifstream times(MediaPath(BaseName(clip) + ".pts"));
  for (std::string line; std::getline(times, line);)
    if (!line.empty()) oracle.pts.push_back(std::stoll(line));
  std::ifstream sums(MediaPath(BaseName(clip) + ".framemd5"));
  for (std::string line; std::getline(sums, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    std::string md5 = line.substr(comma + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    oracle.md5.push_back(md5);
  }
  return oracle;
}

inline std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(MediaPath(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host record laid out like the ffmpeg program's raw video for `format`
// (tight rows, chroma planes of 4:2:0 and 4:2:2 at half width), each plane in
// its own buffer followed by a guard zone. `hostChromaRows` gives 4:2:0 chroma
// planes the host's h/2 rows instead of FFmpeg's (h+1)/2.
class HostPicture {
 public:
  static constexpr uint8_t kGuard = 0xA5;
  static constexpr size_t kGuardBytes = 256;

  HostPicture(AVPixelFormat format, int width, int height, bool hostChromaRows = false) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const bool planar = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) != 0;
    const int bytesPerSample = desc->comp[0].depth > 8 ? 2 : 1;
    m_Image = KVImage_t{};
    if (!planar) {
      AddPlane(0, static_cast<uint32_t>(av_get_bits_per_pixel(desc) / 8 * width), height);
    } else {
      const int chromaWidth = -((-width) >> desc->log2_chroma_w);
      const int chromaRows = hostChromaRows ? height >> desc->log2_chroma_h : -((-height) >> desc->log2_chroma_h);
      AddPlane(0, static_cast<uint32_t>(width * bytesPerSample), height);
      AddPlane(1, static_cast<uint32_t>(chromaWidth * bytesPerSample), chromaRows);
      AddPlane(2, static_cast<uint32_t>(chromaWidth * bytesPerSample), chromaRows);
    }
  }

  KVImage_t* Record(int64_t time, int64_t timeScale = 1) {
    m_Image.time = time;
    m_Image.timeScale = timeScale;
    return &m_Image;
  }

  // Planes from 0 up, as a rawvideo frame of this format holds them.
  std::string Md5(int planeCount = 4) const {
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    for (size_t p = 0; p < m_Planes.size() && static_cast<int>(p) < planeCount; ++p)
      av_md5_update(md5, m_Planes[p].data(), m_PlaneSizes[p]);
    uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    char text[33];
    for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
  }

  bool GuardsIntact() const {
    for (size_t p = 0; p < m_Planes.size(); ++p)
      for (size_t i = m_PlaneSizes[p]; i < m_Planes[p].size(); ++i)
        if (m_Planes[p][i] != kGuard) return false;
    return true;
  }

  const std::vector<uint8_t>& Plane(int p) const { return m_Planes[p]; }
  size_t PlaneSize(int p) const { return m_PlaneSizes[p]; }
  KVImage_t& Image() { return m_Image; }

  // Fills every plane (not the guards) with `value`, to see what a delivery wrote.
  void Fill(uint8_t value) {
    for (size_t p = 0; p < m_Planes.size(); ++p) std::fill(m_Planes[p].begin(), m_Planes[p].begin() + m_PlaneSizes[p], value);
  }

 private:
  void AddPlane(int index, uint32_t rowBytes, int rows) {
    m_PlaneSizes.push_back(static_cast<size_t>(rowBytes) * rows);
    m_Planes.emplace_back(m_PlaneSizes.back() + kGuardBytes, kGuard);
    m_Image.planes[index] = m_Planes.back().data();
    // Plane 2 takes its stride from plane 1 in the host's layout.
    if (index != 2) m_Image.rowBytes[index] = rowBytes;
  }

  KVImage_t m_Image{};
  std::vector<std::vector<uint8_t>> m_Planes;
  std::vector<size_t> m_PlaneSizes;
};

}  // namespace videotest
