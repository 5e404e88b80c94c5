#include "survey/StreamSurvey.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/FFmpegHolders.h"
#include "base/StreamClock.h"
#include "base/TrackCandidates.h"
#include "survey/CutPictureCheck.h"
#include "survey/FileEdges.h"
#include "bitstream/MpegVideoStamps.h"
#include "timeline/TimelineMap.h"
#include "survey/TimelineSurvey.h"

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

namespace velmora {

namespace {

constexpr int64_t kMicroseconds = 1000000;
// Reading the end of a file stops after this much: a demuxer that landed far
// from the end then keeps its own estimate.
constexpr int64_t kMostTailBytes = int64_t{64} << 20;

// Earliest time, latest end and count of the packets of one stream that a
// read went through.
struct PacketSpan {
  int64_t first = AV_NOPTS_VALUE;
  int64_t end = AV_NOPTS_VALUE;
  // The latest end but that of the last packet read.
  int64_t endBeforeLast = AV_NOPTS_VALUE;
  int64_t count = 0;
  // Samples the decoder drops from the end of the packet that ends last.
  int64_t endDiscard = 0;
  // ADTS: the sum of the frames' own lengths, 0 when they do not say.
  int64_t headerUnits = 0;
  // MPEG-1/2 video placed by its own headers: the pictures up to the last
  // one in presentation order.
  bool placeFromHeaders = false;
  int64_t placedPictures = 0;
  // Audio with counted stamps: the packets that hold no frame.
  std::vector<UnfilledStamps> unfilled;
  // Where the stream's headers come again: its chains.
  ChainFinder chains;
  // Audio: the duration of the packet read last, as believed.
  int64_t lastDuration = 0;
};

// A sound packet holds at most this many samples in any codec.
constexpr int64_t kMostSamplesInAPacket = int64_t{1} << 16;

// A sound packet's duration beyond what any codec's packet holds (a granule
// or stamp forged on the last page, which libavformat turns into the last
// packet's duration) is not believed: the duration of the packet before it
// stands in.
void BelieveAudioDuration(AVPacket& packet, const AVStream* stream, int64_t& lastDuration) {
  const StreamClock clock{stream->time_base, 0, stream->codecpar->sample_rate};
  if (clock.sampleRate > 0 && clock.timeBase.num > 0 && clock.timeBase.den > 0 &&
      packet.duration > clock.UnitsOfSample(kMostSamplesInAPacket)) {
    packet.duration = lastDuration;
  }
  if (packet.duration > 0) lastDuration = packet.duration;
}

// The length of an ADTS frame (AAC as an elementary stream) in `timeBase`
// units, from its own header: libavformat times every frame at the stream's
// first rate, so after a change of rate (recordings joined) its stamps run
// fast or slow. 0 when the packet is not such a frame.
int64_t AdtsFrameUnits(const AVPacket* packet, AVRational timeBase) {
  static constexpr int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  7350,  0,     0,     0};
  const uint8_t* data = packet->data;
  if (data == nullptr || packet->size < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return 0;
  const int rate = kRates[(data[2] >> 2) & 0xF];
  const int blocks = (data[6] & 3) + 1;
  if (rate <= 0 || timeBase.num <= 0 || timeBase.den <= 0) return 0;
  return av_rescale(int64_t{1024} * blocks, timeBase.den, int64_t{rate} * timeBase.num);
}

// The samples a packet tells the decoder to drop from its end.
int64_t DiscardedAtEnd(const AVPacket* packet) {
  size_t size = 0;
  const uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
  return skip != nullptr && size >= 8 ? AV_RL32(skip + 4) : 0;
}

// Ogg: its streams may be chains of recordings, each with its own headers
// and stamps that start again (files joined with `cat`), and a page's
// granule position names the last sample it ends.
bool IsOgg(const AVFormatContext* formatContext) { return std::strcmp(formatContext->iformat->name, "ogg") == 0; }

// Reads packets from where the demuxer stands, on the file's timeline, and
// notes each stream's span; stops `byteBound` bytes on (0: at the end).
// `scans`, when given, sees every packet of the streams it has a scan for;
// `cutCheck` sees every packet.
void ReadSpans(Demuxer& demuxer, std::vector<PacketSpan>& spans, int64_t byteBound, CutPictureCheck* cutCheck,
               std::vector<std::unique_ptr<KeyPictureScan>>* scans = nullptr) {
  PacketPtr packet(av_packet_alloc());
  if (!packet) return;
  AVFormatContext* formatContext = demuxer.Context();
  const bool adts = std::strcmp(formatContext->iformat->name, "aac") == 0;
  const bool counted = CountsAudioStamps(formatContext);
  const bool chained = IsOgg(formatContext);
  std::vector<MpegPictureOrder> orders(spans.size());
  const int64_t startByte = avio_tell(formatContext->pb);
  while (demuxer.ReadAnyPacket(packet.get()) == ReadStatus::kOk) {
    PacketUnrefGuard unref(packet.get());
    if (packet->stream_index < 0 || static_cast<size_t>(packet->stream_index) >= spans.size()) continue;
    const AVStream* stream = formatContext->streams[packet->stream_index];
    const AVCodecParameters* parameters = stream->codecpar;
    // A packet that the end of the file cut in two: of PCM, the samples it
    // holds count; of coded pictures and sound, it is not part of the stream.
    if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
      if (av_get_bits_per_sample(parameters->codec_id) <= 0) continue;
      packet->duration = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(parameters), packet->size);
    }
    PacketSpan& span = spans[packet->stream_index];
    if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
      BelieveAudioDuration(*packet, stream, span.lastDuration);
      if (chained) {
        span.chains.Note(*packet, parameters->sample_rate);
        if (packet->duration <= 0) continue;  // headers in band
      }
    }
    ++span.count;
    if (span.placeFromHeaders) {
      const int64_t place = orders[packet->stream_index].Place(packet->data, packet->size);
      span.placedPictures = std::max(span.placedPictures, place + 1);
    }
    if (adts) span.headerUnits += AdtsFrameUnits(packet.get(), stream->time_base);
    if (scans != nullptr && (*scans)[packet->stream_index]) (*scans)[packet->stream_index]->Note(packet.get());
    if (cutCheck != nullptr) cutCheck->Note(packet.get());
    if (counted && packet->pts != AV_NOPTS_VALUE && packet->duration > 0 &&
        LacksFrameSync(parameters->codec_id, packet->data, packet->size))
      span.unfilled.push_back({packet->pts, packet->duration});
    span.endBeforeLast = span.end;
    const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (time != AV_NOPTS_VALUE) {
      const int64_t end = time + std::max<int64_t>(packet->duration, 0);
      span.first = span.first == AV_NOPTS_VALUE ? time : std::min(span.first, time);
      if (span.end == AV_NOPTS_VALUE || end >= span.end) span.endDiscard = DiscardedAtEnd(packet.get());
      span.end = span.end == AV_NOPTS_VALUE ? end : std::max(span.end, end);
    }
    if (byteBound > 0 && avio_tell(formatContext->pb) - startByte > byteBound) break;
  }
}

