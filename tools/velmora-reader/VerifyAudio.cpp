// verify, audio half: every block decoded in order and hashed; then blocks
// after seeks must hash the same. A block that does not is compared sample
// by sample with the in-order decode (read again, so that long files need no
// memory for their whole audio) and ends exact, in time within decoder noise,
// or wrong.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "AudioComparison.h"
#include "AudioCodecFrames.h"
#include "AudioNoiseLevels.h"
#include "FrameHashes.h"
#include "ProgressBar.h"
#include "ReaderMetadata.h"
#include "ReaderSession.h"
#include "StatusText.h"
#include "ToolError.h"
#include "Toolbox/KVAudio.h"
#include "TrackSelection.h"
#include "VerifyChecks.h"

namespace {

constexpr uint32_t kAudioBlockSamples = 1024;
// A differing block is judged with the blocks that follow it after the seek,
// this many in all: where a decoder regenerates much of the sound (noise
// substitution at low bit rates), one block holds too little of the in-order
// sound to show where it lies.
constexpr size_t kJudgedBlocks = 32;
// Differing blocks are compared in batches, one in-order pass each; a batch
// keeps its blocks' samples after the seek (and as many in order) within
// this many bytes, but holds at least a few blocks whatever the channels.
constexpr size_t kBatchBytes = size_t{32} << 20;
constexpr size_t kSmallestBatch = 4;

size_t ComparisonBatch(unsigned int channels) {
  const size_t perBlock = kJudgedBlocks * kAudioBlockSamples * sizeof(double) * std::max(channels, 1u);
  return std::max(kSmallestBatch, kBatchBytes / perBlock);
}

struct InOrderBlock {
  uint64_t time;
  uint32_t samples;
  std::string hash;
};

struct DifferingBlock {
  size_t block;
  size_t blocks;  // in-order blocks that `delivered` covers, from `block` on
  AudioSamples delivered;
};

// Reads fixed-size blocks from the selected tracks into one reusable buffer.
class BlockReader {
 public:
  BlockReader(IReader& reader, const std::string& path) : m_Reader(reader), m_Path(path) {
    m_SampleRate = reader.GetAudioSampleRate();
    m_Channels = std::max<unsigned int>(reader.GetAudioChannels(), 1);
    if (m_SampleRate == 0) throw MediaError(path + ": the reader reports no audio sample rate");
    m_Buffer.resize(static_cast<size_t>(kAudioBlockSamples) * m_Channels * 8);
  }
  QXResult Read(uint64_t time) {
    m_Block = KVAudio_t{};
    m_Block.time = time;
    m_Block.timeScale = m_SampleRate;
    m_Block.numSamples = kAudioBlockSamples;
    m_Block.bufferSize = static_cast<uint32_t>(m_Buffer.size());
    m_Block.buffer = m_Buffer.data();
    const QXResult status = m_Reader.GetAudioData(&m_Block);
    if (CalcFrameSize(m_Block) > m_Buffer.size()) throw MediaError(m_Path + ": the reader delivered more audio than asked for");
    return status;
  }
  const KVAudio_t& Block() const { return m_Block; }
  std::string Hash() const { return Md5Hex(m_Block.buffer, CalcFrameSize(m_Block)); }
  AudioSamples Samples() const {
    AudioSamples samples;
    ToFullScale(m_Block.format, m_Block.numChannels, m_Block.buffer, m_Block.numSamples, samples);
    return samples;
  }
  uint32_t SampleRate() const { return m_SampleRate; }
  unsigned int Channels() const { return m_Channels; }

