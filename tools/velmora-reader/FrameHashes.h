// Per-frame checksums (MD5 in hexadecimal) and their file form, which is the
// ffmpeg program's framemd5 form: "stream, dts, pts, duration, size, md5"
// lines, '#' comments. So `ffmpeg -i F -map 0:v:0 -pix_fmt yuv420p -f framemd5`
// can serve as an expectation for pictures delivered in YUV420P.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string Md5Hex(const uint8_t* bytes, size_t size);

// The checksums of stream 0, in file order. Throws a usage error for a file
// that cannot be read or holds a line of another form.
std::vector<std::string> ReadFrameHashes(const std::string& path);
// One line per frame; the frame number stands in for the time stamps.
std::string FormatFrameHashes(const std::vector<std::string>& hashes, size_t pictureSize, const std::string& formatName);