bool EverySpanEnds(const std::vector<PacketSpan>& spans, const std::vector<bool>& wanted) {
  for (size_t i = 0; i < spans.size(); ++i)
    if (wanted[i] && spans[i].end == AV_NOPTS_VALUE) return false;
  return true;
}

// Seeks a little before the stated end and reads on to the end of the file:
// the true end of every stream at the cost of a few seconds of packets. The
// landing is not that close to the end: demuxers that land by time stamp
// alone (program streams) hand out the pictures after a landing in the
// middle of a GOP without their times, and those whose index ends at the end
// of the file land past every packet. It backs off further until every track
// shows its end. `endUs`: where the packets end, in AV_TIME_BASE units;
// AV_NOPTS_VALUE for the end the file states. `byBytes`: the file's end is
// found by its bytes instead, where the end it states is not to be believed.
bool ReadTail(Demuxer& demuxer, std::vector<PacketSpan>& spans, const std::vector<bool>& wanted, int64_t endUs,
              CutPictureCheck& cutCheck, bool byBytes = false) {
  AVFormatContext* formatContext = demuxer.Context();
  if (formatContext->pb == nullptr || formatContext->pb->seekable == 0) return false;
  if (byBytes || demuxer.Timeline() != nullptr) {
    // A file with a timeline map is read back from its end by bytes: its
    // stamps there may repeat those of an earlier recording.
    const int64_t size = avio_size(formatContext->pb);
    for (const int64_t backOffBytes : {int64_t{256} << 10, int64_t{4} << 20, int64_t{64} << 20}) {
      const int64_t from = std::max<int64_t>(0, size - backOffBytes);
      spans.assign(spans.size(), PacketSpan{});
      cutCheck.Reset();
      if (demuxer.SeekToByte(from) < 0) return false;
      ReadSpans(demuxer, spans, kMostTailBytes, &cutCheck);
      if (EverySpanEnds(spans, wanted)) return true;
      if (from == 0) break;
    }
    return false;
  }
  if (endUs == AV_NOPTS_VALUE && formatContext->duration == AV_NOPTS_VALUE) return false;
  const int64_t start = formatContext->start_time != AV_NOPTS_VALUE ? formatContext->start_time : 0;
  const int64_t end = endUs != AV_NOPTS_VALUE ? endUs : start + formatContext->duration;
  for (const int64_t backOffSeconds : {3, 10, 60}) {
    const int64_t target = std::max(start, end - backOffSeconds * AV_TIME_BASE);
    spans.assign(spans.size(), PacketSpan{});
    cutCheck.Reset();
    if (demuxer.SeekFile(-1, INT64_MIN, target, target, 0) < 0) return false;
    ReadSpans(demuxer, spans, kMostTailBytes, &cutCheck);
    if (EverySpanEnds(spans, wanted)) return true;
    if (target == start) break;
  }
  return false;
}

