// FFmpegReaderNew: identity, construction, and the open and close of a file.
#include "FFmpegReader.h"

#include <memory>
#include <new>

#include "AudioStream.h"
#include "BoundaryGuard.h"
#include "FFmpegHolders.h"
#include "InputPolicy.h"
#include "StreamLimits.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

using velmora::FormatContextPtr;
using velmora::Guarded;
using velmora::GuardedVoid;

namespace {

// The time scale paired with commonStartUs when each track's start time is set.
constexpr int64_t kMicroseconds = 1000000;

// An embedded cover picture is carried as a one-picture "video" stream; it is
// artwork, not the file's video track.
bool IsCoverPicture(const AVStream* stream) { return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

// Any video stream that is not artwork counts; the open loop takes only the first of these.
bool IsVideoTrackCandidate(const AVStream* stream) {
  return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !IsCoverPicture(stream);
}

// Gathered in one pass before any track opens: the start every track is aligned to, and the counts
// that decide which audio tracks start selected.
struct StreamSurvey {
  int64_t commonStartUs = 0;
  int audioStreamCount = 0;
  int maxAudioChannels = 0;
};

// The common start is the latest start of any audio or video stream, counted
// in microseconds from the time base's denominator alone; the tracks convert
// it back the same way.
StreamSurvey SurveyStreams(const AVFormatContext* formatContext) {
  StreamSurvey survey;
  for (unsigned i = 0; i < formatContext->nb_streams; ++i) {
    const AVStream* stream = formatContext->streams[i];
    const AVMediaType type = stream->codecpar->codec_type;
    const bool isAudio = type == AVMEDIA_TYPE_AUDIO;
    if (!isAudio && !IsVideoTrackCandidate(stream)) continue;
    if (stream->start_time != AV_NOPTS_VALUE && stream->time_base.den > 0) {
      // For a start_time of 3003 in a 1/30000 time base: 3003 × 1000000 / 30000 = 100100 µs.
      const int64_t startUs = av_rescale(stream->start_time, kMicroseconds, stream->time_base.den);
      if (startUs > survey.commonStartUs) survey.commonStartUs = startUs;
    }
    if (isAudio) {
      ++survey.audioStreamCount;
      if (stream->codecpar->ch_layout.nb_channels > survey.maxAudioChannels)
        survey.maxAudioChannels = stream->codecpar->ch_layout.nb_channels;
    }
  }
  return survey;
}

// Zeroed record whose buffer holds one second of delivered samples, e.g. 2 bytes × 2 channels ×
// 48000 Hz = 192000 bytes; record and buffer are released with std::free.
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

FFmpegReaderNew::FFmpegReaderNew() = default;

FFmpegReaderNew::~FFmpegReaderNew() { GuardedVoid([this] { CloseFile(); }); }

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
  // OpenFile returns only kResultOK or kResultOpenFailed, so kResultFailed here means Guarded
  // caught an exception.
  const QXResult status = Guarded<QXResult>(kResultFailed, [&] { return OpenFile(path); });
  if (status != kResultFailed) return status;
  // Only an escaped exception gets here: leave nothing half open.
  GuardedVoid([this] { CloseFile(); });
  return kResultOpenFailed;
}

QXResult FFmpegReaderNew::Close() {
  return Guarded<QXResult>(kResultOK, [this] { return CloseFile(); });
}

QXResult FFmpegReaderNew::OpenFile(const char* path) {
  if (path == nullptr) return kResultOpenFailed;
  if (m_FileName == path) return kResultOK;
  // Any earlier file is closed first so its tracks, metadata and mix buffers never mix with the
  // new one's.
  Close();

  QXResult status = kResultOK;
  AVFormatContext* opened = nullptr;
  FormatContextPtr probe;
  if (velmora::OpenInputFile(path, nullptr, &opened) < 0) {
    status = kResultOpenFailed;  // the context is freed by the failed call
  } else {
    probe.reset(opened);
    if (velmora::FindStreamInfo(probe.get()) < 0 ||
        av_fmt_ctx_get_duration_estimation_method(probe.get()) == AVFMT_DURATION_FROM_BITRATE) {
      // A duration guessed from the bit rate cannot carry frame-accurate times.
      probe.reset();
      status = kResultOpenFailed;
    }
  }

  if (probe) {
    const StreamSurvey survey = SurveyStreams(probe.get());
    // Two stereo streams select only the first; eight mono streams (widest one channel) or a
    // single stream select every one.
    const bool selectOnlyFirstAudio = survey.audioStreamCount > 1 && survey.maxAudioChannels > 1;
    // The loop stops at the first failed video open; a skipped audio stream does not fail the
    // file.
    for (unsigned i = 0; i < probe->nb_streams && status == kResultOK; ++i) {
      const AVStream* stream = probe->streams[i];
      if (IsVideoTrackCandidate(stream)) {
        // Only the first video stream becomes the video track.
        if (m_VideoStream.m_HasVideo) continue;
        // Tracks are handed the path and stream index, not the probe context, which is freed
        // below.
        if (m_VideoStream.Open(path, static_cast<int>(i))) {
          m_VideoStream.SetStartTime(survey.commonStartUs, kMicroseconds);
        } else {
          Close();
          status = kResultOpenFailed;
        }
      } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        // The count is of tracks actually opened, so the first decodable audio stream is the one
        // selected.
        const bool selectIt = !selectOnlyFirstAudio || m_AudioStreams.GetCount() == 0;
        // Scratch records are made only when there are several audio streams, the case where
        // combined delivery can need them.
        OpenAudioTrack(path, static_cast<int>(i), survey.commonStartUs, selectIt, survey.audioStreamCount > 1);
      }
    }
    ReadMetadata(probe.get());
    probe.reset();
  }

