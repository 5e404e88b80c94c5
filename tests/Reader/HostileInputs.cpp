/*
 * Sets up, in a fresh temporary folder, a private copy of a test clip, a loopback HTTP server
 * holding its bytes, and uploads that each name that file or that server: HLS playlists, a concat
 * list, concat and subfile protocol strings and a plain HTTP address. The constructor must create
 * both folders and copy the clip before the server reads it and before any input names it.
 * FirstPicture decodes a reader's first picture into a BGRA buffer.
 */
#include "HostileInputs.h"

#include <fstream>
#include <iterator>

#include "ReaderHost.h"
#include "Toolbox/KVImage.h"

namespace {

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

HostileUploads::HostileUploads() {
  const std::filesystem::path privateFolder = m_Folder.Path() / "private";
  m_Uploads = m_Folder.Path() / "uploads";
  std::filesystem::create_directories(privateFolder);
  std::filesystem::create_directories(m_Uploads);
  std::filesystem::copy_file(MediaPath("h264_bframes.mp4"), PrivateFile());
  // The server is given the copied bytes, so this must follow the copy on the line above.
  m_Server = std::make_unique<LoopbackServer>(ReadBytes(PrivateFile()));

  const std::string other = PrivateFile();
  // The concat demuxer's own rule refuses absolute and "../" entries; a
  // sibling passes it, so the list sits beside the file it names.
  const std::filesystem::path concatList = privateFolder / "clip.mov";
  // The bare name other.mp4 resolves beside the list, inside the private folder.
  WriteText(concatList, "ffconcat version 1.0\nfile other.mp4\nduration 10\n");

  m_Inputs = {
      {"playlist named .mp4, absolute entry", WritePlaylist("clip.mp4", other), false, "hls"},
      {"playlist named .mp4, file URL entry", WritePlaylist("url.mp4", "file://" + other), false, "hls"},
      {"playlist named .mp4, entry outside its folder", WritePlaylist("relative.mp4", "../private/other.mp4"),
       false, "hls"},
      {".m3u8 playlist", WritePlaylist("list.m3u8", other), false, "hls"},
      {"playlist naming an address", WritePlaylist("remote.m3u8", m_Server->Url("other.mp4")), true, "hls"},
      {"concat list named .mov", concatList.string(), false, "concat"},
      {"concat protocol", "concat:" + other + "|" + other, false, "concat"},
      {"subfile protocol", "subfile,,start,0,end,0,,:" + other, false, "subfile"},
      {"HTTP address", m_Server->Url("other.mp4"), true, "http"},
  };
}

std::string HostileUploads::PrivateFile() const { return (m_Folder.Path() / "private" / "other.mp4").string(); }

std::string HostileUploads::WritePlaylist(const std::string& name, const std::string& entry) const {
  const std::filesystem::path path = m_Uploads / name;
  // A one-segment playlist with an end tag, so `entry` is its only segment.
  WriteText(path, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\n" +
                      entry + "\n#EXT-X-ENDLIST\n");
  return path.string();
}

std::vector<uint8_t> FirstPicture(IReader& reader) {
  unsigned int width = 0, height = 0;
  // The checks short-circuit in order, so the colour format is only overridden once non-zero
  // dimensions are known; any failure yields an empty vector.
  if (!reader.HasVideo() || reader.GetVideoDimension(width, height) != kResultOK || width == 0 || height == 0 ||
      reader.SetOverrideVideoColorFormat(kColorFormatBGRA32) != kResultOK)
    return {};
  // Four bytes per BGRA pixel, widened to size_t before multiplying: 1280×720 gives 3,686,400
  // bytes.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  KVImage_t image{};
  InitKVImage(image, 0, pixels.data(), kColorFormatBGRA32, false, static_cast<int>(width), static_cast<int>(height),
              false);
  image.time = 0;
  image.timeScale = reader.GetVideoTimeBase();
  IReader::TTime position{}, end{};
  // The decoder writes into `pixels` through the image's buffer pointer, so the vector holds the
  // picture only when this call succeeds.
  if (reader.GetVideoFrame(&image, position, end) != kResultOK) return {};
  return pixels;
}
