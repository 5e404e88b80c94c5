/*
 * Resamples one track to the selection's rate and packed format on demand. Read re-arms at any
 * place other than where the last read ended. Arm builds a fresh libswresample converter and picks
 * a start on a point where the two sample grids meet. Fill pulls the track's own samples through
 * the group's Deliver, converts them into m_Out and drops what lies before the selection's place.
 * m_NativeNext (the track's sample) and m_Next (the selection's sample) keep the two positions in
 * step between reads.
 */
#include "audio/ConformedTrack.h"

#include <algorithm>
#include <numeric>

#include "audio/AudioStream.h"
#include "audio/AudioTrackGroup.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace velmora {

namespace {

// The track's samples read before the selection's place after a jump, so that
// the converter's filter has the same history as in an in-order read.
constexpr int64_t kHistorySamples = 64;
// Grids that meet less often than this are not waited for: the phase after a
// jump is then that of the nearest sample.
constexpr int64_t kLongestGrid = 4096;

// Rounds toward negative infinity for a positive `by`: FloorDiv(-64, 147) is -1, where plain
// division gives 0.
int64_t FloorDiv(int64_t value, int64_t by) { return value >= 0 ? value / by : -((-value + by - 1) / by); }

}  // namespace

ConformedTrack::ConformedTrack(AudioTrackGroup& group, AudioStream& track, int rate, AVSampleFormat format)
    : m_Group(group),
      m_Track(track),
      m_InRate(track.m_SampleRate),
      m_OutRate(rate),
      m_Channels(track.m_Channels),
      m_InFormat(track.m_TargetSampleFormat),
      m_OutFormat(av_get_packed_sample_fmt(format)) {
  // Any of these unusable leaves the converter null, so Valid is false and m_Next stays -1, and
  // the first Read arms again.
  if (m_InRate <= 0 || m_OutRate <= 0 || m_Channels <= 0 || m_InFormat == AV_SAMPLE_FMT_NONE) return;
  const int64_t common = std::gcd<int64_t>(m_InRate, m_OutRate);
  // The track's samples between two meetings of the grids: 44100 and 48000 share 300, so the grids
  // meet every 147 track samples, which is 160 selection samples.
  const int64_t grid = m_InRate / common;
  m_GridSamples = grid <= kLongestGrid ? grid : 0;
  m_Out.Configure(format, m_Channels, m_OutRate);
  // One second of the track's samples, the most Fill asks for in one delivery.
  m_In.resize(static_cast<size_t>(m_InRate) * m_Channels * av_get_bytes_per_sample(m_InFormat));
  Arm(0);
}

IReader::TTime ConformedTrack::Arm(int64_t hostSample) {
  int64_t nativeStart = 0;
  int64_t outStart = hostSample;
  if (m_GridSamples > 0) {
    const int64_t outGrid = m_GridSamples * m_OutRate / m_InRate;
    // Worked: hostSample 48000 from 44100 rescales to 44100, and less 64 of history is 44036. That
    // floors to 299 grid points, so the track starts at 43953 and the queue at 47840, and Fill
    // drops the 160 samples up to 48000.
    const int64_t wanted = av_rescale(hostSample, m_InRate, m_OutRate) - kHistorySamples;
    const int64_t points = std::max<int64_t>(0, FloorDiv(wanted, m_GridSamples));
    nativeStart = points * m_GridSamples;
    outStart = points * outGrid;
  } else {
    // No grid point is waited for: the track starts at the nearest sample, with no history.
    nativeStart = av_rescale(hostSample, m_InRate, m_OutRate);
  }
  // A fresh converter: its filter starts on the grid point with no history,
  // as it does at the start of the file.
  m_Resampler.reset();
  AVChannelLayout layout{};
  // Both sides get the same default layout for the channel count, so the converter changes only
  // rate and format.
  av_channel_layout_default(&layout, m_Channels);
  SwrContext* resampler = nullptr;
  if (swr_alloc_set_opts2(&resampler, &layout, m_OutFormat, m_OutRate, &layout, m_InFormat, m_InRate, 0, nullptr) >=
      0) {
    m_Resampler.reset(resampler);
    if (swr_init(resampler) < 0) m_Resampler.reset();
  }
  av_channel_layout_uninit(&layout);
  m_Out.ClearAt(outStart);
  m_NativeNext = nativeStart;
  m_Next = hostSample;
  m_Flushed = false;
  return IReader::TTime{nativeStart, m_InRate};
}

