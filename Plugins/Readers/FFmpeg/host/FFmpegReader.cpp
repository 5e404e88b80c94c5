// FFmpegReaderNew: identity, construction, and the open and close of a file.
#include "host/FFmpegReader.h"

#include <cstdio>
#include <memory>
#include <new>

#include "audio/AudioStream.h"
#include "audio/AudioTrackGroup.h"
#include "host/BoundaryGuard.h"
#include "audio/ConformedTrack.h"
#include "base/FFmpegHolders.h"
#include "base/TrackCandidates.h"
#include "host/StreamDescription.h"
#include "survey/StreamSurvey.h"
#include "timeline/TimelineMap.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

using velmora::FileSurvey;
using velmora::Guarded;
using velmora::GuardedVoid;
using velmora::StreamFacts;

namespace {

constexpr int64_t kMicroseconds = 1000000;

KVAudio_t* NewScratchRecord(const AudioStream& track) {
  auto* record = static_cast<KVAudio_t*>(std::calloc(1, sizeof(KVAudio_t)));
  if (record == nullptr) throw std::bad_alloc();
  record->sampleRate = static_cast<uint32_t>(track.m_SampleRate);
  record->bitsPerSample = static_cast<uint16_t>(track.m_BitsPerSample & 0xFFFF);
  record->bufferSize = static_cast<uint32_t>(av_get_bytes_per_sample(track.m_TargetSampleFormat) * track.m_Channels *
                                             track.m_SampleRate);
  record->buffer = static_cast<uint8_t*>(std::malloc(record->bufferSize > 0 ? record->bufferSize : 1));
  if (record->buffer == nullptr) {
    std::free(record);
    throw std::bad_alloc();
  }
  return record;
}

}  // namespace

FFmpegReaderNew::FFmpegReaderNew() : m_IdleSlot(&FFmpegReaderNew::HibernateReader, this) {
  m_VideoStream.SetThreadHolder(&m_IdleSlot);
}

FFmpegReaderNew::~FFmpegReaderNew() {
  AnswerVoid(ReaderCall::kLooks, [&] { CloseFile(); });
}

IReader* FFmpegReaderNew::CreateCopy() const {
  return Guarded<IReader*>(nullptr, [] { return new (std::nothrow) FFmpegReaderNew(); });
}

QXResult FFmpegReaderNew::Release() {
  GuardedVoid([this] { Close(); });
  delete this;
  return kResultOK;
}

const char* FFmpegReaderNew::GetName() const { return kFFmpegReaderName; }

void FFmpegReaderNew::GetReaderInfo(unsigned int& makerCode, unsigned int& readerCode) const {
  makerCode = kVelmoraMakerCode;
  readerCode = kFFmpegReaderCode;
}

bool FFmpegReaderNew::SupportsReadingMultipleAudioTracks() const { return true; }

QXResult FFmpegReaderNew::Open(char const* path, bool, bool) {
  return Answer<QXResult>(ReaderCall::kReads, kResultOpenFailed, [&] {
    const QXResult status = Guarded<QXResult>(kResultFailed, [&] { return OpenFile(path); });
    if (status != kResultFailed) return status;
    // Only an escaped exception gets here: leave nothing half open.
    GuardedVoid([this] { CloseFile(); });
    return kResultOpenFailed;
  });
}

QXResult FFmpegReaderNew::Close() {
  return Answer<QXResult>(ReaderCall::kLooks, kResultOK, [&] { return CloseFile(); });
}

