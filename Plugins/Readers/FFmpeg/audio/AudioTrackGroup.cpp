#include "audio/AudioTrackGroup.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr int kSeekAttempts = 4;
// How far before the packet a sleeping track reads on after its demuxer is
// sought to when it wakes.
constexpr int64_t kResumeLeadUs = 1000000;
constexpr int64_t kResumeLeadBytes = 256 * 1024;

bool Contains(const std::vector<AudioStream*>& tracks, const AudioStream* track) {
  return std::find(tracks.begin(), tracks.end(), track) != tracks.end();
}

}  // namespace

AudioTrackGroup::AudioTrackGroup(std::string path, std::unique_ptr<Demuxer> adopted, bool canSeek,
                                 std::shared_ptr<SourceFile> file)
    : m_Path(path), m_Demuxer(std::move(path), std::move(adopted), std::move(file)), m_CanSeek(canSeek) {}

std::unique_ptr<AudioTrackGroup> AudioTrackGroup::OpenTrack(const std::string& path, int streamIndex,
                                                            const StreamFacts& facts) {
  std::unique_ptr<Demuxer> demuxer = Demuxer::Open(path);
  if (!demuxer) return nullptr;
  auto track = std::make_unique<AudioStream>();
  if (!track->Open(path, demuxer->Context(), streamIndex, facts)) return nullptr;
  auto group = std::make_unique<AudioTrackGroup>(path, std::move(demuxer));
  group->m_OwnTrack = std::move(track);
  group->AddTrack(group->m_OwnTrack.get());
  group->Select({group->m_OwnTrack.get()});
  if (group->Open() == nullptr || !group->m_OwnTrack->IsActive()) return nullptr;
  return group;
}

AudioTrackGroup::~AudioTrackGroup() {
  // Tracks still open read nothing more from here.
  for (AudioStream* track : m_Tracks) track->Deactivate();
}

bool AudioTrackGroup::CanSeek() const { return m_CanSeek; }

void AudioTrackGroup::Adopt(std::unique_ptr<Demuxer> opened) {
  if (!m_Activated) m_Demuxer.Adopt(std::move(opened));
}

void AudioTrackGroup::AddTrack(AudioStream* track) {
  if (track != nullptr && !Contains(m_Tracks, track)) m_Tracks.push_back(track);
}

void AudioTrackGroup::RemoveTrack(AudioStream* track) {
  m_Tracks.erase(std::remove(m_Tracks.begin(), m_Tracks.end(), track), m_Tracks.end());
  m_Selected.erase(std::remove(m_Selected.begin(), m_Selected.end(), track), m_Selected.end());
  track->Deactivate();
}

std::vector<int> AudioTrackGroup::StreamsOf(const std::vector<AudioStream*>& tracks) const {
  std::vector<int> streams;
  for (const AudioStream* track : tracks) streams.push_back(track->StreamIndex());
  return streams;
}

void AudioTrackGroup::Select(const std::vector<AudioStream*>& tracks) {
  const std::vector<AudioStream*> previous = m_Selected;
  m_Selected.clear();
  for (AudioStream* track : tracks)
    if (Contains(m_Tracks, track) && !Contains(m_Selected, track)) m_Selected.push_back(track);
  m_Demuxer.ReadOnly(StreamsOf(m_Selected));
  if (!m_Activated) return;

  // Where the selection stands: the first track of the old one still open.
  const AudioStream* reference = nullptr;
  for (const AudioStream* track : previous)
    if (Contains(m_Tracks, track) && track->IsActive()) {
      reference = track;
      break;
    }
  for (AudioStream* track : m_Selected) {
    if (Contains(previous, track) || !track->IsActive()) continue;
    // A joining track starts where the selection stands; it is placed there
    // by a seek when it is first read.
    if (reference != nullptr) {
      track->LosePlaceAt(av_rescale(reference->HostSample(), track->m_SampleRate, reference->m_SampleRate));
    } else {
      track->LosePlace();
    }
  }
}

