// Frame-accurate positioning on top of the demuxer's key-frame seeking.
#include "video/VideoStream.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/VelmoraFFmpegUtils.h"
#include "container/Decoder.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace {

constexpr int kSeekAttempts = 20;
constexpr int64_t kKeyAimFrames = 3;

// Seconds before the target that attempt `i` seeks to: 0, 2, 3, 1, 6, 7, 4, 5, ...
// The first seek asks for the key frame at or before the target itself, so
// that no more pictures are decoded than its distance from that key frame;
// only a landing after the target (an inexact demuxer) backs off further.
int64_t BackOffSeconds(int attempt) {
  if (attempt == 0) return 0;
  return attempt <= 2 ? attempt + 1 : attempt ^ 2;
}

}  // namespace

void VideoStream::SetStartTime(int64_t start, int64_t scale) {
  if (!m_HasVideo || m_Stream == nullptr) return;
  // A negative common start is kept: every track starts before 0 when time
  // stamps wrapped and were unwrapped.
  const int64_t s = m_Facts.clock.UnitsOfCommonStart(start, scale);

  const int64_t streamStart = StreamStart();
  if (s > streamStart) {
    m_Duration.value -= s - streamStart;
    m_Facts.startUnits = s;
    m_PacketReader.SetCurrentDts(s);
  }
  if (m_Facts.durationUnits == AV_NOPTS_VALUE) {
    // Ticks taken as units, like the start above.
    m_Facts.durationUnits = m_Facts.clock.TicksOfTime(m_Duration.value, m_Duration.timeScale);
  }
}

bool VideoStream::IsSeekingCheaperThanReading(int64_t target) const {
  // The next picture's own time once it was decoded ahead: where frame times
  // vary, the current picture's duration does not say where the next begins.
  const int64_t next = m_Decoding.hasPeeked ? PictureTime(m_PeekedFrame.get()) : m_Cursor.nextTime;
  if (m_Stream == nullptr || target <= next || m_Facts.countsPictures) return false;
  // Past the end, reading forward is what reports the end of the video.
  if (m_Facts.durationUnits != AV_NOPTS_VALUE && target >= StreamStart() + m_Facts.durationUnits) return false;
  return IndexedKeyBefore(target) > next || SeenKeyBefore(target) > next;
}

int64_t VideoStream::IndexedKeyBefore(int64_t target) const {
  // Index times are decode times: a key picture is shown up to the key lead
  // after it, and one shown after the target would land the seek past it,
  // to back off a whole key-frame interval.
  const int64_t lead = m_SkipPlan.KeyPresentationLead();
  const AVIndexEntry* key =
      avformat_index_get_entry_from_timestamp(m_Stream, m_Facts.clock.UnitsOfTicks(target - lead), AVSEEK_FLAG_BACKWARD);
  if (key == nullptr || key->timestamp == AV_NOPTS_VALUE) return INT64_MIN;
  return m_Facts.clock.TicksOfUnits(key->timestamp);
}

int64_t VideoStream::SeenKeyBefore(int64_t target) const {
  auto after = m_History.keyPictureTimes.upper_bound(target);
  return after != m_History.keyPictureTimes.begin() ? *std::prev(after) : INT64_MIN;
}

int64_t VideoStream::PicturesFromKeyFrame(int64_t target) const {
  if (m_Stream == nullptr || m_Facts.nominalFrameDuration <= 0) return -1;
  const int64_t indexed = IndexedKeyBefore(target);
  const int64_t lead = m_SkipPlan.KeyPresentationLead();
  const int64_t key = std::max(indexed == INT64_MIN ? INT64_MIN : indexed + lead, SeenKeyBefore(target));
  if (key == INT64_MIN || key > target) return -1;
  return (target - key) / m_Facts.nominalFrameDuration + 1;
}

bool VideoStream::CanSeek() const {
  if (m_Hibernated) return m_Hibernated->canSeek;
  return m_Demuxer && m_Demuxer->CanSeek();
}

bool VideoStream::Seek(IReader::TTime& t) {
  if (m_Hibernated && !Wake()) return false;
  if (!m_HasVideo || !m_CodecContext) return false;
  return SeekTo(TargetOf(t.value), t);
}

int64_t VideoStream::TargetOf(int64_t hostTime) const {
  // Before the first picture the decoder gives (a cut that starts on
  // pictures whose references it does not hold), the first picture answers,
  // as the ffmpeg program shows it: every path aims at it.
  return std::max(StreamStart() + hostTime, m_Facts.firstFrameTime);
}

