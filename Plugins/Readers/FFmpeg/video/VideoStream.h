// One video stream of a media file, decoded frame-accurately on top of
// FFmpeg's key-frame seeking and delivered into host image records.
//
// All times kept here are ticks of 1/den second, den being the denominator of
// the stream's time base; absolute times include the stream's start time,
// times exchanged with the host are relative to it.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "budgets/DecoderThreads.h"
#include "base/FFmpegHolders.h"
#include "budgets/IdleReaders.h"
#include "bitstream/MpegVideoStamps.h"
#include "video/PictureSkipPlan.h"
#include "QXAPI/IReader.h"
#include "QXAPI/VelmoraTypes.h"
#include "container/Demuxer.h"
#include "base/StreamClock.h"
#include "container/DecodeStep.h"
#include "container/StreamPacketReader.h"
#include "survey/StreamSurvey.h"
#include "Common/VelmoraArray.h"

// x covers y: y - half <= x < y - half + frameDuration, half = frameDuration / 2
// (truncated): one frame-wide window, so exactly one frame of a regular stream
// covers any time.
bool IsTestTimeWithinTheSameFrame(int64_t a, int64_t b, int64_t frameDuration);
// `test` lies more than half a frame before `reference`.
bool IsTestTimeBackward(int64_t test, int64_t reference, int64_t frameDuration);
bool IsAlphaInFirstChannel(AVPixelFormat format);

// What the stream is, learnt at Open and kept while it sleeps. Times are
// ticks; the start and duration are in time-base units, as the survey or the
// demuxer states them (the start moved to the common start), and where the
// stream states no duration the reader's, in ticks, stands in.
struct VideoStreamFacts {
  std::string path;
  int32_t streamIndex = -1;
  // The stream's time base: its stamps count units, the times here ticks.
  velmora::StreamClock clock;
  int64_t startUnits = AV_NOPTS_VALUE;
  int64_t durationUnits = AV_NOPTS_VALUE;
  int64_t nominalFrameDuration = 0;  // from the frame rate
  AVRational essenceFrameRate{0, 1};
  int64_t firstFrameTime = 0;
  int64_t timeScale = 1;
  int64_t forwardWindow = 0;
  // Pictures of a stream without time stamps get the time of their place in
  // presentation order, counted from the start of the file; the count at
  // open saw key pictures of such a stream where these are.
  bool countsPictures = false;
  std::vector<velmora::KeyPosition> keyPositions;
  // MPEG-4 Part 2 in AVI: one chunk a frame, the chunks' stamps counting
  // frames in the order they are shown, and B-pictures packed into the chunk
  // of the picture before (the DivX and XviD files of the 2000s). The
  // decoder gives the pictures in that order, each with the stamp of its
  // chunk; the stamps the demuxer makes up for reordering belong to no
  // picture.
  bool timedByDecodeOrder = false;
  // Such a stream says how it is packed only in its first picture: a copy of
  // its first packet, shown to every decoder opened afresh (on waking).
  velmora::PacketPtr firstPacket;
  // Decode time of the stream's first packet: with reordered pictures it
  // lies before the start, and a seek meant to reach the very first picture
  // must aim before it.
  int64_t firstPacketTime = 0;
};

// Where the stream stands: the current picture and the window of times it
// answers, saved and restored as one.
struct VideoCursor {
  int64_t currentTime = 0;
  // The current picture follows the one before it in presentation order
  // (false after a seek), whose time previousTime then holds.
  bool continuesCurrent = false;
  int64_t previousTime = AV_NOPTS_VALUE;
  int64_t nextTime = -1;
  int64_t frameDuration = 0;
};

// What the requests so far have taught, and what a stream just woken still
// owes the next one.
struct VideoAccessHistory {
  int64_t lastRequestTime = 0;
  // Times of the key pictures decoded so far: where the demuxer keeps no
  // index, they tell when a seek beats reading forward.
  std::set<int64_t> keyPictureTimes;
  int64_t decodedPictureCount = 0;
  // Woken from sleep, the stream has not yet come back to the picture it
  // stood on (its time here): the next request does, unless it lands
  // elsewhere anyway.
  bool returnPending = false;
  int64_t returnPictureTime = AV_NOPTS_VALUE;
};

