// probe: everything the reader reports about a file, as text or JSON.
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "FormatNames.h"
#include "FrameGrabber.h"
#include "ReaderSession.h"
#include "ToolError.h"
#include "VideoTimeline.h"

using nlohmann::ordered_json;

namespace {

double Seconds(int64_t value, int64_t scale) { return scale > 0 ? static_cast<double>(value) / scale : 0.0; }

std::string LanguageLetters(uint32_t code) {
  std::string letters;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    if (c >= 'a' && c <= 'z') letters += c;
  }
  return letters.size() == 3 ? letters : "";
}

ordered_json DurationJson(int64_t value, int64_t scale) {
  return ordered_json{{"value", value}, {"timeScale", scale}, {"seconds", Seconds(value, scale)}};
}

ordered_json VideoJson(const IReader& reader) {
  if (!reader.HasVideo()) return nullptr;
  unsigned int width = 0, height = 0;
  reader.GetVideoDimension(width, height);
  IReader::TTime duration{0, 1};
  reader.GetVideoDuration(duration);
  const VideoTimeline timeline = VideoTimeline::FromReader(reader);
  ordered_json formats = ordered_json::array();
  for (EColorFormats format : OfferedColorFormats(reader)) formats.push_back(ColorFormatName(format));
  ordered_json durationJson = DurationJson(duration.value, duration.timeScale);
  durationJson["timecode"] = timeline.TimeCodeText(timeline.FrameCount());
  durationJson["frames"] = timeline.FrameCount();
  return ordered_json{{"width", width},
                      {"height", height},
                      {"frameRate", reader.GetVideoFrameRate()},
                      {"pixelAspectRatio", reader.GetVideoPixelAspectRatio()},
                      {"duration", durationJson},
                      {"timeBase", reader.GetVideoTimeBase()},
                      {"bottomUp", reader.GetVideoBottomUp()},
                      {"colorFormats", formats}};
}

ordered_json AudioTracksJson(IReader& reader) {
  ordered_json tracks = ordered_json::array();
  const unsigned long count = reader.GetNumberAudioTracks();
  // A track's sample format is the delivered format while it is selected alone.
  const std::vector<unsigned int> defaultSelection = reader.GetSelectedAudioTracks();
  for (unsigned long index = 0; index < count; ++index) {
    TrackInfo_t info{};
    if (!reader.GetAudioTrackInfo(index, info)) continue;
    std::string format = "unknown";
    if (reader.SelectAudioTracks({static_cast<unsigned int>(index)}) == kResultOK) {
      format = AudioFormatName(reader.GetAudioFormatType());
    }
    const std::string language = LanguageLetters(info.languageCode);
    tracks.push_back(ordered_json{{"index", index},
                                  {"channels", info.numChannels},
                                  {"sampleRate", info.sampleRate},
                                  {"bitsPerSample", info.bitsPerSample},
                                  {"format", format},
                                  {"duration", DurationJson(info.duration, info.timeScale)},
                                  {"language", language.empty() ? ordered_json(nullptr) : ordered_json(language)}});
  }
  if (!defaultSelection.empty()) reader.SelectAudioTracks(defaultSelection);
  return tracks;
}

ordered_json DeliveryJson(const IReader& reader) {
  const std::vector<unsigned int> selected = reader.GetSelectedAudioTracks();
  if (selected.empty()) return nullptr;
  IReader::TTime duration{0, 1};
  reader.GetAudioDuration(duration);
  return ordered_json{{"tracks", selected},
                      {"channels", reader.GetAudioChannels()},
                      {"sampleRate", reader.GetAudioSampleRate()},
                      {"bitsPerSample", reader.GetAudioSampleSize()},
                      {"format", AudioFormatName(reader.GetAudioFormatType())},
                      {"timeBase", reader.GetAudioTimeBase()},
                      {"duration", DurationJson(duration.value, duration.timeScale)}};
}