bool VideoStream::SeekTo(int64_t target, IReader::TTime& t) {
  const int64_t start = StreamStart();
  // Woken from sleep: back to the picture it stood on first, unless the seek
  // lands elsewhere anyway.
  const bool wokenHere = m_History.returnPending;
  if (m_History.returnPending && !MustLand(target)) ReturnWhereItStood();
  m_History.returnPending = false;
  velmora::PictureSkipAim aim(m_SkipPlan, SkipTarget(target));
  auto report = [&]() {
    t.value = m_Cursor.currentTime - start;
    return true;
  };

  const Approach approach = ApproachTo(target, nullptr);
  if (approach == Approach::kStay) return report();
  if (approach == Approach::kReadOn) {
    const QXResult status = DecodeUntil(target);
    if (status == kResultOK || status == kResultEndOfVideo) return report();
  }

  if (m_Facts.countsPictures) {
    if (!SeekByCounting(target)) return false;
    return report();
  }
  // The decoder is flushed for the seek anyway: the moment to change its threads.
  ReopenDecoder(m_ThreadPlan.AtSeek(PicturesFromKeyFrame(target), m_History.decodedPictureCount));
  if (!LandAt(target, t.timeScale, t.value == 0) &&
      !(wokenHere && ReprobeDemuxer() && LandAt(target, t.timeScale, t.value == 0))) {
    return false;
  }
  return report();
}

bool VideoStream::LandAt(int64_t target, int64_t ticksPerSecond, bool atStart) {
  const int64_t start = StreamStart();
  for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
    int64_t seekTo = target - BackOffSeconds(attempt) * ticksPerSecond;
    // After a landing past the target, a key picture already seen before it
    // is a closer retry than whole seconds back; aiming a few frames early
    // makes up for demuxers that seek by decode time.
    if (attempt == 1) {
      auto after = m_History.keyPictureTimes.upper_bound(target);
      if (after != m_History.keyPictureTimes.begin() && *std::prev(after) > seekTo) {
        seekTo = *std::prev(after) - kKeyAimFrames * m_Cursor.frameDuration;
      }
    }
    // Before the start, aim before the first packet: with reordered pictures its
    // decode time lies before the start, and a seek between the two would land
    // after the first key frame.
    if (seekTo < start && start > 1) seekTo = std::min(start, m_Facts.firstPacketTime) - 1;
    const bool toFileStart = atStart && attempt > 0;
    ResetDecoderForSeek(toFileStart);

    int sought;
    if (toFileStart) {
      if (attempt > 2 && start != m_Facts.firstFrameTime) {
        target = m_Facts.firstFrameTime;
        m_SkipPlan.Aim(SkipTarget(target));
      }
      // Frame number 0 is time stamp 0 to the demuxers, which in a stream whose
      // stamps wrapped is the first frame after the wrap: such a stream is
      // sought at its first packet.
      const int64_t firstUnits = m_Facts.clock.UnitsOfTicks(std::min(start, m_Facts.firstPacketTime));
      sought = firstUnits < 0 ? m_PacketReader.SeekFile(INT64_MIN, firstUnits, firstUnits, 0)
                              : m_PacketReader.SeekFile(0, 0, 0, AVSEEK_FLAG_FRAME);
      if (attempt > 3) return false;
    } else {
      // Forward too: a key frame after seekTo would land past the target.
      sought = m_PacketReader.SeekFrame(m_Facts.clock.UnitsOfTicks(seekTo), AVSEEK_FLAG_BACKWARD);
    }
    if (sought < 0 || DecodeUntil(kNextPicture) != kResultOK) continue;

    // Only the frame that covers the target answers; a landing after it backs
    // off further, since the frames between can only be reached from earlier.
    if (CurrentCoversDecodingAhead(target)) return true;
    if (m_Cursor.currentTime < target) {
      const QXResult status = DecodeUntil(target);
      if (status == kResultOK || status == kResultEndOfVideo) return true;
    }
  }

  if (start < target) {
    ResetDecoderForSeek(false);
    if (m_PacketReader.SeekFrame(start, AVSEEK_FLAG_BACKWARD) >= 0) {
      const QXResult status = DecodeUntil(target);
      if (status == kResultOK || status == kResultEndOfVideo) return true;
    }
  }
  return false;
}

