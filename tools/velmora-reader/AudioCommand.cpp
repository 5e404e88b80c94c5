// audio: the selected audio tracks from a time on, as one WAV file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "Commands.h"
#include "FormatNames.h"
#include "OutputFile.h"
#include "ProgressBar.h"
#include "ReaderMetadata.h"
#include "ReaderSession.h"
#include "StatusText.h"
#include "TimeList.h"
#include "Toolbox/KVAudio.h"
#include "TrackSelection.h"
#include "ToolError.h"
#include "VideoTimeline.h"
#include "WavWriter.h"

namespace {

// A progress bar pays off only for runs longer than this.
constexpr double kLongRunSeconds = 60.0;
// Frames asked of the reader per call; the read buffers below are sized from it, so a change here
// scales their memory too.
constexpr uint32_t kBlockSamples = 4096;

// A length in timecode counts from 00:00:00:00, not from the source timecode.
double PointSeconds(const TimePoint& point, const IReader& reader, const std::string& path, bool isLength) {
  // Seconds pass through unchanged and need no video; only frame or timecode points are resolved
  // against the video timeline.
  if (point.kind == TimePoint::Kind::kSeconds) return point.seconds;
  if (!reader.HasVideo()) throw UsageError(path + " has no video: give \"" + point.text + "\" in seconds");
  const VideoTimeline file = VideoTimeline::FromReader(reader);
  const VideoTimeline timeline =
      isLength ? VideoTimeline(file.FramesPerSecond(), file.TicksPerSecond(), file.DurationTicks()) : file;
  // A frame's ticks over ticks per second give seconds: at 24000 ticks per second, a frame at
  // 48048 ticks lies at 2.002 s.
  return static_cast<double>(timeline.FrameTicks(ResolveFrame(point, timeline))) /
         static_cast<double>(timeline.TicksPerSecond());
}

// The speakers of one track delivered alone, as the reader describes them;
// several tracks side by side, or a track repeated, have none.
std::string SpeakerLayout(const IReader& reader, const TrackSelection& selection) {
  const std::vector<unsigned int>& tracks = selection.Delivered();
  // An empty layout is what the writer gets for several tracks or repeated channels.
  if (tracks.size() != 1 || selection.Repeats()) return {};
  return MetadataValue(reader, "velmora:audio." + std::to_string(tracks.front()) + ".channelLayout");
}

}  // namespace

