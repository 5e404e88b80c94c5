// Open, close and the choice of output pixel format.
#include "video/VideoStream.h"

#include <cstring>

#include "budgets/DecoderThreads.h"
#include "Toolbox/KVFrameRate.h"
#include "base/VelmoraFFmpegUtils.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

constexpr double kFallbackFrameRate = 25.0;
constexpr double kHighestPlausibleFrameRate = 500.0;
constexpr double kLowestPlausibleEssenceRate = 1.0;
// A container rate this many times off the codec's own is no choice of
// anyone's (a time-lapse or slow motion differs by tens at most), but a
// broken header: one flipped byte in an edit rate makes a 4 s clip last
// 39 million seconds.
constexpr double kAbsurdRateFactor = 1000.0;
constexpr int64_t kForwardWindowSeconds = 5;
// How close a rate must lie to a rate of the standard table to be stated as
// it: 30000/1001 is 29.97002997, the table's 29.97.
constexpr double kStandardRateHair = 0.001;

// Within a hundredth of a frame per second of a rate in the standard table.
bool IsStandardRate(AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) return false;
  return KVFindClosestStdFrameRate(static_cast<double>(rate.num) / rate.den, 0.01, nullptr) > 0.0;
}

}  // namespace

VideoStream::VideoStream() { Close(); }

VideoStream::~VideoStream() { Close(); }

// The stream's start time in time-base units, taken as ticks: the two are the
// same where the time base's numerator is 1 (every container but AVI and a few
// raw formats), and SetStartTime stores the common start the same way, so the
// host's times and the stream's agree. Kept as it is on purpose.
int64_t VideoStream::StreamStart() const {
  const int64_t start = m_Facts.startUnits;
  return start == AV_NOPTS_VALUE ? 0 : start;
}

int64_t VideoStream::TimeBaseNum() const { return m_Facts.clock.timeBase.num; }

uint64_t VideoStream::DemuxerSeeks() const { return m_Demuxer ? m_Demuxer->SeekCount() : 0; }

uint64_t VideoStream::BytesRead() const {
  return m_Demuxer && m_Demuxer->Source() ? m_Demuxer->Source()->BytesRead() : 0;
}

bool VideoStream::Open(std::string path, int streamIndex, const velmora::StreamFacts& facts) {
  if (!m_Facts.path.empty() && path == m_Facts.path) return true;
  Close();
  if (streamIndex < 0) return false;
  return Open(velmora::Demuxer::Open(path), path, streamIndex, facts);
}

bool VideoStream::Open(std::unique_ptr<velmora::Demuxer> demuxer, std::string path, int streamIndex,
                       const velmora::StreamFacts& facts) {
  Close();
  m_Cursor.nextTime = 0;
  m_Demuxer = std::move(demuxer);
  if (!m_Demuxer || !BindStreamAndDecoder(streamIndex, facts)) {
    Close();
    return false;
  }

  m_Facts.path = path;
  m_Width = m_CodecContext->width;
  m_Height = m_CodecContext->height;
  m_Facts.timeScale = m_Facts.clock.TicksPerSecond();
  m_Facts.forwardWindow = kForwardWindowSeconds * m_Facts.timeScale;

  m_DecodedFrame.reset(av_frame_alloc());
  m_ReceivedFrame.reset(av_frame_alloc());
  m_PeekedFrame.reset(av_frame_alloc());
  if (!m_DecodedFrame || !m_ReceivedFrame || !m_PeekedFrame) {
    Close();
    return false;
  }
  m_DecodedFrame->pts = 0;
  m_DecodedFrame->pkt_dts = 0;

  BuildSupportedFormats();
  if (m_SupportedFormats.GetCount() == 0 || SetOverrideVideoColorFormat(m_SupportedFormats[0]) != kResultOK) {
    Close();
    return false;
  }

  GetStreamDuration(m_Demuxer->Context(), m_Stream->time_base, m_Facts.durationUnits, m_Duration);
  MeasureFrameRateAndDuration(ContainerFrameRate());
  m_Facts.nominalFrameDuration = m_Cursor.frameDuration;
  if (m_Duration.value == 0) {
    Close();
    return false;
  }

  m_Facts.countsPictures = !facts.hasTimestamps;
  m_Facts.timedByDecodeOrder = std::strcmp(m_Demuxer->Context()->iformat->name, "avi") == 0 &&
                               m_Stream->codecpar->codec_id == AV_CODEC_ID_MPEG4;
  m_Decoding.nextCountedPts = StreamStart();
  m_Facts.keyPositions = m_Facts.countsPictures ? facts.keyPositions : std::vector<velmora::KeyPosition>{};
  // MPEG-1/2 pictures tell their place themselves, also where some shown
  // before them are missing.
  if (m_Facts.countsPictures) m_MpegStamps.StampFromHeaders(StreamStart(), m_Facts.clock.UnitsOfTicks(m_Cursor.frameDuration));
  m_PacketReader.Attach(m_Demuxer.get(), m_Facts.streamIndex);
  if (m_Facts.timedByDecodeOrder && m_PacketReader.LookAhead() != nullptr) {
    m_Facts.firstPacket.reset(av_packet_clone(m_PacketReader.LookAhead()));
  }
  const int64_t firstDts = m_PacketReader.CurrentDts();
  m_Facts.firstPacketTime = firstDts != AV_NOPTS_VALUE ? m_Facts.clock.TicksOfUnits(firstDts) : StreamStart();
  // The first picture is decoded now so that a request for time 0 is served at once.
  DecodeUntil(kNextPicture);
  AdoptEssenceFrameRate();
  const int64_t start = StreamStart();
  m_Facts.firstFrameTime = m_Cursor.currentTime > start ? m_Cursor.currentTime : start;
  m_Cursor.currentTime = start;
  return true;
}

