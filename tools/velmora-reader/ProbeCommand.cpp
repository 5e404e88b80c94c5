// probe: everything the reader reports about a file, as text or JSON. The
// stream description (codecs, source formats, colour, exact rates, source
// timecode) comes from the reader's "velmora:" metadata keys.
#include <cmath>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavutil/rational.h>
}

#include "Commands.h"
#include "FormatNames.h"
#include "FrameGrabber.h"
#include "ReaderMetadata.h"
#include "ReaderSession.h"
#include "PrintableText.h"
#include "TimeList.h"
#include "ToolError.h"
#include "VideoTimeline.h"

using nlohmann::ordered_json;

namespace {

// Prefix of the keys the reader adds itself; PrintText leaves these keys out of the plain metadata
// list because their values appear on other lines.
constexpr const char* kKeyPrefix = "velmora:";

// A zero or negative scale gives 0 seconds instead of a division by it.
double Seconds(int64_t value, int64_t scale) { return scale > 0 ? static_cast<double>(value) / scale : 0.0; }

// Reads the low three bytes of the code, high byte first, as letters, e.g. 0x00656E67 gives "eng".
// A byte outside a to z is dropped, and unless all three bytes survive the result is empty, which
// callers turn into null.
std::string LanguageLetters(uint32_t code) {
  std::string letters;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    if (c >= 'a' && c <= 'z') letters += c;
  }
  return letters.size() == 3 ? letters : "";
}

// A reader key's value as a JSON string, or null when the reader has none.
ordered_json Text(const IReader& reader, const std::string& key) {
  const std::string value = MetadataValue(reader, kKeyPrefix + key);
  // An empty value is treated the same as a missing key.
  return value.empty() ? ordered_json(nullptr) : ordered_json(value);
}

// A reader key's value as a JSON number, or null.
ordered_json Integer(const IReader& reader, const std::string& key) {
  const std::string value = MetadataValue(reader, kKeyPrefix + key);
  // A value with any character besides digits and '-' gives null, e.g. "12.5" or "n/a".
  if (value.empty() || value.find_first_not_of("-0123456789") != std::string::npos) return nullptr;
  return std::stoll(value);
}

