// The timeline of a transport or program stream, learnt cheaply at open and
// refined as the file is read.
//
// Recordings joined end to end (a capture restarted, segments stitched, an
// encoder restarted mid-recording) leave stamps that jump forward or start
// again. The map splits such a file into parts by byte position and reads
// them one after another, each stream of a later part shifted so that it runs
// on right after the same stream of the part before, as the ffmpeg program
// reads the file in order. Demuxers correct every packet's stamps with it, so
// everything above them sees one timeline.
//
// The map also keeps where the file was seen to be (a byte position and a
// stamp, from the windows read at open, every key picture read and every
// landing), from which a seek lands by bytes, without an index and without a
// search of the file by stamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace velmora {

class TimelineMap {
 public:
  // Where a later part begins: the byte of its first packet (of the stream
  // the joins were found on), and its place on the timeline in microseconds
  // of the corrected stamps.
  struct Join {
    int64_t byte = 0;
    int64_t timeUs = 0;
  };

  // One time base per stream of the file; `reference`: the stream whose
  // stamps the joins were found on (the video, else the first audio).
  TimelineMap(std::vector<AVRational> timeBases, int reference);

  int Reference() const { return m_Reference; }
  const std::vector<Join>& Joins() const { return m_Joins; }

  // A later part begins: for each stream, the byte of its first packet there
  // (-1 when none was seen: the reference stream's counts), and the units to
  // add to its stamps (AV_NOPTS_VALUE: the reference stream's shift).
  void AddPart(const std::vector<int64_t>& firstBytes, const std::vector<int64_t>& shiftUnits, Join join);
  // The units to add to the stamps of a packet of `stream` read at byte `pos`.
  int64_t ShiftAt(int stream, int64_t pos) const;

  // A place seen in the file: the corrected stamp `units` of `stream` at byte
  // `pos`; `key`: a packet a decoder can start from.
  void NotePlace(int stream, int64_t units, int64_t pos, bool key);
  // A read ran on without a seek through this key picture: the distance from
  // the key seen before it tells how far apart key pictures lie.
  void NoteKeyInterval(int64_t microseconds);
  // Where a seek of `stream` to its corrected stamp `units` (the key picture
  // at or before it) should land: a byte, or -1 when nothing is known.
  int64_t LandingByte(int stream, int64_t units) const;

  int64_t MicrosecondsOf(int stream, int64_t units) const;
  int64_t UnitsOf(int stream, int64_t microseconds) const;

 private:
  struct Part {
    std::vector<int64_t> firstBytes;  // per stream
    std::vector<int64_t> shifts;      // per stream, units
  };
  struct Place {
    int64_t pos = 0;
    bool key = false;
  };

  std::vector<AVRational> m_TimeBases;
  int m_Reference = 0;
  std::vector<Part> m_Parts;
  std::vector<Join> m_Joins;
  std::map<int64_t, Place> m_Places;  // by corrected time, microseconds
  int64_t m_KeyIntervalUs = 0;
};

}  // namespace velmora