// The decoder's progress since it last started: rebuilt by every landing.
struct VideoDecoding {
  bool hasPeeked = false;
  bool peekedEnd = false;  // no picture follows the current one
  bool awaitingKeyPicture = false;
  int64_t nextCountedPts = 0;
  // The slot of the last picture of a stream timed by decode order.
  int64_t lastSlotUnits = AV_NOPTS_VALUE;
};

// What the conversion was made for, so that it is remade only when the
// decoded pictures change size, format or colour description.
struct VideoConversionCache {
  int sourceWidth = 0;
  int sourceHeight = 0;
  AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
  AVColorSpace colorSpace = AVCOL_SPC_UNSPECIFIED;
  AVColorRange colorRange = AVCOL_RANGE_UNSPECIFIED;
};

class VideoStream {
 public:
  VideoStream();
  ~VideoStream();
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;

  // `facts`: what the reader's survey of the file found out about the stream.
  bool Open(std::string path, int streamIndex, const velmora::StreamFacts& facts = {});
  // The same on a demuxer already open on `path` (the reader's own, after it
  // surveyed the file), which the stream then owns.
  bool Open(std::unique_ptr<velmora::Demuxer> demuxer, std::string path, int streamIndex,
            const velmora::StreamFacts& facts);
  void Close();

  QXResult SetOverrideVideoColorFormat(AVPixelFormat format);
  bool CheckColorConvertSupport(AVPixelFormat format);
  int GetVideoRowBytes() const;

  void SetStartTime(int64_t start, int64_t scale);
  bool Seek(IReader::TTime& t);
  bool CanSeek() const;

  QXResult GetVideoFrame(KVImage_t* image, IReader::TTime& position, IReader::TTime& end);
  void GetVideoPosition(IReader::TTime& t) const;
  int64_t GetFrameDuration() const { return m_Cursor.frameDuration; }
  // The codec's own frame rate where the stream is timed at it rather than at
  // the container's absurd one; 0/1 where it keeps the container's.
  AVRational GetEssenceFrameRate() const { return m_Facts.essenceFrameRate; }

  // Pictures received from the decoder since Open: lets tests and benchmarks
  // see how much work a request cost.
  int64_t GetDecodedPictureCount() const { return m_History.decodedPictureCount; }
  // What reading has cost so far: the demuxer's seeks, and the bytes read from
  // the file by every demuxer of the reader.
  uint64_t DemuxerSeeks() const;
  uint64_t BytesRead() const;
  // Whether pictures no target needs (non-reference pictures shown before
  // it) are left undecoded; on by default. Off, every picture from the key
  // frame on is decoded: the baseline that tests and benchmarks compare with.
  void SetPictureSkipping(bool enabled) { m_SkipPlan.Enable(enabled); }
  // The decoder's threads now: lets tests see the automatic choice.
  velmora::DecoderThreading GetDecoderThreading() const { return m_ThreadPlan.Current(); }
  // Threads its decoder holds from the process-wide budget of the automatic choice.
  int GetLeasedDecoderThreads() const { return m_ThreadLease.Threads(); }
  // The reader the stream decodes for: the threads it takes from the budget
  // are that reader's, and that reader is never put to sleep to free them.
  void SetThreadHolder(velmora::IdleSlot* holder) { m_ThreadPlan.SetHolder(holder); }

  // Idle: lets go of everything that can be rebuilt (the demuxer and its
  // I/O, the decoder and its threads, the pictures, the conversion) and keeps
  // where the stream stands, what it reports and the key pictures it has
  // seen. Wake rebuilds them on the same file, false when the file no longer
  // reads as it did; the next request comes back to the picture the stream
  // stood on, or lands straight where it asks when it would seek anyway, and
  // answers what it would have answered without the pause. A request to a
  // sleeping stream wakes it.
  void Hibernate();
  bool Wake();
  bool IsHibernating() const { return m_Hibernated != nullptr; }

  // Read directly by the reader.
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  double m_FrameRate = 0.0;
  double m_PixelAspectRatio = 1.0;
  IReader::TTime m_Duration{0, 1};
  Array_c<AVPixelFormat> m_SupportedFormats;
  bool m_HasVideo = false;