Demuxer* AudioTrackGroup::Open() {
  Demuxer* demuxer = m_Demuxer.Get();
  if (demuxer == nullptr || m_Activated) return demuxer;
  // Opened without probing: should a stream read differently from what the
  // reader's survey saw, the file is opened again and probed.
  if (!HasTracksAsDescribed(*demuxer)) {
    m_Demuxer.Reset();
    m_Demuxer.ProbeNextOpen();
    demuxer = m_Demuxer.Get();
    if (demuxer == nullptr || !HasTracksAsDescribed(*demuxer)) return nullptr;
  }
  bool resumable = m_Resumable;
  m_Resumable = false;
  for (const AudioStream* track : m_Tracks) resumable = resumable && track->CanResume();
  if (resumable) {
    ResumeTracks(*demuxer);
    m_Activated = true;
    return demuxer;
  }
  // Every track reads its first frame, which anchors its count; then only the
  // selected tracks are read.
  demuxer->ReadOnly(StreamsOf(m_Tracks));
  for (AudioStream* track : m_Tracks) track->Activate(*demuxer);
  m_Demuxer.ReadOnly(StreamsOf(m_Selected.empty() ? m_Tracks : m_Selected));
  m_Activated = true;
  return demuxer;
}

bool AudioTrackGroup::HasTracksAsDescribed(const Demuxer& demuxer) const {
  for (const AudioStream* track : m_Tracks)
    if (!track->IsDescribedBy(demuxer.Stream(track->StreamIndex()))) return false;
  return true;
}

void AudioTrackGroup::CloseDemuxer() {
  for (AudioStream* track : m_Tracks) track->Deactivate();
  m_Demuxer.Reset();
  m_Activated = false;
  m_Resumable = false;
}

std::vector<QXResult> AudioTrackGroup::Seek(const std::vector<AudioStream*>& tracks, IReader::TTime& t) {
  std::vector<IReader::TTime> targets(tracks.size(), t);
  const std::vector<QXResult> results = Seek(tracks, targets);
  for (size_t i = 0; i < tracks.size(); ++i)
    if (results[i] == kResultOK && targets[i].value != t.value) t.value = targets[i].value;
  return results;
}

std::vector<QXResult> AudioTrackGroup::Seek(const std::vector<AudioStream*>& tracks,
                                            std::vector<IReader::TTime>& targets) {
  std::vector<QXResult> results(tracks.size(), kResultFailed);
  std::vector<AudioStream*> moving;
  std::vector<int64_t> fileSamples;
  std::vector<size_t> positions;
  const bool opened = Open() != nullptr;
  for (size_t i = 0; i < tracks.size() && i < targets.size(); ++i) {
    int64_t fileSample = 0;
    results[i] = tracks[i]->AimOrMarkEnd(targets[i], fileSample);
    if (!opened && results[i] == kResultOK) results[i] = kResultFailed;
    if (results[i] != kResultOK) continue;
    moving.push_back(tracks[i]);
    fileSamples.push_back(fileSample);
    positions.push_back(i);
  }
  if (moving.empty()) return results;

  const QXResult moved = Place(moving, fileSamples);
  for (size_t k = 0; k < moving.size(); ++k) {
    results[positions[k]] = moved;
    if (moved == kResultOK) targets[positions[k]] = moving[k]->Reached(targets[positions[k]]);
  }
  return results;
}

QXResult AudioTrackGroup::Deliver(AudioStream& track, KVAudio_t* audio) {
  Open();
  AudioStream::Block block;
  const QXResult begun = track.BeginBlock(audio, block);
  if (begun != kResultOK) return begun;
  if (track.AskedPastTheEnd(block)) return kResultEndOfData;
  // A track that joined the selection is first placed where it stands.
  // A place past the end of what the file holds is the end of its data.
  if (track.HasLostPlace()) {
    const QXResult placed = Realign(&track);
    if (placed != kResultOK) return placed == kResultEndOfData ? placed : kResultFailed;
  }
  ReadStatus status = track.FillBlock(block);
  // The shared demuxer moved on without this track (it was left unread
  // while others read): it is placed anew where it stands, once.
  if (status == ReadStatus::kPacketsLost && Realign(&track) == kResultOK) status = track.FillBlock(block);
  return track.FinishBlock(block, status);
}

