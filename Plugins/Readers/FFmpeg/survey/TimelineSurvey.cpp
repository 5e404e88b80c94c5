#include "survey/TimelineSurvey.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/FFmpegHolders.h"
#include "base/TrackCandidates.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace velmora {

namespace {

// Byte positions sampled over the file at open.
constexpr int kWindows = 16;
// A window reads at most this far for a stamp of the reference stream.
constexpr int64_t kWindowBytes = int64_t{2} << 20;
// A bisection stops this close to a join, and the last stretch is read.
constexpr int64_t kScanBytes = int64_t{512} << 10;
// The read past the bisection's end that waits for every stream to jump.
constexpr int64_t kScanPastBytes = int64_t{4} << 20;
// Stamps that step back, or forward further than this past where the packet
// before ended, belong to another recording.
constexpr int64_t kForwardJumpUs = 500000;
constexpr int64_t kBackwardJumpUs = 100000;
// Joins looked for; a file with more keeps the first ones.
constexpr int kMostJoins = 64;

constexpr AVRational kMicrosecond{1, 1000000};

// The reference stream's first stamped packet at or after a byte position.
struct Sample {
  int64_t pos = -1;
  int64_t dts = AV_NOPTS_VALUE;  // as the file has it, stream units
  bool Valid() const { return pos >= 0 && dts != AV_NOPTS_VALUE; }
};

class JoinFinder {
 public:
  JoinFinder(Demuxer& demuxer, int reference)
      : m_Demuxer(demuxer), m_Context(demuxer.Context()), m_Reference(reference), m_Packet(av_packet_alloc()) {
    const AVFormatContext* formatContext = m_Context;
    for (unsigned i = 0; i < formatContext->nb_streams; ++i) {
      m_TimeBases.push_back(formatContext->streams[i]->time_base);
      m_Wanted.push_back(IsTrackCandidate(formatContext->streams[i]));
    }
  }

  std::shared_ptr<TimelineMap> Map() {
    const int64_t size = avio_size(m_Context->pb);
    if (size <= 0 || !m_Packet) return nullptr;
    std::vector<Sample> samples;
    for (int i = 0; i < kWindows; ++i) {
      const Sample sample = SampleAt(size * i / kWindows);
      if (sample.Valid() && (samples.empty() || sample.pos > samples.back().pos)) samples.push_back(sample);
    }
    auto map = std::make_shared<TimelineMap>(m_TimeBases, m_Reference);
    if (samples.empty()) return map;
    m_UnitsPerByte = TypicalRate(samples);

    std::vector<int64_t> shifts(m_TimeBases.size(), 0);
    std::vector<std::pair<Sample, int64_t>> places;  // samples with the shift of their part
    places.emplace_back(samples.front(), 0);
    for (size_t i = 0; i + 1 < samples.size() && static_cast<int>(map->Joins().size()) < kMostJoins; ++i) {
      Sample left = samples[i];
      const Sample& right = samples[i + 1];
      // More than one join may lie between two windows: each one found
      // starts the comparison again from its first packet.
      while (!Consistent(left, right) && static_cast<int>(map->Joins().size()) < kMostJoins) {
        Sample after;
        if (!FindJoin(left, right, shifts, *map, after)) break;
        places.emplace_back(after, shifts[m_Reference]);
        left = after;
      }
      places.emplace_back(right, shifts[m_Reference]);
    }
    for (const auto& [sample, shift] : places) map->NotePlace(m_Reference, sample.dts + shift, sample.pos, false);
    return map;
  }

 private:
  int64_t Us(int stream, int64_t units) const { return av_rescale_q(units, m_TimeBases[stream], kMicrosecond); }

  bool SeekToByte(int64_t pos) { return m_Demuxer.SeekToByte(pos) >= 0; }
  bool ReadPacket() { return m_Demuxer.ReadAnyPacket(m_Packet.get()) == ReadStatus::kOk; }

  Sample SampleAt(int64_t pos) {
    Sample sample;
    if (!SeekToByte(pos)) return sample;
    while (ReadPacket()) {
      PacketUnrefGuard unref(m_Packet.get());
      if (m_Packet->stream_index == m_Reference && m_Packet->dts != AV_NOPTS_VALUE && m_Packet->pos >= 0) {
        sample.pos = m_Packet->pos;
        sample.dts = m_Packet->dts;
        return sample;
      }
      if (avio_tell(m_Context->pb) - pos > kWindowBytes) break;
    }
    return sample;
  }

  // Stamp units per byte in the middle of the file's stretches that run on.
  double TypicalRate(const std::vector<Sample>& samples) const {
    std::vector<double> rates;
    for (size_t i = 0; i + 1 < samples.size(); ++i) {
      const int64_t units = samples[i + 1].dts - samples[i].dts;
      const int64_t bytes = samples[i + 1].pos - samples[i].pos;
      if (units > 0 && bytes > 0) rates.push_back(static_cast<double>(units) / static_cast<double>(bytes));
    }
    if (rates.empty()) return 0;
    std::nth_element(rates.begin(), rates.begin() + rates.size() / 2, rates.end());
    return rates[rates.size() / 2];
  }

