// The memory one reader may hold, checked from what the file's headers claim
// before anything is decoded or indexed: the pictures its video decoders can
// hold (size, bytes per sample, the reference pictures the stream declares,
// decoder threads, the reader's own pictures) and the index a container
// builds from its sample tables (IndexClaims.h; claims the file's size
// cannot hold are refused outright). The budget is the `memory=` clause of the host's
// setting (InputAllowance.h). Over it, the open fails with a line on stderr.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace velmora {


int64_t MemoryBudget();

// What the reader knows of a video stream's pictures from its headers.
struct PictureClaim {
  int width = 0;
  int height = 0;
  int bytesPerSample = 1;     // 1 for 8 bits, 2 beyond
  int chromaSamples = 2;      // chroma samples per 4 luma samples x 4: 2 (4:2:0), 4 (4:2:2), 8 (4:4:4), 12 (+alpha)
  int heldPictures = 0;       // reference and reordered pictures the decoder keeps
  bool known = false;         // width and height are known
};

// From the stream's parameters and, for H.264 and HEVC, the sequence
// parameter set in its extradata (or, for a stream without one, the first
// found in `leadingBytes`, the start of the file).
PictureClaim ClaimOf(const AVCodecParameters* parameters, const std::vector<uint8_t>* leadingBytes = nullptr);

// Bytes a decoder of this stream holds with `threads` threads (0: one per
// core), with the reader's own pictures, and with the converted picture when
// `converted`.
int64_t PictureBytes(const PictureClaim& claim, int threads, bool converted);

// The most decoder threads, up to `requested`, within the budget for this
// stream; `requested` as FFmpeg's thread_count (0: one per core, and 0 again
// when all fit). At least 1: a stream over the budget with one thread was
// refused at open.
int ThreadsWithinBudget(const AVCodecParameters* parameters, int requested);

// Before probing: every video stream that will be probed, and the one that
// will be read, within the budget. `readStream` is the stream the reader
// will read (-1: none known). Negative AVERROR with a line on stderr if not.
int CheckProbeBudget(const AVFormatContext* context, int readStream, const std::vector<uint8_t>& leadingBytes);
// After probing, with what the probe learned.
int CheckReadBudget(const AVFormatContext* context, int readStream);



}  // namespace velmora
