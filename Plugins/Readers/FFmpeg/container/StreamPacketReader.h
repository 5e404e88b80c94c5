// Packet source and decode step shared by the video and audio streams.
#pragma once

#include <cstdint>

#include "container/Demuxer.h"
#include "base/FFmpegHolders.h"
#include "base/PacketHooks.h"

namespace velmora {

// Reads the packets of one stream from a demuxer that other streams may read
// too. It keeps the running timestamps that FFmpeg no longer makes public:
//  - CurrentDts(): where reading resumes. After each packet of the stream its
//    dts plus its duration; after attaching or seeking, the dts of the
//    stream's next packet, which is read ahead and held for the next read;
//    AV_NOPTS_VALUE when unknown (e.g. a seek that landed at end of file).
//  - HasSeenDts(): whether any packet of the stream has come with a dts.
class StreamPacketReader {
 public:
  StreamPacketReader();

  // Binds the reader to a stream of a demuxer and reads ahead to the
  // stream's next packet. The demuxer stays owned by the caller.
  void Attach(Demuxer* demuxer, int streamIndex);
  void Detach();

  // Next packet of the stream into `packet` (the caller unrefs it). A reader
  // whose demuxer was moved by someone else since it last read or resynced
  // answers kPacketsLost, like one whose waiting packets were dropped.
  ReadStatus ReadPacket(AVPacket* packet);

  // Demuxer seeks; on success the stream's next packet is read ahead so that
  // CurrentDts() tells where reading resumes. Return the seek's own result.
  int SeekFrame(int64_t timestamp, int flags);
  int SeekFile(int64_t minTimestamp, int64_t timestamp, int64_t maxTimestamp, int flags);
  // Back to the first byte of the file, for streams that cannot seek by time.
  int Rewind();
  // To a byte position of the file, for streams whose key pictures are known by position.
  int SeekToByte(int64_t position);
  // After the demuxer was moved for every stream at once: forgets the read
  // ahead and reads ahead again from where the demuxer now stands.
  void Resync();

  // Lets go of a demuxer about to close, keeping the packet read ahead and
  // the place of the last packet it read; ResumeOn a demuxer opened again on
  // the same file and sought to before that place reads the stream's packets
  // through it, so that reading goes on with the packet after it. False when
  // the stream passes that place without meeting it (the reader then stands
  // nowhere known, as after a seek, and may try again after another seek).
  void Suspend();
  bool ResumeOn(Demuxer* demuxer);
  // Where the demuxer is to be sought for ResumeOn: the decode time of the
  // packet it resumes after (AV_NOPTS_VALUE when unknown), and the position
  // of the packet with a position it counts from (-1 when none).
  int64_t ResumeDts() const;
  int64_t ResumePosition() const { return m_ResumeAfter.known ? m_ResumeAfter.anchorPos : -1; }

  // The demuxer was moved by someone else since this reader last read or
  // resynced: where it reads next is not where its stream stands.
  bool IsStale() const { return m_Demuxer != nullptr && m_Demuxer->SeekCount() != m_SeekCount; }

  // Every packet handed out goes through `mender` first (null: none). Kept
  // while the reader is attached to other demuxers.
  void SetMender(PacketMender* mender) { m_Mender = mender; }
  // Packets that the end of the file cut in two are not handed out: a
  // picture decoded from one is damaged. (PCM cut in two still holds whole
  // samples.)
  void DropSamplesCutByTheEnd(bool drop) { m_DropsCutSamples = drop; }
  // Also the one at `pts` (AV_NOPTS_VALUE: none), which the survey found cut
  // though the demuxer does not say so.
  void DropCutPacketAt(int64_t pts) { m_CutPacketPts = pts; }

  int64_t CurrentDts() const { return m_CurrentDts; }
  // The stream's next packet, read ahead; null when there is none.
  const AVPacket* LookAhead() const { return m_HasLookAhead ? m_LookAhead.get() : nullptr; }
  void SetCurrentDts(int64_t dts) { m_CurrentDts = dts; }
  bool HasSeenDts() const { return m_SeenDts; }

 private:
  // Where a packet lies in the file, to know it again in another demuxer:
  // the last packet before it that had a position (the frames a parser cuts
  // from one PES after its first have none) and how many came after that.
  struct PacketPlace {
    int64_t dts = AV_NOPTS_VALUE;
    int size = 0;
    uint64_t digest = 0;  // of its bytes
    int64_t anchorPos = -1;
    int sinceAnchor = 0;
    bool known = false;
    // The demuxer makes the stamps up as it reads (elementary streams): after
    // a seek they may differ, and the position alone tells the packet.
    bool stampsMadeUp = false;
  };
  void ReadAhead();
  void ForgetLookAhead();
  ReadStatus ReadFromDemuxer(AVPacket* packet);

  Demuxer* m_Demuxer = nullptr;
  PacketMender* m_Mender = nullptr;
  bool m_DropsCutSamples = false;
  int64_t m_CutPacketPts = AV_NOPTS_VALUE;
  int m_StreamIndex = -1;
  uint64_t m_SeekCount = 0;
  PacketPtr m_LookAhead;
  bool m_HasLookAhead = false;
  ReadStatus m_LookAheadStatus = ReadStatus::kOk;  // met while reading ahead, told by the next read
  int64_t m_CurrentDts = AV_NOPTS_VALUE;
  bool m_SeenDts = false;
  PacketPlace m_LastRead;     // the last packet of the stream the demuxer gave
  PacketPlace m_ResumeAfter;  // kept by Suspend
  // Resumed where the demuxer makes the stamps up as it reads (after a seek,
  // from an estimate): what its stamps are moved by to go on from those read
  // before, until the next seek.
  int64_t m_StampShift = 0;
};

}  // namespace velmora