  // The stamps of two places read as one recording: they do not step back,
  // and step forward no further than their bytes allow at a few times the
  // file's rate.
  bool Consistent(const Sample& left, const Sample& right) const {
    const int64_t stepUs = Us(m_Reference, right.dts - left.dts);
    if (stepUs < -kBackwardJumpUs) return false;
    const double expectedUs =
        static_cast<double>(Us(m_Reference, static_cast<int64_t>(m_UnitsPerByte * static_cast<double>(right.pos - left.pos))));
    return static_cast<double>(stepUs) <= 3 * expectedUs + static_cast<double>(kForwardJumpUs);
  }

  // Narrows a stretch whose ends disagree to the packets where the stamps
  // jump, and reads them: a new part of the map, and the first sample after.
  bool FindJoin(Sample left, Sample right, std::vector<int64_t>& shifts, TimelineMap& map, Sample& after) {
    while (right.pos - left.pos > kScanBytes) {
      const Sample middle = SampleAt(left.pos + (right.pos - left.pos) / 2);
      if (!middle.Valid() || middle.pos <= left.pos || middle.pos >= right.pos) break;
      if (Consistent(left, middle)) {
        left = middle;
      } else {
        right = middle;
      }
    }
    // Every stream's last packet before its jump and first after it.
    const size_t count = m_TimeBases.size();
    std::vector<int64_t> endBefore(count, AV_NOPTS_VALUE), firstAfter(count, AV_NOPTS_VALUE);
    std::vector<int64_t> firstBytes(count, -1), lastBytes(count, left.pos);
    int64_t firstShown = AV_NOPTS_VALUE;  // the reference stream's first packet after, as shown
    std::vector<bool> jumped(count, false);
    if (!SeekToByte(left.pos)) return false;
    const int64_t stop = right.pos + kScanPastBytes;
    while (ReadPacket()) {
      PacketUnrefGuard unref(m_Packet.get());
      const int s = m_Packet->stream_index;
      if (s < 0 || static_cast<size_t>(s) >= count || !m_Wanted[s] || m_Packet->dts == AV_NOPTS_VALUE) continue;
      if (!jumped[s]) {
        if (endBefore[s] != AV_NOPTS_VALUE) {
          const int64_t stepUs = Us(s, m_Packet->dts - endBefore[s]);
          if (stepUs < -kBackwardJumpUs || stepUs > kForwardJumpUs) {
            jumped[s] = true;
            firstAfter[s] = m_Packet->dts;
            // A packet split from a PES has no position of its own: the one
            // after the PES before it stands in.
            firstBytes[s] = m_Packet->pos >= 0 ? m_Packet->pos : lastBytes[s] + 1;
            if (s == m_Reference) firstShown = m_Packet->pts != AV_NOPTS_VALUE ? m_Packet->pts : m_Packet->dts;
          }
        }
        if (!jumped[s]) endBefore[s] = m_Packet->dts + std::max<int64_t>(m_Packet->duration, 0);
        if (m_Packet->pos >= 0) lastBytes[s] = m_Packet->pos;
      }
      bool all = true;
      for (size_t i = 0; i < count; ++i) all = all && (!m_Wanted[i] || jumped[i]);
      if (all || avio_tell(m_Context->pb) > stop) break;
    }
    if (!jumped[m_Reference]) return false;

    // The later part runs on from where the reference stream ended, every
    // stream of it by the same step, so that each recording keeps its own
    // sync: its sound starts where it started against its pictures, and
    // what overlaps the sound before or is missing at the join is settled by
    // the sound (AudioStream drops the one and fills the other with silence).
    if (endBefore[m_Reference] == AV_NOPTS_VALUE) return false;
    const int64_t referenceDelta = endBefore[m_Reference] - firstAfter[m_Reference];
    std::vector<int64_t> newShifts(count, 0);
    for (size_t s = 0; s < count; ++s)
      newShifts[s] = shifts[s] + av_rescale_q(referenceDelta, m_TimeBases[m_Reference], m_TimeBases[s]);
    TimelineMap::Join join;
    join.byte = firstBytes[m_Reference];
    join.timeUs = Us(m_Reference, firstShown + newShifts[m_Reference]);
    map.AddPart(firstBytes, newShifts, join);
    shifts = newShifts;
    after.pos = firstBytes[m_Reference];
    after.dts = firstAfter[m_Reference];
    return true;
  }

  Demuxer& m_Demuxer;
  AVFormatContext* m_Context;
  int m_Reference;
  PacketPtr m_Packet;
  std::vector<AVRational> m_TimeBases;
  std::vector<bool> m_Wanted;
  double m_UnitsPerByte = 0;
};

}  // namespace

bool HasRecordedTimeline(const AVFormatContext* formatContext) {
  const char* name = formatContext->iformat->name;
  return std::strcmp(name, "mpegts") == 0 || std::strcmp(name, "mpeg") == 0;
}

std::shared_ptr<TimelineMap> MapTimeline(Demuxer& demuxer) {
  const AVFormatContext* formatContext = demuxer.Context();
  if (!HasRecordedTimeline(formatContext) || formatContext->pb == nullptr || formatContext->pb->seekable == 0)
    return nullptr;
  const int reference = ReferenceStream(formatContext);
  if (reference < 0) return nullptr;
  return JoinFinder(demuxer, reference).Map();
}

}  // namespace velmora