QXResult FFmpegReaderNew::OpenFile(const char* path) {
  if (path == nullptr) return kResultOpenFailed;
  if (m_FileName == path) return kResultOK;
  Close();

  // The file is opened once here: its survey measures what the file does not
  // state, and the same demuxer then reads the video (or, without video, the
  // audio), so that a file is opened and its tables parsed only once.
  std::unique_ptr<velmora::Demuxer> demuxer = velmora::Demuxer::Open(path);
  if (!demuxer) return kResultOpenFailed;
  AVFormatContext* probe = demuxer->Context();
  const FileSurvey survey = velmora::SurveyFile(*demuxer);
  const bool selectOnlyFirstAudio = survey.audioStreamCount > 1 && survey.maxAudioChannels > 1;

  const bool canSeek = demuxer->CanSeek();
  // Every demuxer the reader opens from here on reads the file opened above,
  // on the timeline the survey found.
  const std::shared_ptr<velmora::SourceFile> file = demuxer->Source();
  m_AudioGroup = std::make_unique<velmora::AudioTrackGroup>(path, nullptr, canSeek, file);
  // Only the first video stream becomes the video track.
  const int videoIndex = velmora::VideoTrackStream(probe);
  for (unsigned i = 0; i < probe->nb_streams; ++i) {
    if (!velmora::IsAudioTrackCandidate(probe->streams[i])) continue;
    const bool selectIt = !selectOnlyFirstAudio || m_AudioStreams.GetCount() == 0;
    OpenAudioTrack(probe, static_cast<int>(i), survey.streams[i], survey.commonStartUs, videoIndex >= 0, selectIt,
                   survey.audioStreamCount > 1);
  }
  ReadMetadata(probe);
  std::vector<int> audioTrackStreams;
  for (int i = 0; i < m_AudioStreams.GetCount(); ++i) audioTrackStreams.push_back(m_AudioStreams[i]->StreamIndex());
  const bool described = velmora::AppendStreamDescription(probe, audioTrackStreams, m_Metadata);
  if (survey.timeline) AppendJoins(*survey.timeline, survey.commonStartUs);
  SelectTracksInGroup();

  // A demuxer that has read packets no longer stands at the start of the
  // file: the video opens its own then, and the audio opens one when read.
  const bool untouched = !survey.readPackets && !described;
  if (videoIndex >= 0) {
    std::unique_ptr<velmora::Demuxer> videoDemuxer = untouched ? std::move(demuxer) : velmora::Demuxer::Open(path, file);
    if (!m_VideoStream.Open(std::move(videoDemuxer), path, videoIndex, survey.streams[videoIndex])) {
      Close();
      return kResultOpenFailed;
    }
    m_VideoStream.SetStartTime(survey.commonStartUs, kMicroseconds);
    const AVRational essenceRate = m_VideoStream.GetEssenceFrameRate();
    if (essenceRate.num > 0) velmora::RestateVideoFrameRate(m_Metadata, essenceRate.num, essenceRate.den);
  } else if (untouched) {
    m_AudioGroup->Adopt(std::move(demuxer));
  }

  if (!HasVideo() && HasAudio()) {
    // Without video the tracks' first frames are decoded now: where the sound
    // begins decides what the durations count.
    m_AudioGroup->Open();
    RestateAudioDurationsInSamples();
  }
  m_FileName = path;
  // A reader of a local file lets go of it while idle and finds it again.
  m_File = file;
  if (m_File) m_IdleSlot.Join();
  return kResultOK;
}

void FFmpegReaderNew::OpenAudioTrack(const AVFormatContext* probe, int streamIndex, const StreamFacts& facts,
                                     int64_t commonStartUs, bool againstVideo, bool selectIt,
                                     bool withScratchRecord) {
  auto track = std::make_unique<AudioStream>();
  // An undecodable audio stream is skipped.
  if (!track->Open(m_AudioGroup->Path(), probe, streamIndex, facts)) return;
  track->SetStartTime(commonStartUs, kMicroseconds, againstVideo);

  KVAudio_t* scratch = withScratchRecord ? NewScratchRecord(*track) : nullptr;
  if (scratch != nullptr && !m_MixBuffers.Append(scratch, nullptr)) {
    std::free(scratch->buffer);
    std::free(scratch);
    throw std::bad_alloc();
  }
  const auto trackIndex = static_cast<unsigned int>(m_AudioStreams.GetCount());
  AudioStream* raw = track.get();
  if (!m_AudioStreams.Append(raw, nullptr)) throw std::bad_alloc();
  track.release();
  m_AudioGroup->AddTrack(raw);
  if (selectIt) m_SelectedAudioTracks.push_back(trackIndex);
}

