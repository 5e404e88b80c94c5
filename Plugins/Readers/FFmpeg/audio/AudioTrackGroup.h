// The audio tracks of one file, read through one demuxer. The selected tracks
// move together (a combined block asks each for the same range, a seek moves
// each to one time), so a combined block or a seek of every selected track
// costs one pass over the file and one demuxer seek, however many tracks
// there are. README.md in this folder tells the whole story.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/AudioStream.h"
#include "container/Demuxer.h"
#include "QXAPI/IReader.h"

namespace velmora {

class AudioTrackGroup {
 public:
  // `adopted`: a demuxer already open on `path` and not yet read from (the
  // reader's own, when the file has no video), taken over; else the group
  // opens a demuxer when a track first needs it, on `file` (the reader's
  // open file) when given.
  explicit AudioTrackGroup(std::string path, std::unique_ptr<Demuxer> adopted = nullptr, bool canSeek = true,
                           std::shared_ptr<SourceFile> file = nullptr);
  // A group of one track, opened on its own (tests, benchmarks): the group
  // opens the file, opens the track of stream `streamIndex`, owns it
  // (OwnTrack) and reads its first frame. Null when any of it fails.
  static std::unique_ptr<AudioTrackGroup> OpenTrack(const std::string& path, int streamIndex,
                                                    const StreamFacts& facts = {});
  AudioStream* OwnTrack() const { return m_OwnTrack.get(); }
  ~AudioTrackGroup();
  AudioTrackGroup(const AudioTrackGroup&) = delete;
  AudioTrackGroup& operator=(const AudioTrackGroup&) = delete;

  const std::string& Path() const { return m_Path; }
  // Takes over the reader's demuxer, open on the path and not yet read from,
  // before any track has read.
  void Adopt(std::unique_ptr<Demuxer> opened);
  bool CanSeek() const;

  // The reader's tracks join once open and leave before they close; the
  // group does not own them.
  void AddTrack(AudioStream* track);
  void RemoveTrack(AudioStream* track);

  // The tracks read together from now on; the demuxer discards every other
  // stream. A track that joins the selection starts where the selection
  // stands (the first track of the old selection that is still open).
  void Select(const std::vector<AudioStream*>& tracks);

  // The demuxer, opened with every track activated on first use; null when
  // the file cannot be opened.
  Demuxer* Open();

  // Seeks each track to host time `t`, in one demuxer seek where one is
  // needed: a status per track, as AudioStream::Seek gives it; t.value is
  // rewritten with the time the last track reached.
  std::vector<QXResult> Seek(const std::vector<AudioStream*>& tracks, IReader::TTime& t);
  // The same with a time of its own for each track, each rewritten with the
  // time that track reached.
  std::vector<QXResult> Seek(const std::vector<AudioStream*>& tracks, std::vector<IReader::TTime>& targets);

  // Fills the host's record from `track`, placing it anew first where the
  // demuxer went on without it.
  QXResult Deliver(AudioStream& track, KVAudio_t* audio);

  // Fresh decoders for these tracks at the start of the file; the demuxer
  // starts afresh (every track of the group is read again from the top).
  void Reopen(const std::vector<AudioStream*>& tracks);

  // Idle: the demuxer closes and every track lets go of what it can
  // rebuild (AudioStream::Hibernate). The next read opens the demuxer again,
  // seeks once before the earliest packet a track reads on from, and each
  // track resumes there.
  void Hibernate();

 private:
  // A track found that the demuxer moved on without it: the selected tracks
  // and it are placed anew where each stands.
  QXResult Realign(AudioStream* track);

  // Seek or read on: the one decision of how the tracks the group moves
  // together reach their samples. Read on when every track gets to its
  // sample by decoding from where it stands (ahead of it, and within a second
  // of decoding or in a container whose seeks cannot place it); else land
  // with one demuxer seek where every track's container allows it; else
  // read again from the top.
  enum class Approach { kReadOn, kLand, kRestart };
  Approach ApproachTo(const std::vector<AudioStream*>& tracks, const std::vector<int64_t>& fileSamples) const;
  // Moves each track so that its next sample is the given sample count.
  QXResult Place(const std::vector<AudioStream*>& tracks, const std::vector<int64_t>& fileSamples);
  QXResult SeekAndParse(const std::vector<AudioStream*>& tracks, const std::vector<int64_t>& fileSamples);
  // A chained stream alone in its file, to a target in a later chain: lands
  // on the chain's first page (its headers) and reads to the target.
  // kResultFailed when that does not apply or the landing fails.
  QXResult LandOnChain(const std::vector<AudioStream*>& tracks, const std::vector<int64_t>& fileSamples);
  // Back to the start with a fresh demuxer, every track counting from 0.
  bool RestartFromTop();
  // After Hibernate: the tracks read on from where they stood.
  void ResumeTracks(Demuxer& demuxer);
  void CloseDemuxer();
  // Every track's stream is there, with the codec and time base described.
  bool HasTracksAsDescribed(const Demuxer& demuxer) const;
  std::vector<int> StreamsOf(const std::vector<AudioStream*>& tracks) const;

  std::string m_Path;
  SharedDemuxer m_Demuxer;
  bool m_CanSeek = true;
  bool m_Activated = false;
  // The tracks were placed when the group went to sleep.
  bool m_Resumable = false;
  std::vector<AudioStream*> m_Tracks;
  std::unique_ptr<AudioStream> m_OwnTrack;
  std::vector<AudioStream*> m_Selected;
  // Tracks that joined the selection and wait to be placed where it stands.
  std::vector<AudioStream*> m_Joining;
};

}  // namespace velmora