AudioTrackGroup::Approach AudioTrackGroup::ApproachTo(const std::vector<AudioStream*>& tracks,
                                                      const std::vector<int64_t>& fileSamples) const {
  bool readOn = true;
  bool landingAllowed = true;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const AudioStream& track = *tracks[i];
    const bool ahead = track.KnowsWhereItStands() && fileSamples[i] >= track.ResumeSample();
    // Decoding forward a little is cheaper than a demuxer seek and its pre-roll.
    const bool nearAhead = fileSamples[i] - track.DecodedEnd() <= track.m_SampleRate;
    readOn = readOn && ahead && (!track.AllowsDemuxerSeek() || nearAhead);
    landingAllowed = landingAllowed && track.AllowsDemuxerSeek();
  }
  if (readOn) return Approach::kReadOn;
  return landingAllowed ? Approach::kLand : Approach::kRestart;
}

QXResult AudioTrackGroup::Place(const std::vector<AudioStream*>& tracks, const std::vector<int64_t>& fileSamples) {
  if (Open() == nullptr) return kResultFailed;
  const Approach approach = ApproachTo(tracks, fileSamples);
  if (approach == Approach::kLand) {
    const QXResult sought = SeekAndParse(tracks, fileSamples);
    if (sought != kResultFailed) return sought;
  }
  if (approach == Approach::kRestart) {
    const QXResult landed = LandOnChain(tracks, fileSamples);
    if (landed != kResultFailed) return landed;
  }
  // No way to land before the targets (a container that cannot seek back,
  // or a target near the start): read again from the start of the file.
  if (approach != Approach::kReadOn && !RestartFromTop()) return kResultFailed;
  QXResult result = kResultOK;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const QXResult status = tracks[i]->ForwardTo(fileSamples[i]);
    if (status != kResultOK) result = status;
  }
  return result;
}

QXResult AudioTrackGroup::SeekAndParse(const std::vector<AudioStream*>& tracks,
                                       const std::vector<int64_t>& fileSamples) {
  Demuxer* demuxer = m_Demuxer.Get();
  if (demuxer == nullptr || tracks.empty()) return kResultFailed;
  std::vector<int64_t> minPreRolls;
  std::vector<int64_t> preRolls;
  for (const AudioStream* track : tracks) {
    minPreRolls.push_back(track->MinPreRoll());
    preRolls.push_back(2 * track->MinPreRoll());
  }
  const AudioStream* first = tracks.front();
  for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
    // One demuxer seek, to the earliest point any track needs.
    int64_t earliest = INT64_MAX;
    for (size_t i = 0; i < tracks.size(); ++i) {
      const int64_t seekSample = fileSamples[i] - preRolls[i];
      if (seekSample <= 0) return kResultFailed;
      const StreamClock& clock = tracks[i]->Clock();
      earliest = std::min(earliest, av_rescale_q(clock.UnitsOfSample(seekSample), clock.timeBase, AV_TIME_BASE_Q));
    }
    const int64_t seekUnits = av_rescale_q(earliest, AV_TIME_BASE_Q, first->Clock().timeBase);
    if (demuxer->SeekFrame(first->StreamIndex(), seekUnits, AVSEEK_FLAG_BACKWARD) < 0) return kResultFailed;
    for (AudioStream* track : tracks) track->PrepareLanding();
    bool late = false;
    for (size_t i = 0; i < tracks.size() && !late; ++i) {
      switch (tracks[i]->LandAndDecodeTo(fileSamples[i], minPreRolls[i])) {
        case AudioStream::Landing::kParsed: break;
        case AudioStream::Landing::kTooLate: late = true; break;
        case AudioStream::Landing::kNoFrame:
        case AudioStream::Landing::kInChangedStretch: return kResultFailed;
        case AudioStream::Landing::kParseFailed: return kResultParseFailed;
        case AudioStream::Landing::kPastEnd: return kResultEndOfData;
      }
    }
    if (!late) return kResultOK;
    for (int64_t& preRoll : preRolls) preRoll *= 4;
  }
  return kResultFailed;
}

