/*
 * Splits a chained stream into its chains and maps every chain's stamps onto one continuous
 * timeline. ChainFinder::Note sees packets in file order. Header packets mark the byte where the
 * next chain begins and the rate its identification header names; the next sound packet opens a
 * new chain, and later sound packets only extend its end. Placed lays the chains end to end from
 * the stream's start, converting each chain's span from its own sample rate into time-base units.
 * ChainedStampMender then rewrites each packet's pts and dts according to the chain its byte
 * position falls in.
 */
#include "bitstream/StreamChains.h"

#include <algorithm>
#include <cstring>

#include "base/StreamClock.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace velmora {

namespace {

// Opus stamps count samples at 48 kHz, whatever rate was encoded.
constexpr int kOpusStampRate = 48000;

// `samples` at `rate` in time-base units.
int64_t UnitsOfSamples(int64_t samples, int rate, AVRational timeBase) {
  // Without a usable rate or time base, the samples are returned unchanged as units.
  if (rate <= 0 || timeBase.num <= 0 || timeBase.den <= 0) return samples;
  return StreamClock{timeBase, 0, rate}.UnitsOfSample(samples);
}

}  // namespace

int ChainHeaderRate(const uint8_t* data, int size) {
  if (data == nullptr) return 0;
  // This is the Vorbis identification header: packet type 1, "vorbis", a 32-bit version, one
  // channel byte, then the little-endian sample rate at offset 12. A zero rate or one above a
  // million yields 0.
  if (size >= 16 && data[0] == 1 && std::memcmp(data + 1, "vorbis", 6) == 0) {
    const uint32_t rate = AV_RL32(data + 12);
    return rate > 0 && rate <= 1000000 ? static_cast<int>(rate) : 0;
  }
  if (size >= 19 && std::memcmp(data, "OpusHead", 8) == 0) return kOpusStampRate;
  return 0;
}

void ChainFinder::Note(const AVPacket& packet, int firstRate) {
  if (packet.duration <= 0 || packet.pts == AV_NOPTS_VALUE) {
    // Headers (and empty packets): a new chain begins with them.
    if (m_HeaderByte < 0 && packet.pos >= 0 && !m_Chains.empty()) m_HeaderByte = packet.pos;
    const int rate = ChainHeaderRate(packet.data, packet.size);
    if (rate > 0) m_HeaderRate = rate;
    return;
  }
  const int64_t end = packet.pts + packet.duration;
  if (m_Chains.empty() || m_HeaderByte >= 0) {
    StreamChain chain;
    chain.startByte = m_Chains.empty() ? 0 : m_HeaderByte;
    chain.firstUnits = packet.pts;
    chain.endUnits = end;
    // The rate comes from the new headers, else from the caller's rate for the first chain, else
    // from the chain before.
    chain.rate = m_HeaderRate > 0 ? m_HeaderRate : (m_Chains.empty() ? firstRate : m_Chains.back().rate);
    m_Chains.push_back(chain);
    m_HeaderByte = -1;
    m_HeaderRate = 0;
    return;
  }
  // max keeps a packet stamped earlier than the latest from shrinking the chain's end.
  m_Chains.back().endUnits = std::max(m_Chains.back().endUnits, end);
}

std::vector<StreamChain> ChainFinder::Placed(int64_t start, AVRational timeBase) const {
  if (m_Chains.size() < 2) return {};
  std::vector<StreamChain> chains = m_Chains;
  // The first chain begins at the stream's start, where the decoder's output
  // of it begins (what precedes, the decoder drops); a later one with its
  // first packet, all of whose sound the decoder gives.
  chains.front().firstUnits = start;
  // Each chain begins where the one before ends. Example: with time base 1/48000 and 48 kHz
  // chains, a first chain spanning 0 to 96000 from start 0 places the next chain, whose stamps
  // restart, at 96000.
  int64_t at = start;
  for (StreamChain& chain : chains) {
    chain.timelineUnits = at;
    at += UnitsOfSamples(chain.endUnits - chain.firstUnits, chain.rate, timeBase);
  }
  return chains;
}

int64_t ChainFinder::Length(const std::vector<StreamChain>& chains, int64_t start, AVRational timeBase) {
  if (chains.empty()) return 0;
  const StreamChain& last = chains.back();
  // This is the last chain's place plus its span in time-base units, less the start.
  return last.timelineUnits + UnitsOfSamples(last.endUnits - last.firstUnits, last.rate, timeBase) - start;
}

void ChainedStampMender::SetChains(std::vector<StreamChain> chains, AVRational timeBase) {
  m_Chains = std::move(chains);
  m_TimeBase = timeBase;
  m_Current = 0;
}

int64_t ChainedStampMender::OnTimeline(const StreamChain& chain, int64_t units) const {
  return chain.timelineUnits + UnitsOfSamples(units - chain.firstUnits, chain.rate, m_TimeBase);
}

void ChainedStampMender::Mend(AVPacket& packet) {
  if (m_Chains.empty()) return;
  if (packet.pos >= 0) {
    // The search starts again from the first chain on each positioned packet, so a seek backwards
    // picks the right chain. startByte rises from chain to chain because chains are found in file
    // order.
    m_Current = 0;
    while (m_Current + 1 < m_Chains.size() && m_Chains[m_Current + 1].startByte <= packet.pos) ++m_Current;
  }
  // The first chain's stamps are left as the file has them.
  if (m_Current == 0) return;
  const StreamChain& chain = m_Chains[m_Current];
  if (packet.pts != AV_NOPTS_VALUE) packet.pts = OnTimeline(chain, packet.pts);
  if (packet.dts != AV_NOPTS_VALUE) packet.dts = OnTimeline(chain, packet.dts);
}

}  // namespace velmora