// "30000/1001" as a number; 0 when the text is no fraction.
double FractionValue(const std::string& text) {
  long long numerator = 0, denominator = 0;
  // Both numbers must be read and the denominator must be nonzero, e.g. "30000/1001" gives about
  // 29.97 and "25" gives 0.
  if (std::sscanf(text.c_str(), "%lld/%lld", &numerator, &denominator) != 2 || denominator == 0) return 0;
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

std::string FractionText(int64_t numerator, int64_t denominator) {
  return std::to_string(numerator) + "/" + std::to_string(denominator);
}

ordered_json DurationJson(int64_t value, int64_t scale) {
  // seconds is value divided by timeScale, e.g. 900900 at 30000 gives 30.03.
  return ordered_json{{"value", value}, {"timeScale", scale}, {"seconds", Seconds(value, scale)}};
}

ordered_json TimecodeJson(const IReader& reader) {
  const VideoTimeline timeline = VideoTimeline::FromReader(reader);
  // Without a start timecode there is no timecode object at all; a ';' in the start is taken as
  // drop-frame.
  if (timeline.StartTimecode().empty()) return nullptr;
  return ordered_json{{"start", timeline.StartTimecode()},
                      {"dropFrame", timeline.StartTimecode().find(';') != std::string::npos},
                      {"source", Text(reader, "timecode.source")}};
}

ordered_json VideoJson(const IReader& reader) {
  // A file without video gives null, which the text form prints as "Video none".
  if (!reader.HasVideo()) return nullptr;
  unsigned int width = 0, height = 0;
  reader.GetVideoDimension(width, height);
  IReader::TTime duration{0, 1};
  reader.GetVideoDuration(duration);
  const VideoTimeline timeline = VideoTimeline::FromReader(reader);
  ordered_json formats = ordered_json::array();
  for (EColorFormats format : OfferedColorFormats(reader)) formats.push_back(ColorFormatName(format));
  ordered_json durationJson = DurationJson(duration.value, duration.timeScale);
  durationJson["timecode"] = timeline.LengthText(timeline.FrameCount());
  durationJson["frames"] = timeline.FrameCount();
  // The exact rate when the reader names it; else the reported one as a fraction.
  ordered_json frameRate = Text(reader, "video.frameRate");
  // The count is duration times the reported rate: where the stream's own
  // average rate differs (gaps, dropped frames, variable timing), that is
  // only an estimate, and says so.
  bool estimated = false;
  if (frameRate.is_null()) {
    // av_d2q picks the nearest fraction whose numerator and denominator stay within 1000000, e.g.
    // 29.97002997 gives 30000/1001.
    const AVRational rational = av_d2q(reader.GetVideoFrameRate(), 1000000);
    frameRate = FractionText(rational.num, rational.den);
  } else {
    // The count is marked estimated when the named exact rate and the reported rate differ by more
    // than 0.01 fps. A named rate that does not parse counts as 0, so it is flagged against any
    // real rate.
    estimated = std::fabs(FractionValue(frameRate.get<std::string>()) - reader.GetVideoFrameRate()) > 0.01;
  }
  durationJson["framesEstimated"] = estimated;
  // The reader's time base is shown as 1 over its value, e.g. 90000 gives "1/90000", next to the
  // stream's own time base taken from metadata.
  return ordered_json{{"width", width},
                      {"height", height},
                      {"codec", Text(reader, "video.codec")},
                      {"profile", Text(reader, "video.profile")},
                      {"pixelFormat", Text(reader, "video.pixelFormat")},
                      {"bitDepth", Integer(reader, "video.bitDepth")},
                      {"fieldOrder", Text(reader, "video.fieldOrder")},
                      {"colorMatrix", Text(reader, "video.colorMatrix")},
                      {"colorPrimaries", Text(reader, "video.colorPrimaries")},
                      {"colorTransfer", Text(reader, "video.colorTransfer")},
                      {"colorRange", Text(reader, "video.colorRange")},
                      {"rotation", Integer(reader, "video.rotation")},
                      {"bitRate", Integer(reader, "video.bitRate")},
                      {"frameRate", frameRate},
                      {"frameRateValue", reader.GetVideoFrameRate()},
                      {"pixelAspectRatio", reader.GetVideoPixelAspectRatio()},
                      {"duration", durationJson},
                      {"timeBase", FractionText(1, reader.GetVideoTimeBase())},
                      {"streamTimeBase", Text(reader, "video.timeBase")},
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
    // Tracks whose info the reader refuses are left out, so the array can skip indices; each entry
    // therefore carries its own index.
    if (!reader.GetAudioTrackInfo(index, info)) continue;
    std::string format = "unknown";
    // Selecting each track alone makes the reader deliver that track's format, so
    // GetAudioFormatType reports it; a refused selection leaves "unknown". This changes the
    // reader's selection, which is put back after the loop.
    if (reader.SelectAudioTracks({static_cast<unsigned int>(index)}) == kResultOK) {
      format = AudioFormatName(reader.GetAudioFormatType());
    }
    const std::string language = LanguageLetters(info.languageCode);
    const std::string key = "audio." + std::to_string(index) + ".";
    tracks.push_back(ordered_json{{"index", index},
                                  {"codec", Text(reader, key + "codec")},
                                  {"profile", Text(reader, key + "profile")},
                                  {"channels", info.numChannels},
                                  {"channelLayout", Text(reader, key + "channelLayout")},
                                  {"sampleRate", info.sampleRate},
                                  {"sourceSampleFormat", Text(reader, key + "sampleFormat")},
                                  {"bitsPerSample", info.bitsPerSample},
                                  {"format", format},
                                  {"bitRate", Integer(reader, key + "bitRate")},
                                  {"duration", DurationJson(info.duration, info.timeScale)},
                                  {"streamTimeBase", Text(reader, key + "timeBase")},
                                  {"language", language.empty() ? ordered_json(nullptr) : ordered_json(language)}});
  }
  // Only a non-empty starting selection is put back. When nothing was selected at entry, the
  // reader keeps whichever single track was selected last, and DeliveryJson then reports that
  // track.
  if (!defaultSelection.empty()) reader.SelectAudioTracks(defaultSelection);
  return tracks;
}

ordered_json DeliveryJson(const IReader& reader) {
  const std::vector<unsigned int> selected = reader.GetSelectedAudioTracks();
  // With no selected track there is no delivery object, and the text form prints no Selected line.
  if (selected.empty()) return nullptr;
  IReader::TTime duration{0, 1};
  reader.GetAudioDuration(duration);
  return ordered_json{{"tracks", selected},
                      {"channels", reader.GetAudioChannels()},
                      {"sampleRate", reader.GetAudioSampleRate()},
                      {"bitsPerSample", reader.GetAudioSampleSize()},
                      {"format", AudioFormatName(reader.GetAudioFormatType())},
                      {"timeBase", FractionText(1, reader.GetAudioTimeBase())},
                      {"duration", DurationJson(duration.value, duration.timeScale)}};
}

// Where recordings were joined end to end in a transport or program stream,
// as the reader found them: on the host's timeline, and in the file.
ordered_json JoinsJson(const IReader& reader) {
  ordered_json joins = ordered_json::array();
  // Reads join.0, join.1 and so on until the first index that lacks either its time or its byte,
  // so a gap in the numbering ends the list.
  for (int n = 0;; ++n) {
    const std::string key = std::string(kKeyPrefix) + "join." + std::to_string(n) + ".";
    const std::string time = MetadataValue(reader, key + "time");
    const std::string byte = MetadataValue(reader, key + "byte");
    if (time.empty() || byte.empty()) break;
    joins.push_back(ordered_json{{"seconds", std::stod(time)}, {"byte", std::stoll(byte)}});
  }
  return joins;
}

ordered_json ProbeJson(const ReaderSession& session) {
  IReader& reader = session.Reader();
  ordered_json metadata = ordered_json::object();
  // Copies every entry, reader keys included. A repeated name keeps the last value, and a null
  // value becomes an empty string.
  for (unsigned long index = 0; index < reader.GetMetadataSize(); ++index) {
    const char* name = reader.GetMetadataName(index);
    const char* value = reader.GetMetadataValue(index);
    if (name != nullptr) metadata[name] = value != nullptr ? value : "";
  }
  ordered_json probe{{"file", session.Path()},
                     {"reader", reader.GetName()},
                     {"container", Text(reader, "container")},
                     {"bitRate", Integer(reader, "bitRate")},
                     {"canSeek", reader.CanSeek()},
                     {"timecode", TimecodeJson(reader)},
                     {"joins", JoinsJson(reader)},
                     {"metadata", metadata},
                     {"video", VideoJson(reader)}};
  // Per-track formats are learnt by selecting tracks; the delivery reflects the default again.
  probe["audioTracks"] = AudioTracksJson(reader);
  probe["selectedAudio"] = DeliveryJson(reader);
  return probe;
}

// Up to six significant digits, e.g. 29.97002997 gives "29.97" and 1000 gives "1000".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

// The present ones of `fields`, comma-separated, each through `show`.
std::string Listed(const std::vector<std::string>& fields) {
  std::string text;
  for (const std::string& field : fields) {
    // Empty fields are skipped, so absent values leave no stray commas, e.g. {"h264", "", "8-bit"}
    // gives "h264, 8-bit".
    if (!field.empty()) text += (text.empty() ? "" : ", ") + field;
  }
  return text;
}

// Null gives empty text without the surrounding words, so a missing field drops its label too.
// Strings are inserted bare and numbers through dump, e.g. 10 with " " and "-bit" gives " 10-bit".
std::string Field(const ordered_json& value, const std::string& before = "", const std::string& after = "") {
  if (value.is_null()) return "";
  return before + (value.is_string() ? value.get<std::string>() : value.dump()) + after;
}

std::string BitRate(const ordered_json& value) {
  // Bits per second are shown in kilobits, e.g. 128000 gives "128 kb/s".
  return value.is_null() ? "" : Number(value.get<double>() / 1000.0) + " kb/s";
}

void PrintVideo(const ordered_json& video) {
  // frameRate is always a string here, because VideoJson sets it either from the reader's key or
  // from the computed fraction.
  std::printf("Video     %ux%u, %s fps (%s), pixel aspect ratio %s\n", video["width"].get<unsigned>(),
              video["height"].get<unsigned>(), Number(video["frameRateValue"].get<double>()).c_str(),
              video["frameRate"].get<std::string>().c_str(), Number(video["pixelAspectRatio"].get<double>()).c_str());
  const std::string codec = Field(video["codec"]) + Field(video["profile"], " (", ")");
  const std::string colour = Listed({Field(video["colorMatrix"], "matrix "), Field(video["colorPrimaries"], "primaries "),
                                     Field(video["colorTransfer"], "transfer "), Field(video["colorRange"], "range ")});
  // Pixel format and bit depth form one item, and any item that comes out empty drops out of the
  // list.
  const std::string description =
      Listed({codec, Field(video["pixelFormat"]) + Field(video["bitDepth"], " ", "-bit"), Field(video["fieldOrder"]),
              colour, Field(video["rotation"], "rotation "), BitRate(video["bitRate"])});
  if (!description.empty()) std::printf("          %s\n", description.c_str());
  // The duration object comes from DurationJson, with the frames, timecode and estimate flag added
  // in VideoJson.
  const ordered_json& duration = video["duration"];
  const long long frames = duration["frames"].get<long long>();
  // The frame count gets "about" when VideoJson flagged it as estimated, and "frame" takes an s
  // for every count except exactly one.
  std::printf("          duration %.3f s (%s, %s, %s%lld frame%s), time base %s s\n", duration["seconds"].get<double>(),
              ClockText(duration["seconds"].get<double>()).c_str(), duration["timecode"].get<std::string>().c_str(),
              duration["framesEstimated"].get<bool>() ? "about " : "", frames, frames == 1 ? "" : "s",
              video["timeBase"].get<std::string>().c_str());
  std::string formats;
  for (const auto& name : video["colorFormats"]) formats += (formats.empty() ? "" : ", ") + name.get<std::string>();
  std::printf("          colour formats %s\n", formats.c_str());
}

void PrintText(const ordered_json& probe) {
  std::printf("File      %s\n", Printable(probe["file"].get<std::string>()).c_str());
  std::printf("Reader    %s\n", probe["reader"].get<std::string>().c_str());
  const std::string container = Listed({Field(probe["container"]), BitRate(probe["bitRate"])});
  if (!container.empty()) std::printf("Container %s\n", container.c_str());
  std::printf("Seekable  %s\n", probe["canSeek"].get<bool>() ? "yes" : "no");
  const ordered_json& timecode = probe["timecode"];
  if (!timecode.is_null()) {
    std::printf("Timecode  %s%s\n", timecode["start"].get<std::string>().c_str(),
                Field(timecode["source"], " (from the ", ")").c_str());
  }
  for (const auto& join : probe["joins"]) {
    const double seconds = join["seconds"].get<double>();
    std::printf("Join      at %.3f s (%s), byte %lld: a recording joined after the one before\n", seconds,
                ClockText(seconds).c_str(), join["byte"].get<long long>());
  }
  // The reader's own keys are shown in the lines above and below.
  for (const auto& entry : probe["metadata"].items()) {
    // rfind starting at position 0 only matches the prefix at the very start of the key.
    if (entry.key().rfind(kKeyPrefix, 0) == 0) continue;
    std::printf("Metadata  %s = %s\n", Printable(entry.key()).c_str(), Printable(entry.value().get<std::string>()).c_str());
  }
  if (probe["video"].is_null()) {
    std::printf("Video     none\n");
  } else {
    PrintVideo(probe["video"]);
  }
  // An empty array means no track info came back, which includes a file whose tracks all refused
  // their info.
  if (probe["audioTracks"].empty()) std::printf("Audio     none\n");
  for (const ordered_json& track : probe["audioTracks"]) {
    const std::string codec = Field(track["codec"]) + Field(track["profile"], " (", ")");
    // FFmpeg names a layout without speaker positions "N channels", which says nothing more.
    const std::string count = std::to_string(track["channels"].get<unsigned>());
    const ordered_json& layout = track["channelLayout"];
    // The layout is shown only when it says more than the count, e.g. "stereo" for 2 channels, but
    // not "2 channels".
    const bool named = !layout.is_null() && layout.get<std::string>() != count + " channels";
    const std::string channels = count + " ch" + (named ? Field(layout, " (", ")") : "");
    const std::string line = Listed(
        {codec, channels, std::to_string(track["sampleRate"].get<unsigned>()) + " Hz",
         std::to_string(track["bitsPerSample"].get<unsigned>()) + " bit", track["format"].get<std::string>(),
         Number(track["duration"]["seconds"].get<double>()) + " s (" +
             ClockText(track["duration"]["seconds"].get<double>()) + ")",
         BitRate(track["bitRate"]),
         // As ffprobe names a track of no stated language.
         "language " + (track["language"].is_null() ? std::string("und") : track["language"].get<std::string>())});
    // %-3u pads the index to three columns, so track lines stay aligned for indices up to 999.
    std::printf("Audio %-3u %s\n", track["index"].get<unsigned>(), line.c_str());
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

int RunProbe(const ReaderModule& module, const ProbeOptions& options) {
  // The session opens the file or throws, so a failed open prints nothing.
  const ReaderSession session(module, FileOrDemoClip(options.file));
  const ordered_json probe = ProbeJson(session);
  if (options.json) {
    // Indented by 2 spaces; the replace handler puts U+FFFD in place of invalid UTF-8 in strings
    // instead of throwing during dump.
    std::printf("%s\n", probe.dump(2, ' ', false, ordered_json::error_handler_t::replace).c_str());
  } else {
    PrintText(probe);
  }
  return kExitOK;
}