// An MP3 whose gapless header names the encoder's delay (libavformat then
// starts the stream after it) also names padding at its end, which only the
// last packet tells.
bool TrimsGaplessEnd(const AVFormatContext* formatContext, const AVStream* stream) {
  return std::strcmp(formatContext->iformat->name, "mp3") == 0 && stream->start_time != AV_NOPTS_VALUE &&
         stream->start_time > 0;
}

bool IsDurationStated(const AVFormatContext* formatContext, const AVStream* stream) {
  return stream->duration != AV_NOPTS_VALUE &&
         av_fmt_ctx_get_duration_estimation_method(formatContext) == AVFMT_DURATION_FROM_STREAM;
}

}  // namespace

int64_t NominalFrameUnits(const AVStream* stream) {
  AVRational rate = stream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0 || stream->time_base.num <= 0 || stream->time_base.den <= 0) return 0;
  return std::max<int64_t>(1, av_rescale_q(1, AVRational{rate.den, rate.num}, stream->time_base));
}


namespace {

// The survey of one file, step by step: what the header states and what it
// leaves open, the timeline of a recording, the packets read to measure
// what is left open, and what every stream is found to be.
class Surveyor {
 public:
  explicit Surveyor(Demuxer& demuxer)
      : m_Demuxer(demuxer), m_Context(demuxer.Context()), m_Count(m_Context->nb_streams) {}

  FileSurvey Survey() {
    m_Survey.streams.resize(m_Count);
    m_Spans.resize(m_Count);
    KeepProbedParameters();
    ReadHeader();
    MapTheTimeline();
    PeekAtStamps();
    Measure();
    LeaveOutACutLastPicture();
    FindWhereTheLastPictureShownEnds();
    for (unsigned i = 0; i < m_Count; ++i) {
      m_Survey.streams[i] = FactsOf(i);
      if (m_Survey.timeline)
        for (const TimelineMap::Join& join : m_Survey.timeline->Joins()) m_Survey.streams[i].joinsUs.push_back(join.timeUs);
    }
    FindCommonStart();
    AddStreamsFoundLate();
    RestoreProbedParameters();
    return std::move(m_Survey);
  }

  // The parsers the survey's reads go through set a stream's parameters to
  // those of the packets read last (two MP3 files of two rates joined end as
  // the second): what the streams say stays what the probe found at the
  // start of the file, which every track is opened at.
  void KeepProbedParameters() {
    for (unsigned i = 0; i < m_Count; ++i) {
      CodecParametersPtr kept(avcodec_parameters_alloc());
      if (kept && avcodec_parameters_copy(kept.get(), m_Context->streams[i]->codecpar) < 0) kept.reset();
      m_Probed.push_back(std::move(kept));
    }
  }
  void RestoreProbedParameters() {
    for (unsigned i = 0; i < m_Count && i < m_Probed.size(); ++i)
      if (m_Probed[i]) avcodec_parameters_copy(m_Context->streams[i]->codecpar, m_Probed[i].get());
  }