  // Audio-only files report durations in samples: 90000 in a 90000 time scale at 48000 Hz becomes
  // 48000 in 48000.
  if (!HasVideo() && HasAudio()) RestateAudioDurationsInSamples();
  // The name is set only on success; it marks the file open for seeking and for the same-path
  // check above.
  if (status == kResultOK) m_FileName = path;
  return status;
}

void FFmpegReaderNew::OpenAudioTrack(const std::string& path, int streamIndex, int64_t commonStartUs, bool selectIt,
                                     bool withScratchRecord) {
  auto track = std::make_unique<AudioStream>();
  // A skipped stream gets no index, scratch record or selection, so later tracks shift down by
  // one.
  if (!track->Open(path, streamIndex)) return;  // an undecodable audio stream is skipped
  track->SetStartTime(commonStartUs, kMicroseconds);

  KVAudio_t* scratch = withScratchRecord ? NewScratchRecord(*track) : nullptr;
  // The record is appended before its track, with the same choice for every track of a file, so
  // record i is sized from track i.
  if (scratch != nullptr && !m_MixBuffers.Append(scratch, nullptr)) {
    std::free(scratch->buffer);
    std::free(scratch);
    throw std::bad_alloc();
  }
  const auto trackIndex = static_cast<unsigned int>(m_AudioStreams.GetCount());
  AudioStream* raw = track.get();
  // Released only after Append succeeds; if it throws, the unique_ptr still deletes the track and
  // Open's guard closes the rest.
  if (!m_AudioStreams.Append(raw, nullptr)) throw std::bad_alloc();
  track.release();
  if (selectIt) m_SelectedAudioTracks.push_back(trackIndex);
  if (withScratchRecord) m_MixBytesPerSample = av_get_bytes_per_sample(raw->m_TargetSampleFormat);
}

void FFmpegReaderNew::ReadMetadata(const AVFormatContext* formatContext) {
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; a null value is stored as empty
  // text.
  while ((entry = av_dict_get(formatContext->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    m_Metadata.emplace_back(entry->key, entry->value != nullptr ? entry->value : "");
}

void FFmpegReaderNew::RestateAudioDurationsInSamples() {
  for (int i = 0; i < m_AudioStreams.GetCount(); ++i) {
    AudioStream* track = m_AudioStreams[i];
    // A track without a rate or time scale keeps its duration; the rescale would otherwise give
    // zero or divide by zero.
    if (track->m_SampleRate <= 0 || track->m_Duration.timeScale <= 0) continue;
    track->m_Duration.value = av_rescale(track->m_Duration.value, track->m_SampleRate, track->m_Duration.timeScale);
    track->m_Duration.timeScale = track->m_SampleRate;
  }
}

QXResult FFmpegReaderNew::CloseFile() {
  m_FileName.clear();
  m_VideoStream.Close();
  // Tracks are deleted and scratch records and buffers freed with std::free, matching how each was
  // allocated.
  for (int i = 0; i < m_AudioStreams.GetCount(); ++i) delete m_AudioStreams[i];
  m_AudioStreams.FreeAllItems();
  m_Metadata.clear();
  m_SelectedAudioTracks.clear();
  for (int i = 0; i < m_MixBuffers.GetCount(); ++i) {
    std::free(m_MixBuffers[i]->buffer);
    std::free(m_MixBuffers[i]);
  }
  m_MixBuffers.FreeAllItems();
  return kResultOK;
}

AudioStream* FFmpegReaderNew::Track(int64_t index) const {
  if (index < 0 || index >= m_AudioStreams.GetCount()) return nullptr;
  return m_AudioStreams[static_cast<int>(index)];
}

// Null when nothing is selected or the first selected index names no track.
AudioStream* FFmpegReaderNew::FirstSelectedTrack() const {
  return m_SelectedAudioTracks.empty() ? nullptr : Track(m_SelectedAudioTracks.front());
}