 private:
  // Reads pictures until one answers `target` or lies past it; with
  // kNextPicture, the next picture. Targets may be negative: time stamps that
  // wrapped and were unwrapped start before 0.
  static constexpr int64_t kNextPicture = INT64_MIN;
  QXResult DecodeUntil(int64_t target);
  // The next picture, decoded ahead or now, becomes the current one.
  QXResult AdvancePicture();
  // The decoder's next picture that may be shown, counted and stamped.
  QXResult ReceivePicture(AVFrame* into);
  void UpdateCurrentFrame();
  // A picture answers requests from a little before its start (half a
  // nominal frame, or half the gap to the picture before when that is less)
  // until the next picture does: so a frame's window ends where the next one
  // begins, however irregular the frame times. CurrentCoversDecodingAhead may decode the
  // next picture ahead to see where it begins.
  bool CurrentCoversDecodingAhead(int64_t target);
  int64_t CurrentWindowStart() const;
  int64_t LeadBefore(int64_t gap) const;
  QXResult DecodeCurrentFrame(KVImage_t* image, IReader::TTime& position, IReader::TTime& end);
  int GetComponentHeight(int component) const;

  bool BindStreamAndDecoder(int streamIndex, const velmora::StreamFacts& facts);
  void BuildSupportedFormats();
  // The frame rate the container states (its average, or its base rate).
  AVRational ContainerFrameRate() const;
  // The frame rate and the frame duration (ticks) from `rate`.
  void MeasureFrameRateAndDuration(AVRational rate);
  // Where the container's frame rate is absurd against the codec's own, the
  // stream is timed at the codec's; false when it keeps the container's.
  bool AdoptEssenceFrameRate();
  void ReleaseConvertedFrame();
  // The converted picture in m_OutputFormat, made when a picture first needs
  // it: a conversion that writes straight into the host's record never does.
  bool EnsureConvertedFrame();
  int64_t StreamStart() const;
  // A picture's time in ticks, from the presentation time of its packet.
  int64_t PictureTime(const AVFrame* frame) const;
  int64_t TimeBaseNum() const;
  // Flushes the decoder and forgets everything derived from its output, before
  // the demuxer is moved. `fromFileStart`: decoding restarts where Open began,
  // so every picture counts, as it did then.
  void ResetDecoderForSeek(bool fromFileStart);
  // A key frame, in the demuxer's index or among the key pictures decoded so
  // far, lies after the next picture and at or before `target`: a seek then
  // decodes fewer pictures than reading on.
  bool IsSeekingCheaperThanReading(int64_t target) const;
  // How many pictures lie from the key frame before `target` to it, as far as
  // the demuxer's index or the key pictures seen tell; -1 when they do not.
  int64_t PicturesFromKeyFrame(int64_t target) const;
  // The decode time, in ticks, of the demuxer's index entry for the last key
  // frame a seek for `target` can land on, and the time of the last key
  // picture decoded so far at or before it; INT64_MIN where there is none.
  int64_t IndexedKeyBefore(int64_t target) const;
  int64_t SeenKeyBefore(int64_t target) const;
  // Whether `frame` may become current: after a demuxer seek only pictures from
  // the first key picture on are whole.
  bool AcceptAfterSeek(const AVFrame* frame);
  // A stream without time stamps seeks by bytes to a key picture before the
  // target that the count at open saw (its pictures counted from there), or
  // is read again from the start of the file, to reach a time behind it.
  bool SeekByCounting(int64_t target);
  bool LandOnKeyPosition(const velmora::KeyPosition& key, int64_t target);
  // The skip plan's target for a request heading for `target`: none where
  // pictures are placed by counting them, which needs every picture.
  int64_t SkipTarget(int64_t target) const;
  // Forgets what earlier requests taught (the skip plan's findings, the
  // pattern of requests), for Close.
  void ForgetAccessHistory();
  // The demuxer seeks and forward decoding that make the picture answering
  // `target` current; `atStart`: the target is the stream's start.
  bool LandAt(int64_t target, int64_t ticksPerSecond, bool atStart);
  // The decoder, threaded as the thread plan granted, and shown the stream's
  // first packet where the stream keeps one (VideoStreamFacts::firstPacket).
  velmora::CodecContextPtr OpenVideoDecoder(velmora::DecoderThreadPlan::Grant& grant) const;
  // Replaces the decoder, flushed, by one threaded as `threading`; false when
  // it has those threads already or the new one does not open.
  bool ReopenDecoder(const velmora::DecoderThreading& threading);
  // Reading goes on after a burst of random requests and a key picture is
  // current: frame threads pay again, and from a key picture the switch costs
  // only that picture's decoding.
  void FollowRequestPattern();
  void ResumeReadingThreads();