 private:
  IReader& m_Reader;
  std::string m_Path;
  uint32_t m_SampleRate = 0;
  unsigned int m_Channels = 1;
  std::vector<uint8_t> m_Buffer;
  KVAudio_t m_Block{};
};

// Each delivered channel belongs to one selected track, whose codec sets how
// much decoder noise that channel may carry.
std::vector<NoiseAllowance> NoisePerChannel(const IReader& reader) {
  std::vector<NoiseAllowance> noise;
  for (unsigned int track : reader.GetSelectedAudioTracks()) {
    TrackInfo_t info{};
    if (!reader.GetAudioTrackInfo(track, info)) continue;
    const NoiseAllowance allowance =
        AllowedDecoderNoise(MetadataValue(reader, "velmora:audio." + std::to_string(track) + ".codec"));
    noise.insert(noise.end(), info.numChannels, allowance);
  }
  // Channels the tracks do not account for get no allowance.
  noise.resize(std::max<unsigned int>(reader.GetAudioChannels(), 1), AllowedDecoderNoise(""));
  return noise;
}

std::string Levels(const AudioComparison& comparison, const NoiseAllowance& allowance) {
  char text[160];
  std::snprintf(text, sizeof(text), ", %.1f dB below the signal; ", comparison.belowSignalDb);
  std::string levels = "largest difference " + LevelText(comparison.largestDifference) + text;
  if (comparison.judgedByTime) {
    std::snprintf(text, sizeof(text),
                  "wide-band sound, judged by time: correlation %.2f at the peak, at most %.2f at any other offset",
                  comparison.peakCorrelation, comparison.runnerUpCorrelation);
    return levels + text;
  }
  std::snprintf(text, sizeof(text), "no sharp correlation peak (%.2f, and %.2f at another offset), so ",
                comparison.peakCorrelation, comparison.runnerUpCorrelation);
  levels += std::string(text) + "allowed for " + allowance.why + ": ";
  if (allowance.BitExact()) return levels + "none";
  std::snprintf(text, sizeof(text), "%.0f dB below the signal, or up to ", allowance.belowSignalDb);
  return levels + text + LevelText(allowance.floor);
}

// The first block after the seek is judged alone, so that a fault confined
// to it shows. Only when it cannot be placed in time and fails by level is
// the longer span read after the seek consulted, and then only a verdict by
// time counts: the span gives the correlation the length it needs where the
// decoder regenerates much of the sound.
AudioComparison JudgeAfterSeek(const AudioSamples& reference, size_t blockStart, size_t blockFrames, size_t spanFrames,
                               const AudioSamples& delivered, const std::vector<NoiseAllowance>& noise) {
  AudioSamples first;
  first.channels = delivered.channels;
  first.values.assign(delivered.values.begin(),
                      delivered.values.begin() + static_cast<long>(std::min(delivered.values.size(), blockFrames * delivered.channels)));
  const AudioComparison alone = CompareAudioBlock(reference, blockStart, blockFrames, first, noise);
  const bool undecided = alone.verdict == AudioVerdict::kWrong && alone.bestOffset == 0 && !alone.judgedByTime &&
                         !noise[alone.channel].BitExact();
  if (!undecided || spanFrames <= blockFrames) return alone;
  AudioComparison span = CompareAudioBlock(reference, blockStart, spanFrames, delivered, noise);
  span.judgedOverSpan = true;
  const bool decidedByTime = span.bestOffset != 0 || (span.verdict != AudioVerdict::kWrong && span.allJudgedByTime);
  return decidedByTime ? span : alone;
}

// Reads the file in order again and judges every differing block against the
// blocks around it.
void JudgeDifferingBlocks(const ReaderModule& module, const std::string& path, const std::vector<unsigned int>& tracks,
                          const std::vector<InOrderBlock>& blocks, const std::vector<DifferingBlock>& differing,
                          VerifyTally& tally) {
  std::set<size_t> wanted;
  for (const DifferingBlock& entry : differing) {
    for (size_t neighbour = entry.block > 0 ? entry.block - 1 : 0; neighbour <= entry.block + entry.blocks; ++neighbour) {
      if (neighbour < blocks.size()) wanted.insert(neighbour);
    }
  }
  const ReaderSession session(module, path);
  const TrackSelection selection(session.Reader(), path, tracks);
  BlockReader reader(session.Reader(), path);
  const std::vector<NoiseAllowance> noise = NoisePerChannel(session.Reader());
  std::map<size_t, AudioSamples> kept;
  for (size_t block = 0; block <= *wanted.rbegin(); ++block) {
    if (reader.Read(blocks[block].time) != kResultOK || reader.Block().numSamples != blocks[block].samples) {
      throw MediaError(path + ": the audio decoded in order differs from one reading to the next at sample " +
                       std::to_string(blocks[block].time));
    }
    if (wanted.count(block) != 0) kept[block] = reader.Samples();
  }
  for (const DifferingBlock& entry : differing) {
    AudioSamples reference;
    reference.channels = entry.delivered.channels;
    size_t blockStart = 0;
    size_t spanFrames = 0;
    for (size_t neighbour = entry.block > 0 ? entry.block - 1 : 0; neighbour <= entry.block + entry.blocks; ++neighbour) {
      const auto found = kept.find(neighbour);
      if (found == kept.end()) continue;
      if (neighbour == entry.block) blockStart = reference.Frames();
      if (neighbour >= entry.block && neighbour < entry.block + entry.blocks) spanFrames += found->second.Frames();
      reference.values.insert(reference.values.end(), found->second.values.begin(), found->second.values.end());
    }
    const std::string what = "audio block at sample " + std::to_string(blocks[entry.block].time) + " after a seek";
    if (entry.delivered.values.empty()) {
      tally.Wrong(what + " differs from the block decoded in order");
      continue;
    }
    const AudioComparison comparison = JudgeAfterSeek(reference, blockStart, blocks[entry.block].samples, spanFrames,
                                                      entry.delivered, noise);
    std::string levels = Levels(comparison, noise[comparison.channel]);
    if (comparison.judgedOverSpan) levels += " (judged over the " + std::to_string(spanFrames) + " samples after the seek)";
    switch (comparison.verdict) {
      case AudioVerdict::kExact: tally.Exact(); break;
      case AudioVerdict::kWithinNoise: tally.Noise(what + " is in time within decoder noise: " + levels); break;
      case AudioVerdict::kWrong: tally.Wrong(what + " is wrong: " + comparison.reason + "; " + levels); break;
    }
  }
}

// The in-order length against the duration the reader states: they may
// differ by about a frame of the codec (priming, padding, a last frame
// filled out), not more.
void CheckAudioLength(const IReader& reader, uint64_t deliveredSamples, uint32_t sampleRate, VerifyTally& tally,
                      VerifyReport& report) {
  IReader::TTime duration{0, 1};
  reader.GetAudioDuration(duration);
  const uint64_t stated = duration.timeScale > 0 && duration.value > 0
                              ? static_cast<uint64_t>(std::llround(static_cast<double>(duration.value) * sampleRate /
                                                                   static_cast<double>(duration.timeScale)))
                              : 0;
  uint32_t tolerance = 0;
  std::string frameCodec;
  for (unsigned int track : reader.GetSelectedAudioTracks()) {
    const std::string key = "velmora:audio." + std::to_string(track) + ".";
    const std::string codec = MetadataValue(reader, key + "codec");
    const uint32_t frame = CodecFrameSamples(codec, MetadataValue(reader, key + "profile"), sampleRate);
    if (frame > tolerance) {
      tolerance = frame;
      frameCodec = codec.empty() ? "an unnamed codec" : codec;
    }
  }
  const uint64_t difference = stated > deliveredSamples ? stated - deliveredSamples : deliveredSamples - stated;
  char text[256];
  std::snprintf(text, sizeof(text), "%llu samples (%.3f s) decoded in order, the reader states %llu (%.3f s)",
                static_cast<unsigned long long>(deliveredSamples), static_cast<double>(deliveredSamples) / sampleRate,
                static_cast<unsigned long long>(stated), static_cast<double>(stated) / sampleRate);
  report.SetNumber("audio", "samples", deliveredSamples);
  report.SetNumber("audio", "statedSamples", stated);
  if (difference <= tolerance) {
    report.Line(std::string("audio: length as stated: ") + text);
    return;
  }
  tally.Wrong(std::string("audio length: ") + text + ", " + std::to_string(difference) + " samples " +
              (deliveredSamples < stated ? "short" : "over") + ", more than a frame of " + frameCodec + " (" +
              std::to_string(tolerance) + ")");
}

}  // namespace