int RunAudio(const ReaderModule& module, const AudioOptions& options) {
  const std::vector<unsigned int> tracks = options.tracks.empty() ? std::vector<unsigned int>{} : ParseTrackList(options.tracks);
  // A missing --from starts at 0; a missing --duration is parsed as "0" only to fill `length`,
  // which is then never resolved.
  const TimePoint from = ParseTimePoint(options.from.empty() ? "0" : options.from);
  const bool toTheEnd = options.duration.empty();
  const TimePoint length = ParseTimePoint(toTheEnd ? "0" : options.duration);
  if (!toTheEnd && IsZeroLength(length)) throw UsageError("--duration " + options.duration + " is no length: give more than 0");
  RefuseToOverwrite(options.output, options.force);
  // One format, under its own name.
  const std::string extension = NameExtension(options.output);
  // A name without extension is accepted; "out.mp3" is refused with a message naming "mp3".
  if (!extension.empty() && extension != "wav" && extension != "wave") {
    throw UsageError(options.output + ": audio is written as WAV (.wav), not ." +
                     options.output.substr(options.output.rfind('.') + 1));
  }

  const ReaderSession session(module, options.file);
  session.RequireAudio();
  IReader& reader = session.Reader();
  const std::string& path = session.Path();
  const TrackSelection selection(reader, path, tracks);
  if (reader.GetSelectedAudioTracks().empty()) throw MediaError(path + ": no audio track is selected");

  const uint32_t sampleRate = reader.GetAudioSampleRate();
  if (sampleRate == 0) throw MediaError(path + ": the reader reports no audio sample rate");
  // Rounded to the nearest sample: --from 1.5 s at 48000 Hz starts at sample 72000.
  const uint64_t firstSample = static_cast<uint64_t>(std::llround(PointSeconds(from, reader, path, false) * sampleRate));
  // UINT64_MAX stands for no limit, so only end of data or an empty block stops the loop.
  const uint64_t wantedSamples =
      toTheEnd ? UINT64_MAX : static_cast<uint64_t>(std::llround(PointSeconds(length, reader, path, true) * sampleRate));
  // A length under half a sample rounds to 0: 0.00001 s at 48000 Hz is 0.48 samples.
  if (wantedSamples == 0) throw UsageError("--duration " + options.duration + " is shorter than one sample");
  if (firstSample > 0) {
    // The seek is stated in samples, with the sample rate as time scale, and is skipped when
    // starting at 0.
    const IReader::TTime target{static_cast<int64_t>(firstSample), static_cast<int64_t>(sampleRate)};
    if (!reader.Seek(target, true)) {
      throw MediaError(path + ": cannot seek the audio to " + from.text);
    }
  }

  IReader::TTime duration{0, 1};
  reader.GetAudioDuration(duration);
  const double totalSeconds = duration.timeScale > 0 ? static_cast<double>(duration.value) / duration.timeScale : 0.0;
  // An unknown duration gives 0 total seconds, so a run to the end comes out negative and shows no
  // bar; `longRun` only decides the display.
  const double runSeconds = toTheEnd ? totalSeconds - static_cast<double>(firstSample) / sampleRate
                                     : static_cast<double>(wantedSamples) / sampleRate;
  const bool longRun = runSeconds > kLongRunSeconds;
  ProgressBar progress("audio", 1);

  // Room for any sample format the reader may deliver.
  const unsigned int channels = std::max<unsigned int>(reader.GetAudioChannels(), 1);
  // Eight bytes per channel sample covers the widest sample format.
  std::vector<uint8_t> buffer(static_cast<size_t>(kBlockSamples) * channels * 8);
  // Allocated only when channels are repeated, sized for the output channel count rather than the
  // reader's.
  std::vector<uint8_t> mapped(selection.Repeats() ? static_cast<size_t>(kBlockSamples) * selection.OutputChannels(channels) * 8 : 0);
  std::unique_ptr<WavWriter> wav;
  uint64_t written = 0;
  uint64_t time = firstSample;
  while (written < wantedSamples) {
    KVAudio_t block{};
    block.time = time;
    block.timeScale = sampleRate;
    // Never asks for more than what is still wanted, so the last request shrinks to the remainder.
    block.numSamples = static_cast<uint32_t>(std::min<uint64_t>(kBlockSamples, wantedSamples - written));
    block.bufferSize = static_cast<uint32_t>(buffer.size());
    block.buffer = buffer.data();
    const QXResult status = reader.GetAudioData(&block);
    if (status == kResultEndOfData) break;
    if (status != kResultOK) throw MediaError(path + ": audio at sample " + std::to_string(time) + ": " + StatusText(status));
    // An empty block would repeat for ever: it ends the audio like end of data.
    if (block.numSamples == 0) break;
    // The buffer check keeps a block that claims more bytes than were handed over from being read
    // past its end.
    if (block.numChannels != channels || CalcFrameSize(block) > buffer.size()) {
      throw MediaError(path + ": the reader delivered other channels than it announced");
    }
    // The writer is made from the first delivered block, so the file takes the sample format and
    // rate the reader actually produced.
    if (!wav) {
      wav = std::make_unique<WavWriter>(options.output, options.force, block.format,
                                        selection.OutputChannels(block.numChannels), static_cast<int>(block.sampleRate),
                                        SpeakerLayout(reader, selection));
    }
    // Trims a block that delivers more samples than still wanted.
    const uint32_t samples = std::min<uint32_t>(block.numSamples, static_cast<uint32_t>(wantedSamples - written));
    if (selection.Repeats()) {
      selection.Map(block.buffer, block.numChannels, samples, block.bitsPerSample / 8, mapped.data());
      wav->Write(mapped.data(), samples);
    } else {
      wav->Write(block.buffer, samples);
    }
    written += samples;
    // The read position advances by what was delivered, while `written` counts only what was kept.
    time += block.numSamples;
    if (longRun) progress.updateProgress(std::min(1.0, static_cast<double>(written) / sampleRate / runSeconds));
  }
  progress.Finish();
  // The bar is finished first, so the error is not printed into a progress line.
  if (!wav) throw MediaError(path + ": no audio from " + from.text);
  // Finish completes the file before the summary claims it was written.
  wav->Finish();
  std::printf("%s  %llu samples (%.3f s) from %.3f s\n", options.output.c_str(),
              static_cast<unsigned long long>(written), static_cast<double>(written) / sampleRate,
              static_cast<double>(firstSample) / sampleRate);
  return kExitOK;
}