ordered_json ProbeJson(const ReaderSession& session) {
  IReader& reader = session.Reader();
  ordered_json metadata = ordered_json::object();
  for (unsigned long index = 0; index < reader.GetMetadataSize(); ++index) {
    const char* name = reader.GetMetadataName(index);
    const char* value = reader.GetMetadataValue(index);
    if (name != nullptr) metadata[name] = value != nullptr ? value : "";
  }
  ordered_json probe{{"file", session.Path()},
                     {"reader", reader.GetName()},
                     {"canSeek", reader.CanSeek()},
                     {"metadata", metadata},
                     {"video", VideoJson(reader)}};
  // Per-track formats are learnt by selecting tracks; the delivery reflects the default again.
  probe["audioTracks"] = AudioTracksJson(reader);
  probe["selectedAudio"] = DeliveryJson(reader);
  return probe;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

void PrintText(const ordered_json& probe) {
  std::printf("File      %s\n", probe["file"].get<std::string>().c_str());
  std::printf("Reader    %s\n", probe["reader"].get<std::string>().c_str());
  std::printf("Seekable  %s\n", probe["canSeek"].get<bool>() ? "yes" : "no");
  for (const auto& entry : probe["metadata"].items()) {
    std::printf("Metadata  %s = %s\n", entry.key().c_str(), entry.value().get<std::string>().c_str());
  }
  const ordered_json& video = probe["video"];
  if (video.is_null()) {
    std::printf("Video     none\n");
  } else {
    std::printf("Video     %ux%u, %s fps, pixel aspect ratio %s\n", video["width"].get<unsigned>(),
                video["height"].get<unsigned>(), Number(video["frameRate"].get<double>()).c_str(),
                Number(video["pixelAspectRatio"].get<double>()).c_str());
    const ordered_json& duration = video["duration"];
    std::printf("          duration %.3f s (%s, %lld frames), time base 1/%lld s\n", duration["seconds"].get<double>(),
                duration["timecode"].get<std::string>().c_str(), duration["frames"].get<long long>(),
                video["timeBase"].get<long long>());
    std::string formats;
    for (const auto& name : video["colorFormats"]) formats += (formats.empty() ? "" : ", ") + name.get<std::string>();
    std::printf("          colour formats %s\n", formats.c_str());
  }
  if (probe["audioTracks"].empty()) std::printf("Audio     none\n");
  for (const ordered_json& track : probe["audioTracks"]) {
    std::printf("Audio %-3u %u ch, %u Hz, %u bit, %s, %.3f s, language %s\n", track["index"].get<unsigned>(),
                track["channels"].get<unsigned>(), track["sampleRate"].get<unsigned>(),
                track["bitsPerSample"].get<unsigned>(), track["format"].get<std::string>().c_str(),
                track["duration"]["seconds"].get<double>(),
                track["language"].is_null() ? "none" : track["language"].get<std::string>().c_str());
  }
  const ordered_json& delivery = probe["selectedAudio"];
  if (!delivery.is_null()) {
    std::string tracks;
    for (const auto& index : delivery["tracks"]) tracks += (tracks.empty() ? "" : ", ") + std::to_string(index.get<unsigned>());
    std::printf("Selected  audio tracks %s, delivered as %u ch, %u Hz, %s\n", tracks.c_str(),
                delivery["channels"].get<unsigned>(), delivery["sampleRate"].get<unsigned>(),
                delivery["format"].get<std::string>().c_str());
  }
}

}  // namespace

CLI::App* AddProbeCommand(CLI::App& app, ProbeOptions& options) {
  CLI::App* command = app.add_subcommand("probe", "show everything the reader reports about a file");
  command->add_option("FILE", options.file, "media file (default: the demo clip)");
  command->add_flag("--json", options.json, "print JSON instead of text");
  return command;
}

int RunProbe(const ReaderModule& module, const ProbeOptions& options) {
  const ReaderSession session(module, FileOrDemoClip(options.file));
  const ordered_json probe = ProbeJson(session);
  if (options.json) {
    std::printf("%s\n", probe.dump(2, ' ', false, ordered_json::error_handler_t::replace).c_str());
  } else {
    PrintText(probe);
  }
  return kExitOK;
}