void FFmpegReaderNew::SelectTracksInGroup() {
  if (!m_AudioGroup) return;
  std::vector<AudioStream*> tracks;
  for (unsigned int index : m_SelectedAudioTracks)
    if (AudioStream* track = Track(index)) tracks.push_back(track);
  m_AudioGroup->Select(tracks);

  // A combined block comes at the rate and in the sample format of its first
  // track; the others are converted to them.
  m_Conformed.clear();
  m_Conformed.resize(static_cast<size_t>(m_AudioStreams.GetCount()));
  const AudioStream* first = FirstSelectedTrack();
  if (first == nullptr || m_SelectedAudioTracks.size() < 2) return;
  m_MixBytesPerSample = av_get_bytes_per_sample(first->m_TargetSampleFormat);
  for (unsigned int index : m_SelectedAudioTracks) {
    AudioStream* track = Track(index);
    if (track == nullptr || m_Conformed[index] || (track->m_SampleRate == first->m_SampleRate &&
                                                   track->m_TargetSampleFormat == first->m_TargetSampleFormat)) {
      continue;
    }
    auto conformed =
        std::make_unique<velmora::ConformedTrack>(*m_AudioGroup, *track, first->m_SampleRate, first->m_TargetSampleFormat);
    if (conformed->Valid()) m_Conformed[index] = std::move(conformed);
  }
}

void FFmpegReaderNew::AppendJoins(const velmora::TimelineMap& timeline, int64_t commonStartUs) {
  // Where recordings were joined: on the host's timeline, and in the file.
  int number = 0;
  for (const velmora::TimelineMap::Join& join : timeline.Joins()) {
    const std::string key = "velmora:join." + std::to_string(number++);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", static_cast<double>(join.timeUs - commonStartUs) / 1e6);
    m_Metadata.emplace_back(key + ".time", seconds);
    m_Metadata.emplace_back(key + ".byte", std::to_string(join.byte));
  }
}

void FFmpegReaderNew::ReadMetadata(const AVFormatContext* formatContext) {
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(formatContext->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    m_Metadata.emplace_back(entry->key, entry->value != nullptr ? entry->value : "");
}

void FFmpegReaderNew::RestateAudioDurationsInSamples() {
  for (int i = 0; i < m_AudioStreams.GetCount(); ++i) m_AudioStreams[i]->StateDurationInSamples();
}

QXResult FFmpegReaderNew::CloseFile() {
  m_IdleSlot.Leave();
  m_FileName.clear();
  m_VideoStream.Close();
  m_Conformed.clear();
  // The group first: it lets go of the tracks it reads for.
  m_AudioGroup.reset();
  for (int i = 0; i < m_AudioStreams.GetCount(); ++i) delete m_AudioStreams[i];
  m_AudioStreams.FreeAllItems();
  m_Metadata.clear();
  m_SelectedAudioTracks.clear();
  for (int i = 0; i < m_MixBuffers.GetCount(); ++i) {
    std::free(m_MixBuffers[i]->buffer);
    std::free(m_MixBuffers[i]);
  }
  m_MixBuffers.FreeAllItems();
  m_File.reset();
  m_AudioAsleep = false;
  return kResultOK;
}

AudioStream* FFmpegReaderNew::Track(int64_t index) const {
  if (index < 0 || index >= m_AudioStreams.GetCount()) return nullptr;
  return m_AudioStreams[static_cast<int>(index)];
}

AudioStream* FFmpegReaderNew::FirstSelectedTrack() const {
  return m_SelectedAudioTracks.empty() ? nullptr : Track(m_SelectedAudioTracks.front());
}