 private:
  // What the header states, and which streams it leaves the survey to measure.
  void ReadHeader() {
    m_IndexedAsRead = (m_Context->iformat->flags & AVFMT_GENERIC_INDEX) != 0;
    m_GuessedFromBitRate = av_fmt_ctx_get_duration_estimation_method(m_Context) == AVFMT_DURATION_FROM_BITRATE;
    m_Wanted.assign(m_Count, false);
    m_Cut.assign(m_Count, false);
    m_Placeholder.assign(m_Count, false);
    // Streams whose index runs past the end of the file, and where the first
    // of them stops.
    const int64_t fileSize = m_Context->pb != nullptr ? avio_size(m_Context->pb) : -1;
    for (unsigned i = 0; i < m_Count; ++i) {
      AVStream* stream = m_Context->streams[i];
      m_Wanted[i] = IsTrackCandidate(stream);
      if (!m_Wanted[i]) continue;
      const int64_t pastTheEndUs = FirstSamplePastTheEnd(stream, fileSize);
      if (pastTheEndUs != AV_NOPTS_VALUE) {
        m_Cut[i] = true;
        m_WrittenEndUs = m_WrittenEndUs == AV_NOPTS_VALUE ? pastTheEndUs : std::min(m_WrittenEndUs, pastTheEndUs);
      }
      m_Placeholder[i] = IsPlaceholderLength(m_Context, stream, fileSize);
      if (m_Cut[i] || !StatedAsItIs(i)) m_AnyUnstated = true;
      if (TrimsGaplessEnd(m_Context, stream)) m_GaplessEnd = true;
    }
    // Sound in a container that chains recordings: only a read of all of it
    // finds the chains (the packets alone, without decoding, as for files
    // that state no duration). Files with pictures are left as they state.
    m_ReadForChains = IsOgg(m_Context) && VideoTrackStream(m_Context) < 0;
    if (m_ReadForChains) m_AnyUnstated = true;
  }

  // Where recordings were joined: every packet read from here on, by this
  // demuxer and every other one of the file, is put on the one timeline.
  void MapTheTimeline() {
    m_Survey.timeline = MapTimeline(m_Demuxer);
    if (!m_Survey.timeline) return;
    m_Survey.readPackets = true;
    m_Demuxer.FollowTimeline(m_Survey.timeline);
  }

  // Pictures without stamps of their own are placed by counting them, read
  // from the start of the file; how many there are, and where every track of
  // such a file ends, only a read of all of it tells.
  void PeekAtStamps() {
    m_VideoIndex = VideoTrackStream(m_Context);
    // Only recordings without an index are cut without a trace: others say
    // where their samples lie.
    m_CutCheck = CutPictureCheck(HasRecordedTimeline(m_Context) ? m_VideoIndex : -1);
    const StampPeek peek = PeekAtMxfStamps(m_Demuxer, m_VideoIndex);
    m_Unstamped = peek.lacking;
    if (peek.moved) m_Survey.readPackets = true;
    if (!m_Unstamped) return;
    m_AnyUnstated = true;
    m_Cut = m_Wanted;
    m_Spans[m_VideoIndex].placeFromHeaders = IsMpegVideo(m_Context->streams[m_VideoIndex]);
  }

  // The last picture of a file that ends in the middle of it is not part of
  // the stream: the video ends before it.
  void LeaveOutACutLastPicture() {
    if (m_VideoIndex < 0 || m_Spans[m_VideoIndex].end == AV_NOPTS_VALUE) return;
    if (!m_CutCheck.LastIsCut(m_Context->streams[m_VideoIndex])) return;
    PacketSpan& span = m_Spans[m_VideoIndex];
    span.end = span.endBeforeLast;
    m_CutPictureTime = m_CutCheck.LastTime();
  }

  // A sample table's length runs from the first decode time; the pictures
  // shown last may end after it.
  void FindWhereTheLastPictureShownEnds() {
    if (m_VideoIndex < 0 || !StatedAsItIs(m_VideoIndex) || m_Cut[m_VideoIndex]) return;
    const ShownEnd shown = LastShownPictureEnd(m_Demuxer, m_VideoIndex);
    m_LastShownEnd = shown.end;
    if (shown.moved) m_Survey.readPackets = true;
  }

