/*
 * Reads one clip three ways for side-by-side timing: plain libavformat/libavcodec (with libswscale
 * and libswresample), the module's FFmpegReaderNew, and FFMS2. Each video reader opens in its
 * constructor and, only on success, builds a HostPicture sized from the opened stream. DeliverAll
 * then copies or converts every picture into that one record. The audio functions decode every
 * audio track in 1024-frame blocks and return the first track's sample count. Video decoders share
 * SharedThreadCount, and the FFMS side needs an index from FfmsMakeIndex, which initialises the
 * library once before use.
 */
#include "SideBySideSources.h"

#include <chrono>
#include <cmath>

#include "budgets/DecoderThreads.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace bench {

namespace {

// Sample frames per audio block; the plain and FFMS audio buffers are 1024 * 8 * 8 = 65536 bytes.
constexpr int kBlockFrames = 1024;

// Pairs an FFMS_ErrorInfo with a buffer it points into, so each call site declares its own on the
// stack and passes &info.
struct ErrorText {
  char text[512] = {};
  FFMS_ErrorInfo info{0, 0, sizeof(text), text};
};

// Copies decoded pictures into the host layout. BGRA is one packed plane of width * 4 bytes per
// row. Otherwise it copies three 4:2:0 planes with chroma halved each way: 1920x1080 copies luma
// 1920x1080 and chroma 960x540.
void CopyPlanes(const uint8_t* const* source, const int* sourceStrides, HostPicture& host) {
  if (host.output == Output::kBgra) {
    av_image_copy_plane(host.image.planes[0], static_cast<int>(host.image.rowBytes[0]), source[0], sourceStrides[0],
                        host.width * 4, host.height);
    return;
  }
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;
    // Both chroma planes use rowBytes[1], the only chroma stride HostPicture sets.
    const int stride = static_cast<int>(host.image.rowBytes[plane == 0 ? 0 : 1]);
    av_image_copy_plane(host.image.planes[plane], stride, source[plane], sourceStrides[plane], host.width >> shift,
                        host.height >> shift);
  }
}

// Every side decodes with the thread count the module was given, so that the
// ratios hold with threads on as well as off; where the module chooses for
// itself, the peers decode on one thread.
int SharedThreadCount() {
  const int setting = velmora::DecoderThreadCount();
  // A setting of 0 passes through unchanged.
  return setting < 0 ? 1 : setting;
}

// Treats a picture as key if it is flagged key or is I-typed. Newer libavutil carries the flag in
// frame->flags, older ones in key_frame.
bool IsKey(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_MAJOR >= 58 && defined(AV_FRAME_FLAG_KEY)
  return (frame->flags & AV_FRAME_FLAG_KEY) != 0 || frame->pict_type == AV_PICTURE_TYPE_I;
#else
  return frame->key_frame != 0 || frame->pict_type == AV_PICTURE_TYPE_I;
#endif
}

void EnsureFfmsInitialised() {
  // The function-local static runs the lambda once per process, and C++ makes that first run
  // thread-safe; every later call does nothing.
  static const bool initialised = [] {
    FFMS_Init(0, 0);
    FFMS_SetLogLevel(FFMS_LOG_QUIET);
    return true;
  }();
  (void)initialised;
}

}  // namespace

// A leading '/' keeps the name as given. Otherwise "clip.mp4" becomes the media directory plus
// "/clip.mp4".
std::string MediaPath(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  return std::string(VELMORA_BENCH_MEDIA_DIR) + "/" + name;
}

// The steady clock's epoch is unspecified, so only differences between two calls mean anything.
double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Lays out one contiguous buffer with 64 spare bytes. For 640x480 4:2:0 the buffer is 460864
// bytes, U starts at 307200 and V at 384000. Only rowBytes[0] and [1] are set.
HostPicture::HostPicture(int w, int h, Output o) : width(w), height(h), output(o) {
  if (output == Output::kBgra) {
    buffer.resize(static_cast<size_t>(width) * height * 4 + 64);
    image.format = kColorFormatBGRA32;
    image.planes[0] = buffer.data();
    image.rowBytes[0] = static_cast<uint32_t>(width * 4);
  } else {
    buffer.resize(static_cast<size_t>(width) * height * 3 / 2 + 64);
    image.format = kColorFormatYUV420P;
    image.planes[0] = buffer.data();
    image.rowBytes[0] = static_cast<uint32_t>(width);
    image.planes[1] = buffer.data() + static_cast<size_t>(width) * height;
    image.planes[2] = image.planes[1] + static_cast<size_t>(width / 2) * (height / 2);
    image.rowBytes[1] = static_cast<uint32_t>(width / 2);
  }
  image.width = width;
  image.height = height;
}