bool VideoStream::BindStreamAndDecoder(int streamIndex, const velmora::StreamFacts& facts) {
  AVStream* stream = m_Demuxer->Stream(streamIndex);
  if (stream == nullptr || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return false;

  m_Stream = stream;
  m_Facts.streamIndex = streamIndex;
  m_HasVideo = true;
  // The video's demuxer reads no other stream's essence.
  m_Demuxer->ReadOnly({streamIndex});
  // What the survey measured, where the demuxer states nothing better.
  m_Facts.startUnits = facts.start != AV_NOPTS_VALUE ? facts.start : stream->start_time;
  m_Facts.durationUnits = facts.duration != AV_NOPTS_VALUE ? facts.duration : stream->duration;
  if (m_Stream->time_base.num <= 0 || m_Stream->time_base.den <= 0) return false;
  m_Facts.clock.timeBase = m_Stream->time_base;
  m_SkipPlan.Configure(stream->codecpar, TimeBaseNum());
  m_MpegStamps.Configure(stream->codecpar);
  m_PacketReader.SetMender(&m_MpegStamps);
  m_PacketReader.DropSamplesCutByTheEnd(true);
  m_PacketReader.DropCutPacketAt(facts.cutPictureTime);

  // Frame threads hold back as many pictures as there are threads, which
  // avcodec_flush_buffers drops on a seek; the picture order is unchanged.
  velmora::DecoderThreadPlan::Grant grant =
      m_ThreadPlan.GrantFor(stream->codecpar, m_ThreadPlan.AtOpen(stream, velmora::DecoderThreadCount()));
  m_CodecContext = OpenVideoDecoder(grant);
  if (!m_CodecContext) return false;
  m_ThreadPlan.SetCurrent(grant.threading);
  m_ThreadLease = std::move(grant.lease);

  const AVRational aspect = m_CodecContext->sample_aspect_ratio;
  m_PixelAspectRatio = aspect.num == 0 || aspect.den == 0 ? 1.0 : static_cast<double>(aspect.num) / aspect.den;
  return true;
}

AVRational VideoStream::ContainerFrameRate() const {
  AVRational rate = m_Stream->avg_frame_rate;
  if (rate.num == 0 || rate.den == 0) rate = m_Stream->r_frame_rate;
  // Gaps, dropped frames and variable timing pull the average away from any
  // standard rate while the stream's base rate still names one: the base
  // rate is then the one the pictures were made at.
  const AVRational base = m_Stream->r_frame_rate;
  if (base.num > 0 && base.den > 0 && !IsStandardRate(rate) && IsStandardRate(base)) rate = base;
  return rate;
}

void VideoStream::MeasureFrameRateAndDuration(AVRational rate) {
  if (rate.num == 0 || rate.den == 0) {
    m_FrameRate = kFallbackFrameRate;
  } else {
    m_FrameRate = static_cast<double>(rate.num) / rate.den;
    if (m_FrameRate > kHighestPlausibleFrameRate) m_FrameRate = kFallbackFrameRate;
  }
  // The stream's own rate: a host asks for frame n at n / rate seconds. Only
  // a rate within a hair of the standard table's decimal (30000/1001 for
  // 29.97) is stated as that.
  const double standard = KVFindClosestStdFrameRate(m_FrameRate, kStandardRateHair, nullptr);
  if (standard > 0.0) m_FrameRate = standard;

  const double num = m_Facts.clock.timeBase.num;
  const double den = m_Facts.clock.timeBase.den;
  m_Cursor.frameDuration = static_cast<int64_t>((den / num) / m_FrameRate);
  // A time base as coarse as the frame rate: one frame is one unit, which is num ticks.
  if (m_Cursor.frameDuration == 1) m_Cursor.frameDuration = m_Facts.clock.timeBase.num;
}

bool VideoStream::AdoptEssenceFrameRate() {
  // Known once the decoder has read the stream's headers.
  const AVRational essence = m_CodecContext->framerate;
  if (essence.num <= 0 || essence.den <= 0) return false;
  const double essenceRate = av_q2d(essence);
  if (essenceRate < kLowestPlausibleEssenceRate || essenceRate > kHighestPlausibleFrameRate) return false;
  const AVRational container = ContainerFrameRate();
  if (container.num <= 0 || container.den <= 0) return false;
  const double factor = av_q2d(container) / essenceRate;
  if (factor > 1.0 / kAbsurdRateFactor && factor < kAbsurdRateFactor) return false;

  // The container's units keep counting frames as they did: each frame spans
  // as many units as before, now at the codec's rate. The demuxer goes on
  // reading and seeking in its own units.
  const int64_t unitsPerFrame = velmora::NominalFrameUnits(m_Stream);
  if (unitsPerFrame <= 0 || unitsPerFrame > INT_MAX / essence.num) return false;
  AVRational unit{};
  av_reduce(&unit.num, &unit.den, essence.den, essence.num * unitsPerFrame, INT_MAX);
  const int64_t firstPacketUnits = m_Facts.clock.UnitsOfTicks(m_Facts.firstPacketTime);
  m_Facts.clock.timeBase = unit;
  m_Facts.firstPacketTime = m_Facts.clock.TicksOfUnits(firstPacketUnits);
  m_Facts.timeScale = m_Facts.clock.TicksPerSecond();
  m_Facts.forwardWindow = kForwardWindowSeconds * m_Facts.timeScale;
  if (m_Facts.durationUnits != AV_NOPTS_VALUE) {
    m_Duration = IReader::TTime{m_Facts.clock.TicksOfUnits(m_Facts.durationUnits), m_Facts.timeScale};
  }
  MeasureFrameRateAndDuration(essence);
  m_Facts.nominalFrameDuration = m_Cursor.frameDuration;
  m_Facts.essenceFrameRate = essence;
  m_SkipPlan.Configure(m_Stream->codecpar, TimeBaseNum());
  // The picture decoded at open in the new ticks; the key pictures seen are
  // learnt again.
  m_History.keyPictureTimes.clear();
  if (m_DecodedFrame->data[0] != nullptr) UpdateCurrentFrame();
  return true;
}

void VideoStream::BuildSupportedFormats() {
  m_SupportedFormats.SetSize(0);
  const AVPixFmtDescriptor* native = av_pix_fmt_desc_get(m_CodecContext->pix_fmt);
  const bool deep = native != nullptr && native->comp[0].depth > 8;
  const AVPixelFormat candidates[] = {deep ? AV_PIX_FMT_BGRA64LE : AV_PIX_FMT_BGRA,
                                      AV_PIX_FMT_YUV420P,
                                      AV_PIX_FMT_RGB24,
                                      AV_PIX_FMT_BGR24,
                                      AV_PIX_FMT_ARGB,
                                      AV_PIX_FMT_YUV444P10LE,
                                      AV_PIX_FMT_UYVY422};
  for (const AVPixelFormat candidate : candidates) {
    if (CheckColorConvertSupport(candidate)) m_SupportedFormats.Append(candidate, nullptr);
  }
  // A deeper source is offered in 8-bit BGRA too, after the formats above so
  // that none of their places in the list moves: a host that wants 8 bits
  // gets them converted, not 16-bit pixels in a record it laid out for 8.
  if (deep && CheckColorConvertSupport(AV_PIX_FMT_BGRA)) m_SupportedFormats.Append(AV_PIX_FMT_BGRA, nullptr);
}

bool VideoStream::CheckColorConvertSupport(AVPixelFormat format) {
  if (!m_CodecContext) return false;
  if (format == m_CodecContext->pix_fmt) return true;
  // A stream whose probe saw no picture has no native format or size yet;
  // libswscale aborts the process on an unknown source format.
  if (m_CodecContext->pix_fmt == AV_PIX_FMT_NONE || m_CodecContext->width <= 0 || m_CodecContext->height <= 0 ||
      !sws_isSupportedInput(m_CodecContext->pix_fmt) || !sws_isSupportedOutput(format))
    return false;
  SwsContext* probe = sws_getCachedContext(nullptr, m_CodecContext->width, m_CodecContext->height,
                                           m_CodecContext->pix_fmt, m_CodecContext->width,
                                           m_CodecContext->height, format, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (probe == nullptr) return false;
  sws_freeContext(probe);
  return true;
}

void VideoStream::ReleaseConvertedFrame() {
  if (m_ConvertedFrame) kv_avpicture_free(m_ConvertedFrame.get());
  m_ConvertedFrame.reset();
}

bool VideoStream::EnsureConvertedFrame() {
  if (m_ConvertedFrame && m_ConvertedFrame->data[0] != nullptr && m_ConvertedFrame->format == m_OutputFormat) return true;
  ReleaseConvertedFrame();
  m_ConvertedFrame.reset(av_frame_alloc());
  if (!m_ConvertedFrame || kv_avpicture_alloc(m_ConvertedFrame.get(), m_OutputFormat, m_Width, m_Height) < 0) {
    ReleaseConvertedFrame();
    return false;
  }
  m_ConvertedFrame->format = m_OutputFormat;
  m_ConvertedFrame->width = m_Width;
  m_ConvertedFrame->height = m_Height;
  return true;
}

QXResult VideoStream::SetOverrideVideoColorFormat(AVPixelFormat format) {
  bool offered = false;
  for (int i = 0; i < m_SupportedFormats.GetCount(); ++i) offered = offered || m_SupportedFormats[i] == format;
  if (!offered) return kResultFormatNotSupported;
  // Asleep: the conversion to the format chosen is made when pictures come again.
  if (m_Hibernated) {
    m_OutputFormat = format;
    return kResultOK;
  }
  if (!m_CodecContext) return kResultFormatNotSupported;

  // The converted picture itself is made only where a picture needs it.
  if (format != m_OutputFormat) ReleaseConvertedFrame();
  m_OutputFormat = format;
  m_SwsContext.reset();
  m_Conversion.sourceFormat = AV_PIX_FMT_NONE;
  if (m_OutputFormat == m_CodecContext->pix_fmt &&
      m_CodecContext->width == m_Width && m_CodecContext->height == m_Height) {
    return kResultOK;
  }
  return EnsureConversion(m_CodecContext->width, m_CodecContext->height, m_CodecContext->pix_fmt)
             ? kResultOK
             : kResultFormatNotSupported;
}

int VideoStream::GetVideoRowBytes() const {
  if (m_OutputFormat == AV_PIX_FMT_NONE) return 0;
  int lineSizes[4] = {};
  if (av_image_fill_linesizes(lineSizes, m_OutputFormat, m_Width) < 0) return 0;
  return lineSizes[0];
}

void VideoStream::Close() {
  // The packet reader and the decode step refer to the demuxer: they let go
  // first.
  m_PacketReader.Detach();
  m_DecodeStep.Reset();
  m_CodecContext.reset();
  m_ThreadLease.Return();
  m_Hibernated.reset();
  m_Stream = nullptr;
  m_Demuxer.reset();
  ReleaseConvertedFrame();
  m_DecodedFrame.reset();
  m_ReceivedFrame.reset();
  m_PeekedFrame.reset();
  m_SwsContext.reset();

  m_Facts = VideoStreamFacts();
  m_Cursor = VideoCursor();
  m_History = VideoAccessHistory();
  m_Decoding = VideoDecoding();
  m_Conversion = VideoConversionCache();
  m_OutputFormat = AV_PIX_FMT_NONE;
  ForgetAccessHistory();
  m_Width = 0;
  m_Height = 0;
  m_FrameRate = 0.0;
  m_PixelAspectRatio = 1.0;
  m_Duration = IReader::TTime{0, 1};
  m_SupportedFormats.SetSize(0);
  m_HasVideo = false;
}
