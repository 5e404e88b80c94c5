// Time stamps of MPEG-1 and MPEG-2 video packets, mended where the demuxer
// hands them to the wrong packet or has none to give.
#pragma once

#include <cstdint>

#include "base/PacketHooks.h"

namespace velmora {

// Places MPEG-1/2 pictures in presentation order from their own headers:
// a picture's temporal reference counts its place in its group of pictures,
// and a group begins where the pictures of the groups before it end. Exact
// from the first group read on, whatever the container says, and also where
// pictures shown before a later one are missing (a file cut after a key
// picture whose leading pictures were not yet written).
class MpegPictureOrder {
 public:
  // The place in presentation order, counted from the first group read, of
  // the picture that starts in `data`; -1 when no picture starts there or
  // no group header came yet.
  int64_t Place(const uint8_t* data, int size);
  // Counting starts again at the next group header.
  void Restart();

 private:
  bool m_InGroup = false;
  int64_t m_GroupStart = 0;
  int m_MostReference = -1;  // of the pictures of the current group so far
};

class MpegVideoStamps final : public PacketMender {
 public:
  // The stream whose packets come; streams of other codecs pass unchanged.
  void Configure(const AVCodecParameters* parameters);
  // Stamps every picture from its headers, the first group at `startUnits`,
  // each picture `unitsPerFrame` after the one before, for a container whose
  // own stamps cannot be trusted. False for other codecs.
  bool StampFromHeaders(int64_t startUnits, int64_t unitsPerFrame);
  bool StampsFromHeaders() const { return m_FromHeaders; }

  // The decoder was flushed for a seek: nothing carries over. `fromFileStart`:
  // reading starts again at the first byte, where the first group is.
  void Reset(bool fromFileStart);

  void Mend(AVPacket& packet) override;

 private:
  // A program or transport stream stamps a PES with the time of the first
  // picture that begins in it. After a seek into the middle of a PES, the
  // parser hands out the bytes before that picture (the tail of the picture
  // before, cut by the landing) as a packet of their own with the PES's
  // stamps, and gives the picture that does begin there stamps guessed from
  // its neighbours, a few frames off. The stamps go to that picture.
  void MoveStampsOffTails(AVPacket& packet);

  struct Stamps {
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    int64_t pos = -1;
  };

  bool m_Mpeg = false;
  // The stamps of a packet that held no picture start, for the next packet.
  bool m_HasPending = false;
  Stamps m_Pending;

  bool m_FromHeaders = false;
  int64_t m_StartUnits = 0;
  int64_t m_UnitsPerFrame = 1;
  MpegPictureOrder m_Order;
};

// Whether `data` holds the start of a picture of MPEG-1 or MPEG-2 video (a
// picture start code).
bool HoldsMpegPictureStart(const uint8_t* data, int size);

}  // namespace velmora
