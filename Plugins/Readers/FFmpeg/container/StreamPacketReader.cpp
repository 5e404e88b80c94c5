#include "container/StreamPacketReader.h"

namespace velmora {

namespace {

// A resume that has not met its packet after this many gives up.
constexpr int kMostPacketsBeforeResuming = 100000;

// Every packet read is digested, so only its ends are: with its position,
// size and stamp they tell it apart, and a 1080p picture's hundreds of
// kilobytes would cost a pass over memory at every read.
constexpr int kDigestedEndBytes = 64;

uint64_t DigestOf(const AVPacket& packet) {
  uint64_t digest = 1469598103934665603ull;  // FNV-1a
  auto take = [&](int from, int to) {
    for (int i = from; i < to; ++i) digest = (digest ^ packet.data[i]) * 1099511628211ull;
  };
  if (packet.data == nullptr || packet.size <= 0) return digest;
  if (packet.size <= 2 * kDigestedEndBytes) {
    take(0, packet.size);
  } else {
    take(0, kDigestedEndBytes);
    take(packet.size - kDigestedEndBytes, packet.size);
  }
  return digest;
}

}  // namespace

StreamPacketReader::StreamPacketReader() : m_LookAhead(av_packet_alloc()) {}

void StreamPacketReader::Attach(Demuxer* demuxer, int streamIndex) {
  Detach();
  m_Demuxer = demuxer;
  m_StreamIndex = streamIndex;
  Resync();
}

void StreamPacketReader::ForgetLookAhead() {
  if (m_LookAhead) av_packet_unref(m_LookAhead.get());
  m_HasLookAhead = false;
  m_LookAheadStatus = ReadStatus::kOk;
}

void StreamPacketReader::Detach() {
  ForgetLookAhead();
  m_Demuxer = nullptr;
  m_StreamIndex = -1;
  m_SeekCount = 0;
  m_CurrentDts = AV_NOPTS_VALUE;
  m_SeenDts = false;
  m_LastRead = PacketPlace{};
  m_ResumeAfter = PacketPlace{};
  m_StampShift = 0;
}

void StreamPacketReader::Suspend() {
  m_ResumeAfter = m_LastRead;
  if (m_Demuxer != nullptr && m_Demuxer->Context() != nullptr) {
    const int flags = m_Demuxer->Context()->iformat->flags;
    m_ResumeAfter.stampsMadeUp = (flags & (AVFMT_GENERIC_INDEX | AVFMT_NOTIMESTAMPS)) != 0;
  }
  m_Demuxer = nullptr;
}

int64_t StreamPacketReader::ResumeDts() const { return m_ResumeAfter.known ? m_ResumeAfter.dts : AV_NOPTS_VALUE; }

bool StreamPacketReader::ResumeOn(Demuxer* demuxer) {
  m_Demuxer = demuxer;
  m_SeekCount = demuxer != nullptr ? demuxer->SeekCount() : 0;
  // Kept for another try after another seek.
  const PacketPlace place = m_ResumeAfter;
  // Without a position, and a decode time where the stamps are the file's,
  // a packet cannot be told again.
  if (demuxer == nullptr || !place.known || place.anchorPos < 0 || (place.dts == AV_NOPTS_VALUE && !place.stampsMadeUp))
    return false;
  const PacketPtr packet(av_packet_alloc());
  if (!packet) return false;
  bool anchored = false;
  int since = 0;
  m_StampShift = 0;
  for (int read = 0; read < kMostPacketsBeforeResuming; ++read) {
    if (demuxer->ReadPacket(m_StreamIndex, packet.get()) != ReadStatus::kOk) return false;
    const AVPacket& p = *packet;
    const int64_t pos = p.pos;
    const int64_t dts = p.dts;
    const int size = p.size;
    const uint64_t digest = DigestOf(p);
    av_packet_unref(packet.get());
    if (pos > place.anchorPos) return false;  // passed it without meeting it
    if (anchored && (pos < 0 || pos == place.anchorPos)) {
      ++since;
    } else if (pos >= 0) {
      anchored = pos == place.anchorPos;
      since = 0;
    }
    if (!anchored || since < place.sinceAnchor) continue;
    if (since > place.sinceAnchor) return false;
    // The same bytes at the same place are the same packet, whatever its
    // stamp: a demuxer that counts its stamps from where a seek asked to go
    // (elementary streams, an MXF without its index) stamps it anew, and the
    // packets after it go on from the stamps read before the pause.
    if (size == place.size && digest == place.digest) {
      if ((dts == AV_NOPTS_VALUE) != (place.dts == AV_NOPTS_VALUE)) return false;
      m_StampShift = dts != AV_NOPTS_VALUE ? place.dts - dts : 0;
      m_LastRead = place;
      return true;
    }
    // An earlier packet at the same position (several to one PES): on.
    if (place.stampsMadeUp || dts == AV_NOPTS_VALUE || dts >= place.dts) return false;
  }
  return false;
}

void StreamPacketReader::Resync() {
  if (m_Demuxer != nullptr) m_SeekCount = m_Demuxer->SeekCount();
  m_StampShift = 0;
  ReadAhead();
}

void StreamPacketReader::ReadAhead() {
  ForgetLookAhead();
  if (!m_LookAhead || m_Demuxer == nullptr) return;
  const ReadStatus status = ReadFromDemuxer(m_LookAhead.get());
  if (status != ReadStatus::kOk) {
    m_CurrentDts = AV_NOPTS_VALUE;
    if (status != ReadStatus::kEndOfFile) m_LookAheadStatus = status;
    return;
  }
  m_HasLookAhead = true;
  const AVPacket* packet = m_LookAhead.get();
  m_CurrentDts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
}

ReadStatus StreamPacketReader::ReadPacket(AVPacket* packet) {
  if (packet == nullptr || m_Demuxer == nullptr) return ReadStatus::kFailed;
  if (m_Demuxer->SeekCount() != m_SeekCount) {
    // Moved by someone else: the read-ahead and the position are stale.
    m_SeekCount = m_Demuxer->SeekCount();
    ForgetLookAhead();
    return ReadStatus::kPacketsLost;
  }
  for (;;) {
    ReadStatus status = ReadStatus::kOk;
    if (m_HasLookAhead) {
      av_packet_move_ref(packet, m_LookAhead.get());
      m_HasLookAhead = false;
    } else if (m_LookAheadStatus != ReadStatus::kOk) {
      status = m_LookAheadStatus;
      m_LookAheadStatus = ReadStatus::kOk;
    } else {
      status = ReadFromDemuxer(packet);
    }
    if (status != ReadStatus::kOk) return status;
    const bool cut = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0 ||
                     (m_CutPacketPts != AV_NOPTS_VALUE && packet->pts == m_CutPacketPts);
    if (!m_DropsCutSamples || !cut || !m_Demuxer->AtEndOfFile()) break;
    av_packet_unref(packet);
  }
  if (m_Mender != nullptr) m_Mender->Mend(*packet);

  if (packet->dts != AV_NOPTS_VALUE) {
    m_SeenDts = true;
    m_CurrentDts = packet->dts + packet->duration;
  } else if (packet->pts != AV_NOPTS_VALUE) {
    m_CurrentDts = packet->pts + packet->duration;
  }
  return ReadStatus::kOk;
}

ReadStatus StreamPacketReader::ReadFromDemuxer(AVPacket* packet) {
  const ReadStatus status = m_Demuxer->ReadPacket(m_StreamIndex, packet);
  if (status != ReadStatus::kOk) return status;
  if (m_StampShift != 0) {
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += m_StampShift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += m_StampShift;
  }
  // Packets without a position, or at the position of the one before (a
  // stamp repeated), count on from the last that had a new one.
  const bool sameAnchor = m_LastRead.known && (packet->pos < 0 || packet->pos == m_LastRead.anchorPos);
  const int64_t anchorPos = sameAnchor ? m_LastRead.anchorPos : packet->pos;
  const int sinceAnchor = sameAnchor ? m_LastRead.sinceAnchor + 1 : 0;
  m_LastRead = PacketPlace{packet->dts, packet->size, DigestOf(*packet), anchorPos, sinceAnchor, true, false};
  return status;
}

int StreamPacketReader::SeekFrame(int64_t timestamp, int flags) {
  if (m_Demuxer == nullptr) return AVERROR(EINVAL);
  const int status = m_Demuxer->SeekFrame(m_StreamIndex, timestamp, flags);
  if (status >= 0) Resync();
  return status;
}

int StreamPacketReader::SeekFile(int64_t minTimestamp, int64_t timestamp, int64_t maxTimestamp, int flags) {
  if (m_Demuxer == nullptr) return AVERROR(EINVAL);
  const int status = m_Demuxer->SeekFile(m_StreamIndex, minTimestamp, timestamp, maxTimestamp, flags);
  if (status >= 0) Resync();
  return status;
}

int StreamPacketReader::Rewind() {
  if (m_Demuxer == nullptr) return AVERROR(EINVAL);
  const int status = m_Demuxer->Rewind();
  if (status >= 0) Resync();
  return status;
}

int StreamPacketReader::SeekToByte(int64_t position) {
  if (m_Demuxer == nullptr) return AVERROR(EINVAL);
  const int status = m_Demuxer->SeekToByte(position);
  if (status >= 0) Resync();
  return status;
}

}  // namespace velmora