  // Seek or read on: the one decision of how the stream reaches the picture
  // that answers `target` from where it stands (VideoSeekDecision.cpp), for
  // a seek of the file (`request` null) and for a frame request of the host
  // (`request`, its time).
  enum class Approach { kStay, kReadOn, kLand };
  // A request that goes back from the one before.
  bool GoesBack(int64_t request, int64_t target) const;
  // Served as a seek: a seek of the file, a request that goes back, or one
  // with a key frame between the current picture and its target.
  bool ServedAsSeek(int64_t target, const int64_t* request) const;
  // A seek to `target` lands, told without looking at the current picture,
  // so that a stream just woken need not come back to it first.
  bool MustLand(int64_t target) const;
  // The stream time a host time asks for.
  int64_t TargetOf(int64_t hostTime) const;
  // Stay on the current picture, read on, or land; may decode the next
  // picture ahead to see where the current one's window ends.
  Approach ApproachTo(int64_t target, const int64_t* request);
  // Serves a seek, or a request served as one: comes back first where a
  // stream just woken stood, unless it lands anyway; then stays, reads on or
  // lands. `t`: the host time asked, rewritten with the time reached.
  bool SeekTo(int64_t target, IReader::TTime& t);
  // Lands on the picture the stream stood on when it went to sleep and takes
  // up the frame window it had there.
  void ReturnWhereItStood();
  // A demuxer opened again without probing knows only the header: one that
  // learnt where the pictures lie from probing (an MXF cut short, its index
  // broken) cannot seek until it is probed as at Open.
  bool ReprobeDemuxer();

  // The picture to copy into the host's record: the decoded one, or the
  // converted one in m_OutputFormat at m_Width x m_Height. Null when neither
  // can be delivered safely.
  const AVFrame* PreparePictureForDelivery();
  // Converts the current picture directly into a host record of one packed
  // plane, when the record's rows can take what libswscale writes.
  bool ConvertIntoHostRecord(KVImage_t* image);
  // The stream's colour details, unspecified where the file's are no known value.
  AVColorSpace StreamColorSpace() const;
  AVColorRange StreamColorRange() const;
  void FollowPictureColorDetails(const AVFrame* decoded);
  bool EnsureConversion(int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat);
  void ApplyColorDetails(AVColorSpace colorSpace, AVColorRange colorRange, AVPixelFormat sourceFormat);

  VideoStreamFacts m_Facts;
  VideoCursor m_Cursor;
  VideoAccessHistory m_History;
  VideoDecoding m_Decoding;
  VideoConversionCache m_Conversion;
  // The host's colour format.
  AVPixelFormat m_OutputFormat = AV_PIX_FMT_NONE;

  // FFmpeg's objects for one open stream, released by Close in this order's
  // reverse where one refers to another.
  std::unique_ptr<velmora::Demuxer> m_Demuxer;
  AVStream* m_Stream = nullptr;  // owned by m_Demuxer
  velmora::CodecContextPtr m_CodecContext;
  velmora::FramePtr m_DecodedFrame;
  velmora::FramePtr m_ReceivedFrame;  // a picture not yet accepted as current
  velmora::FramePtr m_PeekedFrame;    // the picture after the current one, decoded ahead
  velmora::FramePtr m_ConvertedFrame;  // buffers from kv_avpicture_alloc
  velmora::SwsContextPtr m_SwsContext;
  velmora::StreamPacketReader m_PacketReader;
  velmora::DecodeStep m_DecodeStep;

  // Which pictures the decoder may skip on the way to a target.
  velmora::PictureSkipPlan m_SkipPlan;
  // Mends the stamps of MPEG-1/2 packets as the packet reader hands them out.
  velmora::MpegVideoStamps m_MpegStamps;
  // The decoder's threads for the way the stream is read, and those it holds
  // from the process-wide budget.
  velmora::DecoderThreadPlan m_ThreadPlan;
  velmora::DecoderThreadLease m_ThreadLease;

  // What a sleeping stream keeps of FFmpeg's stream to rebuild it as it was:
  // its parameters and the file.
  struct HibernatedStream {
    velmora::CodecParametersPtr parameters;
    std::shared_ptr<velmora::SourceFile> file;
    AVRational timeBase{0, 1};
    bool canSeek = false;
    // A demuxer whose header does not describe its streams (elementary
    // streams, stamps made up while reading) is probed again, as at Open:
    // what it computes from the probe decides the pictures' times.
    bool probeAgain = false;
  };
  std::unique_ptr<HibernatedStream> m_Hibernated;
};