velmora::CodecContextPtr VideoStream::OpenVideoDecoder(velmora::DecoderThreadPlan::Grant& grant) const {
  velmora::CodecContextPtr decoder =
      velmora::OpenDecoder(m_Stream->codecpar, m_Stream->time_base, grant.decoderThreads, grant.threading.type);
  grant.Opened(decoder.get());
  if (decoder && m_Facts.firstPacket) {
    // What the first picture tells the decoder (B-pictures packed into the
    // chunk before them) it keeps through flushes.
    velmora::FramePtr frame(av_frame_alloc());
    if (frame && avcodec_send_packet(decoder.get(), m_Facts.firstPacket.get()) >= 0 &&
        avcodec_send_packet(decoder.get(), nullptr) >= 0) {
      while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) av_frame_unref(frame.get());
    }
    avcodec_flush_buffers(decoder.get());
  }
  return decoder;
}

bool VideoStream::ReopenDecoder(const velmora::DecoderThreading& wanted) {
  if (wanted == m_ThreadPlan.Current() || m_Stream == nullptr) return false;
  velmora::DecoderThreadPlan::Grant grant = m_ThreadPlan.GrantFor(m_Stream->codecpar, wanted, m_ThreadLease.Threads());
  // The budget has no threads to give: the decoder stays as it is.
  if (grant.threading == m_ThreadPlan.Current()) return false;
  velmora::CodecContextPtr decoder = OpenVideoDecoder(grant);
  if (!decoder) return false;
  ResetDecoderForSeek(false);
  m_CodecContext = std::move(decoder);
  m_ThreadLease = std::move(grant.lease);
  m_ThreadPlan.SetCurrent(grant.threading);
  return true;
}

void VideoStream::ResumeReadingThreads() {
  // The key picture current now is decoded again with frame threads; the
  // pictures after it follow from it alone, so reading goes on unchanged.
  const int64_t keyTime = m_Cursor.currentTime;
  const int64_t previousTime = m_Cursor.previousTime;
  if (!ReopenDecoder(m_ThreadPlan.ForReading())) return;
  if (LandAt(keyTime, m_Facts.timeScale, keyTime == StreamStart()) && m_Cursor.currentTime == keyTime) {
    m_Cursor.previousTime = previousTime;
  }
}

void VideoStream::ForgetAccessHistory() {
  m_SkipPlan.Clear();
  m_ThreadPlan.Clear();
}

bool VideoStream::LandOnKeyPosition(const velmora::KeyPosition& key, int64_t target) {
  ResetDecoderForSeek(false);
  if (m_PacketReader.SeekToByte(key.byte) < 0) return false;
  m_Decoding.nextCountedPts = StreamStart() + key.picture * m_Facts.clock.UnitsOfTicks(m_Cursor.frameDuration);
  if (DecodeUntil(kNextPicture) != kResultOK || m_Cursor.currentTime > target) return false;
  if (CurrentCoversDecodingAhead(target)) return true;
  const QXResult status = DecodeUntil(target);
  return status == kResultOK || status == kResultEndOfVideo;
}

bool VideoStream::SeekByCounting(int64_t target) {
  // The latest key picture whose first picture lies at or before the target;
  // one that lands past it (leading pictures) gives way to the one before.
  const int64_t frameUnits = m_Facts.clock.UnitsOfTicks(m_Cursor.frameDuration);
  auto after = std::upper_bound(m_Facts.keyPositions.begin(), m_Facts.keyPositions.end(), target,
                                [&](int64_t t, const velmora::KeyPosition& key) {
                                  return t < m_Facts.clock.TicksOfUnits(StreamStart() + key.picture * frameUnits);
                                });
  for (int tries = 0; tries < 2 && after != m_Facts.keyPositions.begin() && frameUnits > 0; ++tries) {
    --after;
    if (after->picture == 0) break;  // the start: read from the top
    if (LandOnKeyPosition(*after, target)) return true;
  }
  ResetDecoderForSeek(true);
  if (m_PacketReader.Rewind() < 0) return false;
  m_Decoding.nextCountedPts = StreamStart();
  const QXResult first = DecodeUntil(kNextPicture);
  if (first != kResultOK) return false;
  if (m_Cursor.currentTime >= target || CurrentCoversDecodingAhead(target)) return true;
  const QXResult status = DecodeUntil(target);
  return status == kResultOK || status == kResultEndOfVideo;
}