void VerifyAudio(const ReaderModule& module, const std::string& path, const VerifyOptions& options,
                 std::mt19937_64& random, VerifyTally& tally, VerifyReport& report) {
  const std::vector<unsigned int> tracks = options.tracks.empty() ? std::vector<unsigned int>{} : ParseTrackList(options.tracks);
  const ReaderSession session(module, path);
  IReader& reader = session.Reader();
  if (!tracks.empty()) session.RequireAudio();
  if (!reader.HasAudio() || reader.GetSelectedAudioTracks().empty()) {
    report.Line("audio: none");
    report.SetNone("audio");
    return;
  }
  const TrackSelection selection(reader, path, tracks);
  BlockReader blockReader(reader, path);
  const uint32_t sampleRate = blockReader.SampleRate();
  IReader::TTime duration{0, 1};
  reader.GetAudioDuration(duration);
  const double seconds = duration.timeScale > 0 ? static_cast<double>(duration.value) / duration.timeScale : 0.0;
  // A bound for readers that never report the end.
  const uint64_t maxBlocks = static_cast<uint64_t>(seconds * sampleRate / kAudioBlockSamples) * 2 + 16;

  report.SetList("audio", "tracks", reader.GetSelectedAudioTracks());
  report.SetNumber("audio", "channels", blockReader.Channels());
  report.SetNumber("audio", "sampleRate", sampleRate);
  ProgressBar progress("verify audio", static_cast<unsigned>(maxBlocks / 2 + static_cast<uint64_t>(options.samples)));
  std::vector<InOrderBlock> blocks;
  uint64_t time = 0;
  bool complete = true;
  while (blocks.size() < maxBlocks) {
    const QXResult status = blockReader.Read(time);
    if (status == kResultEndOfData) break;
    if (status != kResultOK) {
      tally.Wrong("audio block at sample " + std::to_string(time) + " in order: " + StatusText(status));
      complete = false;
      break;
    }
    if (blockReader.Block().numSamples == 0) break;
    blocks.push_back({time, blockReader.Block().numSamples, blockReader.Hash()});
    time += blockReader.Block().numSamples;
    progress.itemFinished();
  }
  std::string tracksText;
  for (unsigned int track : reader.GetSelectedAudioTracks()) tracksText += (tracksText.empty() ? "" : ",") + std::to_string(track);
  report.Line("audio: " + std::to_string(blocks.size()) + " blocks of up to " + std::to_string(kAudioBlockSamples) +
              " samples decoded in order, " + std::to_string(blockReader.Channels()) +
              (blockReader.Channels() == 1 ? " channel at " : " channels at ") +
              std::to_string(sampleRate) + " Hz (track" + (reader.GetSelectedAudioTracks().size() == 1 ? " " : "s ") +
              tracksText + ")");
  report.SetNumber("audio", "blocks", blocks.size());
  if (complete) CheckAudioLength(reader, time, sampleRate, tally, report);
  if (blocks.empty()) {
    tally.WriteCounts("audio");
    return;
  }

  std::vector<DifferingBlock> differing;
  for (int check = 0; check < options.samples; ++check) {
    const size_t index = static_cast<size_t>(random() % blocks.size());
    const InOrderBlock& wanted = blocks[index];
    const std::string where = "audio block at sample " + std::to_string(wanted.time);
    if (!reader.Seek(IReader::TTime{static_cast<int64_t>(wanted.time), sampleRate}, true)) {
      tally.Wrong("audio seek to sample " + std::to_string(wanted.time) + " failed");
    } else if (const QXResult status = blockReader.Read(wanted.time); status != kResultOK) {
      tally.Wrong(where + " after a seek: " + StatusText(status));
    } else if (blockReader.Hash() == wanted.hash) {
      tally.Exact();
    } else if (blockReader.Block().numSamples != wanted.samples) {
      tally.Wrong(where + " after a seek has " + std::to_string(blockReader.Block().numSamples) + " samples, in order " +
                  std::to_string(wanted.samples));
    } else {
      DifferingBlock entry{index, 1, blockReader.Samples()};
      for (size_t next = index + 1; next < blocks.size() && entry.blocks < kJudgedBlocks; ++next) {
        if (blockReader.Read(blocks[next].time) != kResultOK || blockReader.Block().numSamples != blocks[next].samples) {
          break;
        }
        const AudioSamples more = blockReader.Samples();
        entry.delivered.values.insert(entry.delivered.values.end(), more.values.begin(), more.values.end());
        ++entry.blocks;
      }
      differing.push_back(std::move(entry));
      if (differing.size() == ComparisonBatch(blockReader.Channels())) {
        JudgeDifferingBlocks(module, path, tracks, blocks, differing, tally);
        differing.clear();
      }
    }
    progress.itemFinished();
  }
  if (!differing.empty()) JudgeDifferingBlocks(module, path, tracks, blocks, differing, tally);
  progress.Finish();
  report.SetNumber("audio", "seeks", static_cast<uint64_t>(options.samples));
  tally.WriteCounts("audio");
  report.Line("audio: " + std::to_string(options.samples) + " seeks");
  tally.PrintAccuracy();
}