bool ConformedTrack::Convert(const uint8_t* in, int inFrames) {
  // An upper bound on the output for `inFrames` more input plus what the filter holds; a null `in`
  // asks for that held tail.
  const int room = swr_get_out_samples(m_Resampler.get(), inFrames);
  if (room < 0) return false;
  if (room == 0) return true;
  SampleBuffer converted(m_Out.BytesFor(room));
  uint8_t* out = converted.data();
  const uint8_t* input = in;
  const int made = swr_convert(m_Resampler.get(), &out, room, in != nullptr ? &input : nullptr, inFrames);
  if (made < 0) return false;
  m_Out.Append(converted.data(), made);
  return true;
}

void ConformedTrack::Hibernate() {
  SampleBuffer().swap(m_In);
  m_Out.Shrink();
}

QXResult ConformedTrack::Fill(uint32_t frames) {
  if (m_In.empty()) m_In.resize(static_cast<size_t>(m_InRate) * m_Channels * av_get_bytes_per_sample(m_InFormat));
  const int64_t wanted = m_Next + static_cast<int64_t>(frames);
  while (m_Out.End() < wanted && !m_Flushed) {
    // The output still missing, in track samples, with 32 to spare; the request below caps it at
    // one second, the size of m_In.
    const int64_t missing = av_rescale(wanted - m_Out.End(), m_InRate, m_OutRate) + 32;
    KVAudio_t request{};
    request.time = static_cast<uint64_t>(std::max<int64_t>(m_NativeNext, 0));
    request.timeScale = static_cast<uint64_t>(m_InRate);
    request.numSamples = static_cast<uint32_t>(std::min<int64_t>(missing, m_InRate));
    request.buffer = m_In.data();
    request.bufferSize = static_cast<uint32_t>(m_In.size());
    const QXResult status = m_Group.Deliver(m_Track, &request);
    if (status == kResultOK && request.numSamples > 0) {
      if (!Convert(m_In.data(), static_cast<int>(request.numSamples))) return kResultFailed;
      m_NativeNext += request.numSamples;
    } else if (status == kResultOK || status == kResultEndOfData) {
      // The track ended: the converter gives what its filter still holds.
      if (!Convert(nullptr, 0)) return kResultFailed;
      m_Flushed = true;
    } else {
      return status;
    }
    // What lies before the selection's place was read only as history.
    m_Out.DropTo(std::min(m_Next, m_Out.End()));
  }
  return kResultOK;
}

QXResult ConformedTrack::Read(int64_t hostSample, uint32_t frames, uint8_t* out, uint32_t& delivered) {
  delivered = 0;
  // Without a converter, a read that continues fails, while a read elsewhere goes on to Arm, which
  // tries to build one again.
  if (!Valid() && hostSample == m_Next) return kResultFailed;
  if (hostSample != m_Next) {
    IReader::TTime start = Arm(hostSample);
    if (!Valid()) return kResultFailed;
    // The track is sought only when it does not already stand at the armed start, and m_NativeNext
    // then follows where the seek left it.
    if (m_Track.HostSample() != start.value) {
      const QXResult sought = m_Group.Seek({&m_Track}, start).front();
      if (sought != kResultOK) return sought;
      m_NativeNext = m_Track.HostSample();
    }
  }
  const QXResult filled = Fill(frames);
  if (filled != kResultOK) return filled;
  // Needed also when Fill's loop did not run. Capping at End keeps the head where the next
  // converted samples belong rather than jumping ahead to m_Next.
  m_Out.DropTo(std::min(m_Next, m_Out.End()));
  delivered = static_cast<uint32_t>(m_Out.Take(out, static_cast<int>(frames)));
  m_Next += delivered;
  // End of data only once the track is flushed and nothing came out; a short block before that is
  // still OK.
  return delivered > 0 || !m_Flushed ? kResultOK : kResultEndOfData;
}

}  // namespace velmora