  // The packets the header leaves to be read: those of the last seconds, or
  // of the whole file where its end cannot be reached by a seek.
  void Measure() {
    if (m_GaplessEnd && !m_AnyUnstated && !m_GuessedFromBitRate) {
      m_Survey.readPackets = true;
      ReadTail(m_Demuxer, m_Spans, m_Wanted, AV_NOPTS_VALUE, m_CutCheck);
      return;
    }
    if (!m_AnyUnstated && !m_GuessedFromBitRate) return;
    m_Survey.readPackets = true;
    const bool cutShort = m_WrittenEndUs != AV_NOPTS_VALUE;
    // An AVI without an index stamps its packets by counting them from where
    // it starts reading: only a read from the top knows where it ends.
    const bool counted = std::strcmp(m_Context->iformat->name, "avi") == 0 && AnyPlaceholder();
    if (m_IndexedAsRead || counted || m_ReadForChains) {
      ReadWholeFile(false);
      return;
    }
    if (!m_Unstamped &&
        ReadTail(m_Demuxer, m_Spans, cutShort ? m_Cut : m_Wanted, m_WrittenEndUs, m_CutCheck, AnyPlaceholder()))
      return;
    ReadWholeFile(true);
  }

  // The probe's buffered packets come first: a read from where the demuxer
  // stands after it sees the whole file. After a tail read (`fromTheTop`),
  // the read starts again from the top.
  void ReadWholeFile(bool fromTheTop) {
    if (fromTheTop) {
      for (PacketSpan& span : m_Spans) {
        const bool placeFromHeaders = span.placeFromHeaders;
        span = PacketSpan{};
        span.placeFromHeaders = placeFromHeaders;
      }
      // A seek by time restarts the demuxer's own counts too, which stamp
      // the packets of a file without an index.
      if (!m_Unstamped || m_Demuxer.SeekFrame(m_VideoIndex, 0, AVSEEK_FLAG_BACKWARD) < 0) m_Demuxer.SeekToByte(0);
    }
    // Key pictures of elementary video streams, by byte position.
    m_Scans.resize(m_Count);
    for (unsigned i = 0; i < m_Count; ++i) {
      const AVStream* stream = m_Context->streams[i];
      if (IsVideoTrackCandidate(stream) && HasKeyPictureScan(stream->codecpar->codec_id))
        m_Scans[i] = std::make_unique<KeyPictureScan>(stream->codecpar->codec_id);
    }
    m_CutCheck.Reset();
    ReadSpans(m_Demuxer, m_Spans, 0, &m_CutCheck, &m_Scans);
    m_Scanned = true;
  }

  bool AnyPlaceholder() const {
    return std::find(m_Placeholder.begin(), m_Placeholder.end(), true) != m_Placeholder.end();
  }

  // The stream states its length, and the file can hold it.
  bool StatedAsItIs(unsigned i) const {
    return IsDurationStated(m_Context, m_Context->streams[i]) && !m_Placeholder[i];
  }

  StreamFacts FactsOf(unsigned i) {
    const AVStream* stream = m_Context->streams[i];
    const PacketSpan& span = m_Spans[i];
    StreamFacts facts;
    facts.start = stream->start_time;
    facts.duration = stream->duration;
    if (!IsTrackCandidate(stream)) return facts;
    // ASF states every stream's duration as the file's play duration, from
    // the file's start rather than the stream's own.
    if (std::strcmp(m_Context->iformat->name, "asf") == 0 && facts.start != AV_NOPTS_VALUE && facts.start > 0 &&
        facts.duration != AV_NOPTS_VALUE && facts.duration > facts.start) {
      facts.duration -= facts.start;
    }
    if (IsAudioTrackCandidate(stream)) {
      // An Ogg page's granule position names the stream's last sample: the
      // packet that ends last ends there already, its padding left out.
      facts.endDiscardSamples = IsOgg(m_Context) ? 0 : span.endDiscard;
      if (m_Scanned) facts.unfilledStamps = span.unfilled;
      if (m_Scanned && facts.start != AV_NOPTS_VALUE) facts.chains = span.chains.Placed(facts.start, stream->time_base);
      // Chains follow one another, each as long as its own stamps say.
      if (!facts.chains.empty()) {
        facts.duration = ChainFinder::Length(facts.chains, facts.start, stream->time_base);
        return facts;
      }
    }
    if (static_cast<int>(i) == m_VideoIndex) facts.cutPictureTime = m_CutPictureTime;
    if (m_Scanned && span.count > 0 &&
        (span.first == AV_NOPTS_VALUE || (m_Unstamped && static_cast<int>(i) == m_VideoIndex))) {
      // No time stamps of their own: pictures follow each other at the frame
      // rate, in the order their headers give where they do.
      facts.hasTimestamps = false;
      facts.start = 0;
      const int64_t frame = NominalFrameUnits(stream);
      const int64_t pictures = span.placedPictures > 0 ? span.placedPictures : span.count;
      if (frame > 0) facts.duration = pictures * frame;
      if (i < m_Scans.size() && m_Scans[i]) facts.keyPositions = m_Scans[i]->Take();
      return facts;
    }
    if (static_cast<int>(i) == m_VideoIndex && m_LastShownEnd != AV_NOPTS_VALUE && facts.start != AV_NOPTS_VALUE &&
        facts.duration != AV_NOPTS_VALUE && m_LastShownEnd - facts.start > facts.duration) {
      facts.duration = m_LastShownEnd - facts.start;
    }
    if ((StatedAsItIs(i) && !m_Cut[i]) || span.end == AV_NOPTS_VALUE) return facts;
    // Only a read of the whole file saw where a stream without a start begins.
    if (facts.start == AV_NOPTS_VALUE && m_Scanned) facts.start = span.first;
    if (facts.start != AV_NOPTS_VALUE && span.end > facts.start) facts.duration = span.end - facts.start;
    // A whole read of ADTS frames knows their length better than their stamps.
    if (m_Scanned && span.headerUnits > 0) facts.duration = span.headerUnits;
    // Counted stamps run ahead of the sound by the packets that hold none.
    for (const UnfilledStamps& unfilled : span.unfilled)
      if (facts.duration != AV_NOPTS_VALUE) facts.duration -= unfilled.duration;
    return facts;
  }