// --- plain libraries ---

PlainVideo::PlainVideo(const std::string& path, Output output) : m_Output(output) {
  // Every early return leaves m_Codec empty, so IsOpen is false and m_Host is never made.
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return;
  // Ownership is taken only after a successful open; avformat_open_input frees the context itself
  // on failure.
  m_Format.reset(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return;
  m_Index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (m_Index < 0) return;
  const AVStream* stream = raw->streams[m_Index];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  m_Codec.reset(avcodec_alloc_context3(decoder));
  if (!m_Codec || avcodec_parameters_to_context(m_Codec.get(), stream->codecpar) < 0) {
    m_Codec.reset();
    return;
  }
  m_Codec->pkt_timebase = stream->time_base;
  m_Codec->thread_count = SharedThreadCount();
  // Both frame and slice threading are allowed, with the shared thread count.
  m_Codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (avcodec_open2(m_Codec.get(), decoder, nullptr) < 0) {
    m_Codec.reset();
    return;
  }
  // The host record takes the decoder's dimensions as known after avcodec_open2.
  m_Host = std::make_unique<HostPicture>(m_Codec->width, m_Codec->height, output);
}

void PlainVideo::Deliver(const AVFrame* frame) {
  // Native output copies the decoder's planes straight into the host layout.
  if (m_Output == Output::kNative) {
    CopyPlanes(frame->data, frame->linesize, *m_Host);
    return;
  }
  // sws_getCachedContext reuses the released context when the parameters match and otherwise frees
  // it and builds a new one. reset retakes ownership of whichever it returns.
  m_Sws.reset(sws_getCachedContext(m_Sws.release(), frame->width, frame->height,
                                   static_cast<AVPixelFormat>(frame->format), m_Host->width, m_Host->height,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  // Without a scaler, the picture is simply not written.
  if (!m_Sws) return;
  // BGRA is packed, so only the first destination plane and stride are used.
  uint8_t* planes[4] = {m_Host->image.planes[0], nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(m_Host->image.rowBytes[0]), 0, 0, 0};
  sws_scale(m_Sws.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
}

// Sends only the chosen stream's packets and drains after each send. At end of input, a null
// packet flushes the pictures the decoder still holds. m_Decoded is not counted here.
int64_t PlainVideo::DeliverAll() {
  if (!m_Codec) return -1;
  int64_t pictures = 0;
  auto drain = [&]() {
    while (avcodec_receive_frame(m_Codec.get(), m_Frame.get()) == 0) {
      Deliver(m_Frame.get());
      av_frame_unref(m_Frame.get());
      ++pictures;
    }
  };
  while (av_read_frame(m_Format.get(), m_Packet.get()) >= 0) {
    if (m_Packet->stream_index == m_Index) {
      avcodec_send_packet(m_Codec.get(), m_Packet.get());
      drain();
    }
    av_packet_unref(m_Packet.get());
  }
  avcodec_send_packet(m_Codec.get(), nullptr);
  drain();
  return pictures;
}

// Receives first and reads a packet only on EAGAIN, so the decoder's buffered pictures are used
// before more input.
int PlainVideo::DecodeForwardTo(int64_t target, int64_t halfFrame) {
  bool keySeen = false;
  bool draining = false;
  for (;;) {
    const int received = avcodec_receive_frame(m_Codec.get(), m_Frame.get());
    if (received == 0) {
      ++m_Decoded;
      const int64_t pts = m_Frame->best_effort_timestamp;
      const bool key = IsKey(m_Frame.get());
      // The first key picture after the seek is already more than half a frame past the target, so
      // the landing was too late and the caller must seek further back.
      if (!keySeen && key && pts > target + halfFrame) return 0;
      keySeen = keySeen || key;
      // Pictures before the first key are dropped. Take 25 fps in a 1/12800 time base: frame 10 is
      // target 5120 with halfFrame 256, so a key-led picture at 4864 or later is delivered.
      if (keySeen && pts != AV_NOPTS_VALUE && pts >= target - halfFrame) {
        Deliver(m_Frame.get());
        av_frame_unref(m_Frame.get());
        return 1;
      }
      av_frame_unref(m_Frame.get());
      continue;
    }
    // Any error other than EAGAIN, including end of stream after the flush, ends the search with
    // -1.
    if (received != AVERROR(EAGAIN) || draining) return -1;
    const int read = av_read_frame(m_Format.get(), m_Packet.get());
    if (read < 0) {
      // End of input: flush the decoder once and keep receiving the pictures it still holds.
      avcodec_send_packet(m_Codec.get(), nullptr);
      draining = true;
      continue;
    }
    if (m_Packet->stream_index == m_Index) avcodec_send_packet(m_Codec.get(), m_Packet.get());
    av_packet_unref(m_Packet.get());
  }
}

// Converts frame n to stream ticks via the average rate, or r_frame_rate if that is unset. At 25
// fps and 1/12800, frame is 512, second is 12800 and n = 100 targets start + 51200.
bool PlainVideo::DeliverFrame(int64_t n) {
  if (!m_Codec) return false;
  const AVStream* stream = m_Format->streams[m_Index];
  AVRational rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  const int64_t frame = av_rescale_q(1, av_inv_q(rate), stream->time_base);
  const int64_t target = start + av_rescale_q(n, av_inv_q(rate), stream->time_base);
  const int64_t second = av_rescale_q(1, AVRational{1, 1}, stream->time_base);
  // Seeks back by 0, 1, 2, 4, 8 and 16 seconds in turn, six tries. Each try flushes the decoder
  // first so no picture from the previous position leaks in.
  for (int64_t back = 0; back <= 16 * second; back = back == 0 ? second : 2 * back) {
    avcodec_flush_buffers(m_Codec.get());
    if (av_seek_frame(m_Format.get(), m_Index, target - back, AVSEEK_FLAG_BACKWARD) < 0) return false;
    const int reached = DecodeForwardTo(target, frame / 2);
    // Success and hard failure both end the search; only 0 goes on to a larger step back.
    if (reached != 0) return reached > 0;
  }
  return false;
}

// A track that cannot be opened or given a converter makes the whole call return -1.
int64_t PlainAudioDecodeAll(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return -1;
  velmora::FormatContextPtr format(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return -1;

  struct Track {
    int index;
    velmora::CodecContextPtr codec;
    velmora::SwrContextPtr converter;
    int64_t samples = 0;
  };
  std::vector<Track> tracks;
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVStream* stream = raw->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    velmora::CodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) return -1;
    codec->pkt_timebase = stream->time_base;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return -1;
    SwrContext* swr = nullptr;
    // Converts to the packed form of the decoder's own format, keeping layout and rate, so only
    // interleaving changes.
    const AVSampleFormat packed = av_get_packed_sample_fmt(codec->sample_fmt);
    swr_alloc_set_opts2(&swr, &codec->ch_layout, packed, codec->sample_rate, &codec->ch_layout, codec->sample_fmt,
                        codec->sample_rate, 0, nullptr);
    velmora::SwrContextPtr converter(swr);
    if (!converter || swr_init(swr) < 0) return -1;
    tracks.push_back(Track{static_cast<int>(i), std::move(codec), std::move(converter)});
  }
  if (tracks.empty()) return -1;

  std::vector<uint8_t> block(static_cast<size_t>(kBlockFrames) * 8 * 8);
  velmora::PacketPtr packet(av_packet_alloc());
  velmora::FramePtr frame(av_frame_alloc());
  auto take = [&](Track& track) {
    while (avcodec_receive_frame(track.codec.get(), frame.get()) == 0) {
      // Converted a block at a time into the caller's block, as a host asks.
      const uint8_t** in = const_cast<const uint8_t**>(frame->extended_data);
      int remaining = frame->nb_samples;
      bool first = true;
      // The first call hands over the whole frame and takes up to 1024 out. Later calls pass no
      // input and drain what swr kept. A 2048-sample frame yields 1024, then 1024, and ends with
      // remaining at 0.
      while (remaining > 0 || first) {
        uint8_t* out = block.data();
        const int got = swr_convert(track.converter.get(), &out, kBlockFrames, first ? in : nullptr,
                                    first ? frame->nb_samples : 0);
        first = false;
        if (got <= 0) break;
        track.samples += got;
        remaining -= got;
      }
      av_frame_unref(frame.get());
    }
  };
  // Each packet goes to the track with its stream index and is drained at once.
  while (av_read_frame(raw, packet.get()) >= 0) {
    for (Track& track : tracks) {
      if (packet->stream_index != track.index) continue;
      avcodec_send_packet(track.codec.get(), packet.get());
      take(track);
    }
    av_packet_unref(packet.get());
  }
  // A null packet per track flushes each decoder's delayed frames at end of file.
  for (Track& track : tracks) {
    avcodec_send_packet(track.codec.get(), nullptr);
    take(track);
  }
  // Every track is decoded, but only the first audio track's total is returned.
  return tracks.front().samples;
}

// --- the module's reader ---

ModuleVideo::ModuleVideo(const std::string& path, Output output) {
  if (m_Reader.Open(path.c_str(), false, false) != kResultOK || !m_Reader.HasVideo()) return;
  if (m_Reader.SetOverrideVideoColorFormat(output == Output::kBgra ? kColorFormatBGRA32 : kColorFormatYUV420P) !=
      kResultOK)
    return;
  unsigned width = 0;
  unsigned height = 0;
  m_Reader.GetVideoDimension(width, height);
  m_Reader.GetVideoDuration(m_Duration);
  m_Rate = m_Reader.GetVideoFrameRate();
  // Without a positive time scale and rate the frame count cannot be formed, so the reader stays
  // closed.
  if (m_Duration.timeScale <= 0 || m_Rate <= 0) return;
  // Duration in seconds times rate, rounded: 900900 at time scale 90000 and 29.97 fps gives 300
  // frames.
  m_Frames = std::llround(static_cast<double>(m_Duration.value) * m_Rate / m_Duration.timeScale);
  m_Host = std::make_unique<HostPicture>(static_cast<int>(width), static_cast<int>(height), output);
  m_Open = true;
}

int64_t ModuleVideo::TimeOf(int64_t n) const {
  // Frame index to duration ticks, rounded: frame 1 at 29.97 fps in 90000 is 3003.
  return std::llround(static_cast<double>(n) * m_Duration.timeScale / m_Rate);
}

bool ModuleVideo::Deliver(int64_t n) {
  // The requested time travels in the image record itself, and the reader fills the same record.
  m_Host->image.time = TimeOf(n);
  m_Host->image.timeScale = m_Duration.timeScale;
  IReader::TTime position{}, end{};
  return m_Reader.GetVideoFrame(&m_Host->image, position, end) == kResultOK;
}

bool ModuleVideo::SeekTo(int64_t n) { return m_Reader.Seek(IReader::TTime{TimeOf(n), m_Duration.timeScale}, false); }

int64_t ModuleVideo::DeliverAll() {
  if (!m_Open) return -1;
  int64_t delivered = 0;
  // Stops at the first failed delivery, so the count can fall short of m_Frames.
  for (int64_t n = 0; n < m_Frames && Deliver(n); ++n) ++delivered;
  return delivered;
}

bool ModuleAudioOpenAll(FFmpegReaderNew& reader, const std::string& path) {
  if (reader.Open(path.c_str(), false, false) != kResultOK || !reader.HasAudio()) return false;
  std::vector<unsigned> all;
  // Track indices 0 to count - 1, so every audio track is selected.
  for (unsigned i = 0; i < reader.GetNumberAudioTracks(); ++i) all.push_back(i);
  return reader.SelectAudioTracks(all) == kResultOK;
}

int64_t ModuleAudioDeliverAll(FFmpegReaderNew& reader) {
  // 1024 frames times channels times 8 bytes.
  std::vector<uint8_t> block(static_cast<size_t>(kBlockFrames) * reader.GetAudioChannels() * 8);
  int64_t samples = 0;
  for (;;) {
    KVAudio_t audio{};
    // Time counts sample frames, with the sample rate as time scale, so each request asks for the
    // block after those already delivered.
    audio.time = static_cast<uint64_t>(samples);
    audio.timeScale = reader.GetAudioSampleRate();
    audio.numSamples = kBlockFrames;
    audio.bufferSize = static_cast<uint32_t>(block.size());
    audio.buffer = block.data();
    // The reader writes back how many frames it gave; zero or an error ends the loop.
    if (reader.GetAudioData(&audio) != kResultOK || audio.numSamples == 0) break;
    samples += audio.numSamples;
  }
  // Nothing delivered is reported as -1, like the other readers' failures.
  return samples > 0 ? samples : -1;
}

// --- FFMS2 ---

FfmsIndexPtr FfmsMakeIndex(const std::string& path) {
  EnsureFfmsInitialised();
  ErrorText error;
  FFMS_Indexer* indexer = FFMS_CreateIndexer(path.c_str(), &error.info);
  if (indexer == nullptr) return nullptr;
  // Turns on indexing for every audio track so that audio sources can be made from this index.
  FFMS_TrackTypeIndexSettings(indexer, FFMS_TYPE_AUDIO, 1, 0);
  // FFMS_IEH_ABORT makes a decode error end indexing, and the result is then null.
  return FfmsIndexPtr(FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &error.info));
}

FfmsVideo::FfmsVideo(const std::string& path, FFMS_Index* index, Output output) {
  if (index == nullptr) return;
  ErrorText error;
  const int track = FFMS_GetFirstTrackOfType(index, FFMS_TYPE_VIDEO, &error.info);
  if (track < 0) return;
  const int threads = SharedThreadCount();
  m_Source.reset(FFMS_CreateVideoSource(path.c_str(), track, index, threads, FFMS_SEEK_NORMAL, &error.info));
  if (!m_Source) return;
  m_Frames = FFMS_GetVideoProperties(m_Source.get())->NumFrames;
  // Frame 0 is decoded only to learn the encoded size and pixel format. If it fails, the source is
  // dropped and IsOpen is false.
  const FFMS_Frame* first = FFMS_GetFrame(m_Source.get(), 0, &error.info);
  if (first == nullptr) {
    m_Source.reset();
    return;
  }
  const int width = first->EncodedWidth;
  const int height = first->EncodedHeight;
  // The format list ends with -1. Native keeps the encoded format; BGRA converts at the same size
  // with bilinear scaling.
  const int formats[] = {output == Output::kBgra ? static_cast<int>(AV_PIX_FMT_BGRA) : first->EncodedPixelFormat, -1};
  if (FFMS_SetOutputFormatV2(m_Source.get(), formats, width, height, FFMS_RESIZER_BILINEAR, &error.info) != 0) {
    m_Source.reset();
    return;
  }
  m_Host = std::make_unique<HostPicture>(width, height, output);
}

bool FfmsVideo::Deliver(int64_t n) {
  ErrorText error;
  // The frame index is narrowed to int for FFMS_GetFrame.
  const FFMS_Frame* frame = FFMS_GetFrame(m_Source.get(), static_cast<int>(n), &error.info);
  if (frame == nullptr) return false;
  // Copied at once into the host record, before the next FFMS_GetFrame call.
  CopyPlanes(frame->Data, frame->Linesize, *m_Host);
  return true;
}

int64_t FfmsVideo::DeliverAll() {
  if (!m_Source) return -1;
  int64_t delivered = 0;
  for (int64_t n = 0; n < m_Frames && Deliver(n); ++n) ++delivered;
  return delivered;
}

std::vector<int64_t> FfmsVideo::KeyFrames() const {
  std::vector<int64_t> keys;
  if (!m_Source) return keys;
  FFMS_Track* track = FFMS_GetTrackFromVideo(m_Source.get());
  for (int n = 0; n < m_Frames; ++n) {
    // Frame numbers come from the index's per-frame key flag, in frame order.
    if (FFMS_GetFrameInfo(track, n)->KeyFrame) keys.push_back(n);
  }
  return keys;
}

int64_t FfmsAudioDeliverAll(const std::string& path, FFMS_Index* index) {
  if (index == nullptr) return -1;
  ErrorText error;
  std::vector<FfmsAudioPtr> sources;
  // Opens a source for every audio track. Any that fails to open returns -1.
  for (int track = 0; track < FFMS_GetNumTracks(index); ++track) {
    if (FFMS_GetTrackType(FFMS_GetTrackFromIndex(index, track)) != FFMS_TYPE_AUDIO) continue;
    sources.emplace_back(FFMS_CreateAudioSource(path.c_str(), track, index, FFMS_DELAY_NO_SHIFT, &error.info));
    if (!sources.back()) return -1;
  }
  if (sources.empty()) return -1;
  std::vector<uint8_t> block(static_cast<size_t>(kBlockFrames) * 8 * 8);
  int64_t firstSamples = -1;
  // Track by track in blocks, as a host reading the tracks in turn would.
  const int64_t total = FFMS_GetAudioProperties(sources.front().get())->NumSamples;
  // The loop runs to the first track's length. Shorter tracks drop out past their end; samples of
  // longer tracks beyond it are not read.
  for (int64_t start = 0; start < total; start += kBlockFrames) {
    for (FfmsAudioPtr& source : sources) {
      const int64_t length = FFMS_GetAudioProperties(source.get())->NumSamples;
      if (start >= length) continue;
      // The last block is clipped: a 2500-sample track reads 1024, 1024 and then 452.
      const int64_t count = std::min<int64_t>(kBlockFrames, length - start);
      if (FFMS_GetAudio(source.get(), block.data(), start, count, &error.info) != 0) return -1;
    }
    // Ends equal to total, e.g. 2500. An empty first track skips the loop and returns -1.
    firstSamples = std::min<int64_t>(start + kBlockFrames, total);
  }
  return firstSamples;
}

}  // namespace bench