QXResult AudioTrackGroup::LandOnChain(const std::vector<AudioStream*>& tracks,
                                      const std::vector<int64_t>& fileSamples) {
  Demuxer* demuxer = m_Demuxer.Get();
  if (demuxer == nullptr || tracks.size() != 1 || m_Tracks.size() != 1) return kResultFailed;
  AudioStream* track = tracks.front();
  const int64_t byte = track->ChainLandingByte(fileSamples.front());
  if (byte < 0 || demuxer->SeekToByte(byte) < 0) return kResultFailed;
  track->PrepareLanding();
  switch (track->LandOnChainAndDecodeTo(fileSamples.front())) {
    case AudioStream::Landing::kParsed: return kResultOK;
    case AudioStream::Landing::kPastEnd: return kResultEndOfData;
    case AudioStream::Landing::kParseFailed: return kResultParseFailed;
    default: return kResultFailed;
  }
}

bool AudioTrackGroup::RestartFromTop() {
  CloseDemuxer();
  return Open() != nullptr;
}

void AudioTrackGroup::Reopen(const std::vector<AudioStream*>& tracks) {
  for (AudioStream* track : tracks)
    if (Contains(m_Tracks, track)) track->ResetForReopen();
  CloseDemuxer();
}

void AudioTrackGroup::Hibernate() {
  m_Resumable = m_Resumable || m_Activated;
  for (AudioStream* track : m_Tracks) track->Hibernate();
  m_Demuxer.Reset();
  m_Activated = false;
}

void AudioTrackGroup::ResumeTracks(Demuxer& demuxer) {
  // The tracks read: a stream the demuxer discards yields no packet to find.
  const std::vector<AudioStream*>& read = m_Selected.empty() ? m_Tracks : m_Selected;
  // One seek before every track's packet: by time where each knows the
  // packet's stamp, else (an elementary stream's packets carry none) by
  // bytes.
  const AudioStream* earliest = nullptr;
  int64_t earliestUs = INT64_MAX;
  int64_t firstByte = INT64_MAX;
  bool byTime = true;
  for (const AudioStream* track : read) {
    const int64_t dts = track->ResumeDts();
    const int64_t position = track->ResumePosition();
    byTime = byTime && dts != AV_NOPTS_VALUE;
    if (position >= 0) firstByte = std::min(firstByte, position);
    if (dts == AV_NOPTS_VALUE) continue;
    const int64_t us = av_rescale_q(dts, track->Clock().timeBase, AV_TIME_BASE_Q);
    if (us < earliestUs) {
      earliestUs = us;
      earliest = track;
    }
  }
  // Every track read finds its packet after the same seek, or none resumes.
  auto resumeAll = [&](int seeked) {
    if (seeked < 0) return false;
    for (AudioStream* track : read)
      if (!track->ResumeOn(demuxer)) return false;
    return true;
  };
  auto seek = [&](bool withLead) {
    if (byTime && earliest != nullptr) {
      const int64_t lead = withLead ? av_rescale_q(kResumeLeadUs, AV_TIME_BASE_Q, earliest->Clock().timeBase) : 0;
      return demuxer.SeekFrame(earliest->StreamIndex(), earliest->ResumeDts() - lead, AVSEEK_FLAG_BACKWARD);
    }
    if (firstByte == INT64_MAX) return -1;
    return demuxer.SeekToByte(std::max<int64_t>(0, firstByte - (withLead ? kResumeLeadBytes : 0)));
  };
  // A little before it first: a frame that a parser cuts across two of the
  // container's packets is cut as it was only when the first is read too.
  // Then right at it, for demuxers whose packets start where reading
  // starts (PCM in WAV); then, where the demuxer cannot seek there (a file
  // cut short, its index broken), from the start of the file.
  const bool resumed = resumeAll(seek(true)) || resumeAll(seek(false)) || resumeAll(demuxer.Rewind());
  for (AudioStream* track : m_Tracks) track->Resume(demuxer, resumed && Contains(read, track));
}

QXResult AudioTrackGroup::Realign(AudioStream* track) {
  std::vector<AudioStream*> tracks = m_Selected;
  if (!Contains(tracks, track)) tracks.push_back(track);
  track->LosePlace();
  std::vector<int64_t> samples;
  for (const AudioStream* t : tracks) samples.push_back(t->ResumeSample());
  return Place(tracks, samples);
}

}  // namespace velmora