  void FindCommonStart() {
    bool anyStart = false;
    const std::vector<bool> programRead = StreamsOfTheProgramRead(m_Context);
    for (unsigned i = 0; i < m_Count; ++i) {
      const AVStream* stream = m_Context->streams[i];
      if (!IsTrackCandidate(stream)) continue;
      const StreamFacts& facts = m_Survey.streams[i];
      // Counted in microseconds from the time base's denominator alone; the
      // tracks convert it back the same way, so the two agree.
      if (programRead[i] && facts.start != AV_NOPTS_VALUE && stream->time_base.den > 0) {
        const int64_t startUs = av_rescale(facts.start, kMicroseconds, stream->time_base.den);
        // The latest start, even when every track starts before 0 (time stamps
        // that wrapped and were unwrapped): host time 0 stays at the first frame.
        m_Survey.commonStartUs = anyStart ? std::max(m_Survey.commonStartUs, startUs) : startUs;
        anyStart = true;
      }
      if (IsAudioTrackCandidate(stream)) {
        ++m_Survey.audioStreamCount;
        m_Survey.maxAudioChannels = std::max(m_Survey.maxAudioChannels, stream->codecpar->ch_layout.nb_channels);
      }
    }
  }

  // Streams the demuxer found only as the survey read packets (a program
  // stream's later elementary streams) were not measured: they carry what
  // their demuxer states.
  void AddStreamsFoundLate() {
    for (unsigned i = m_Count; i < m_Context->nb_streams; ++i) {
      StreamFacts facts;
      facts.start = m_Context->streams[i]->start_time;
      facts.duration = m_Context->streams[i]->duration;
      m_Survey.streams.push_back(std::move(facts));
    }
  }

  Demuxer& m_Demuxer;
  AVFormatContext* m_Context;
  const unsigned m_Count;  // streams known at open
  FileSurvey m_Survey;
  std::vector<PacketSpan> m_Spans;
  std::vector<std::unique_ptr<KeyPictureScan>> m_Scans;
  std::vector<CodecParametersPtr> m_Probed;
  CutPictureCheck m_CutCheck{-1};
  std::vector<bool> m_Wanted;
  std::vector<bool> m_Cut;
  std::vector<bool> m_Placeholder;
  int64_t m_WrittenEndUs = AV_NOPTS_VALUE;
  int64_t m_LastShownEnd = AV_NOPTS_VALUE;  // video, in its units
  int64_t m_CutPictureTime = AV_NOPTS_VALUE;
  int m_VideoIndex = -1;
  bool m_IndexedAsRead = false;
  bool m_GuessedFromBitRate = false;
  bool m_AnyUnstated = false;
  bool m_GaplessEnd = false;
  bool m_Unstamped = false;
  bool m_Scanned = false;
  bool m_ReadForChains = false;
};

}  // namespace

FileSurvey SurveyFile(Demuxer& demuxer) { return Surveyor(demuxer).Survey(); }

}  // namespace velmora
