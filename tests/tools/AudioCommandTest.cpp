/*
 * Runs the tool's "audio" command as a child process and checks the WAV files it writes against
 * reference samples. The tests cover track selection and reordering, start times and durations in
 * seconds or timecode, speaker masks, refusal of bad outputs, and removal of partial files. Track
 * data comes from raw 16-bit reference files, from which Interleave rebuilds the expected sample
 * frames. The interruption tests fork the tool themselves, watch its output folder with inotify,
 * freeze the tool with SIGSTOP once its partial file appears, and then send the signal under test.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "DecodedFiles.h"
#include "ToolRunner.h"

namespace {

constexpr size_t kSampleBytes = 2;  // 16-bit
// Sample rate of the reference tracks, in samples per second.
constexpr size_t kRate = 48000;

// Interleaves one sample of each track per sample frame, from sample `first` on.
std::string Interleave(const std::vector<std::string>& tracks, size_t first, size_t count) {
  std::string out;
  for (size_t k = first; k < first + count; ++k) {
    // For tracks A and B with first 0 and count 2, the output is A0 B0 A1 B1, each sample two
    // bytes long.
    for (const std::string& track : tracks) out += track.substr(k * kSampleBytes, kSampleBytes);
  }
  return out;
}

std::string Track(int index) { return ReadFileBytes(MediaPath("three_mono.track" + std::to_string(index) + ".s16")); }

// Position of the first differing sample frame, for readable failures.
std::string FirstDifference(const std::string& got, const std::string& want, size_t frameBytes) {
  if (got == want) return "none";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return "sample frame " + std::to_string(at / frameBytes) + " of " + std::to_string(got.size() / frameBytes) +
         " (expected " + std::to_string(want.size() / frameBytes) + ")";
}

// The names in `folder`, hidden ones too, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // readdir also returns "." and "..", which are not files in the folder.
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

// Puts a file's modification time `seconds` back.
void Age(const std::string& path, int seconds) {
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
  // Access and modification times both move back, with their nanosecond parts set to 0.
  const timespec times[2] = {{info.st_atime - seconds, 0}, {info.st_mtime - seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The tool writing long.wav into a folder from a 30-minute track, stopped
// (SIGSTOP) the moment its partial file appears, so that it is caught
// mid-write however fast the machine is. `pid` -1 when it did not start;
// `partial` the partial file's name, empty when none appeared.
struct CaughtRun {
  pid_t pid = -1;
  std::string partial;
};
CaughtRun StartAndCatchWriting(const TempFolder& folder, const std::string& errPath = "") {
  CaughtRun run;
  const int watch = inotify_init1(IN_CLOEXEC);
  // The watch is set up before the fork, so the partial file cannot be created before the parent
  // is listening.
  if (watch < 0 || inotify_add_watch(watch, folder.Path().c_str(), IN_CREATE) < 0) return run;
  run.pid = fork();
  if (run.pid == 0) {
    if (!errPath.empty()) {
      FILE* err = std::fopen(errPath.c_str(), "w");
      // Standard error goes to errPath, so the parent can read the tool's message after it exits.
      if (err != nullptr) dup2(fileno(err), STDERR_FILENO);
    }
    const std::string output = folder / "long.wav";
    execl(VELMORA_TOOL_PATH, VELMORA_TOOL_PATH, "audio", MediaPath("field_long.mov").c_str(), "-o", output.c_str(),
          static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit ends the forked copy of the test process without running
    // its exit handlers.
    _exit(127);
  }
  if (run.pid < 0) {
    close(watch);
    return run;
  }
  alignas(inotify_event) char events[4096];
  // Blocks until the first file appears in the folder; that event's name is taken as the partial
  // file.
  const ssize_t got = read(watch, events, sizeof events);
  // Frozen mid-write, the tool cannot finish before the test delivers its signal.
  kill(run.pid, SIGSTOP);
  close(watch);
  if (got > 0) run.partial = reinterpret_cast<const inotify_event*>(events)->name;
  return run;
}

TEST(AudioCommandTest, TracksAndTimesGiveTheReferenceSamples) {
  const std::vector<std::string> tracks = {Track(0), Track(1), Track(2)};
  // Each reference track holds three seconds of 2-byte samples at 48000 Hz, so all is 144000.
  ASSERT_EQ(tracks[0].size(), 3 * kRate * kSampleBytes);
  const size_t all = tracks[0].size() / kSampleBytes;
  struct Case {
    std::vector<std::string> options;
    std::vector<int> channels;
    size_t first;
    size_t count;
  };
  // Times convert at 48000 samples per second: --from 1.0 with --duration 0.5 starts at sample
  // 48000 and takes 24000. A duration past the end is cut at the end: 2.999 s is sample 143952,
  // and only 144000 − 143952 = 48 samples remain. "00:00:01.5" starts at sample 72000 and
  // "00:00.25" lasts 12000 samples.
  const Case cases[] = {
      {{}, {0, 1, 2}, 0, all},
      {{"--tracks", "2,0"}, {2, 0}, 0, all},
      {{"--tracks", "1"}, {1}, 0, all},
      {{"--from", "1.0", "--duration", "0.5"}, {0, 1, 2}, kRate, kRate / 2},
      {{"--tracks", "0,2", "--from", "0.25"}, {0, 2}, kRate / 4, all - kRate / 4},
      {{"--tracks", "1", "--from", "2.999", "--duration", "1"}, {1}, 143952, all - 143952},
      // A track named twice is delivered twice: three tracks, four channels.
      {{"--tracks", "1,0,1,2"}, {1, 0, 1, 2}, 0, all},
      // ffmpeg's way of writing a time.
      {{"--from", "00:00:01.5", "--duration", "00:00.25"}, {0, 1, 2}, kRate * 3 / 2, kRate / 4},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& option : c.options) name += option + " ";
    SCOPED_TRACE(name);
    TempFolder folder;
    std::vector<std::string> arguments = {"audio", MediaPath("three_mono.mkv"), "-o", folder / "out.wav"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ToolResult result = RunTool(arguments);
    ASSERT_EQ(result.exitCode, kToolOK) << result.err;
    const DecodedWav wav = DecodeWav(folder / "out.wav");
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.channels, c.channels.size());
    EXPECT_EQ(wav.sampleRate, kRate);
    EXPECT_EQ(wav.bitsPerSample, 16);
    std::vector<std::string> wanted;
    for (int channel : c.channels) wanted.push_back(tracks[static_cast<size_t>(channel)]);
    const std::string expected = Interleave(wanted, c.first, c.count);
    // One sample frame holds one 2-byte sample per channel.
    EXPECT_TRUE(wav.data == expected) << "first difference at " << FirstDifference(wav.data, expected, wanted.size() * 2);
  }
}

TEST(AudioCommandTest, StartsInSourceTimecodeAndLengthsInTimecodeFromZero) {
  TempFolder folder;
  // tool_timecode.mov starts at 01:00:00:00; its sample k holds k mod 32768.
  const ToolResult result = RunTool({"audio", MediaPath("tool_timecode.mov"), "-o", folder / "out.wav", "--from",
                                     "01:00:01:00", "--duration", "00:00:02:00"});
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  // The start counts from the source timecode, so 01:00:01:00 is one second in, while the duration
  // counts from zero: two seconds give 96000 samples.
  EXPECT_TRUE(Contains(result.out, "96000 samples (2.000 s) from 1.000 s"));
  const DecodedWav wav = DecodeWav(folder / "out.wav");
  ASSERT_TRUE(wav.ok);
  ASSERT_EQ(wav.data.size(), 96000u * 2);
  for (size_t k : {size_t{0}, size_t{1}, size_t{95999}}) {
    // Rebuilds the little-endian 16-bit sample from its two bytes.
    const int16_t sample = static_cast<int16_t>(static_cast<uint8_t>(wav.data[2 * k]) | wav.data[2 * k + 1] << 8);
    // Output sample k is source sample 48000 + k; for k = 0 that holds 48000 mod 32768 = 15232.
    EXPECT_EQ(sample, static_cast<int16_t>((48000 + k) % 32768)) << k;
  }
}

// One track's speakers go into the file; tracks side by side have none.
TEST(AudioCommandTest, ATrackKeepsItsSpeakers) {
  TempFolder folder;
  const ToolResult surround =
      RunTool({"audio", MediaPath("field_ac3_51.mp4"), "-o", folder / "surround.wav", "--duration", "0.5"});
  ASSERT_EQ(surround.exitCode, kToolOK) << surround.err;
  const DecodedWav wav = DecodeWav(folder / "surround.wav");
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.channels, 6);
  EXPECT_EQ(wav.channelMask, 0x60Fu) << "5.1(side): FL FR FC LFE SL SR";
  const ToolResult sideBySide =
      RunTool({"audio", MediaPath("three_mono.mkv"), "-o", folder / "tracks.wav", "--tracks", "0,1,2", "--duration", "0.1"});
  ASSERT_EQ(sideBySide.exitCode, kToolOK) << sideBySide.err;
  const DecodedWav tracks = DecodeWav(folder / "tracks.wav");
  ASSERT_TRUE(tracks.ok);
  EXPECT_EQ(tracks.channels, 3);
  // A mask of 0 declares no speaker positions for tracks placed side by side.
  EXPECT_EQ(tracks.channelMask, 0u);
}

TEST(AudioCommandTest, StereoFileComesOutAsTheOracleDecodesIt) {
  TempFolder folder;
  const ToolResult result = RunTool({"audio", MediaPath("audio_s16_44k.wav"), "-o", folder / "out.wav"});
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  const DecodedWav wav = DecodeWav(folder / "out.wav");
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.sampleRate, 44100u);
  const std::string expected = ReadFileBytes(MediaPath("audio_s16_44k.wav.s0.s16le"));
  EXPECT_TRUE(wav.data == expected) << "first difference at " << FirstDifference(wav.data, expected, 4);
}

TEST(AudioCommandTest, FailuresLeaveNoFileBehind) {
  TempFolder folder;
  const std::string out = folder / "out.wav";
  // A start past the end of the three-second file is a media error and must not create the output.
  const ToolResult pastTheEnd = RunTool({"audio", MediaPath("three_mono.mkv"), "-o", out, "--from", "10"});
  EXPECT_EQ(pastTheEnd.exitCode, kToolMedia);
  EXPECT_TRUE(Contains(pastTheEnd.err, "three_mono.mkv: cannot seek the audio to 10"));
  EXPECT_FALSE(FileExists(out));

  ASSERT_EQ(RunTool({"audio", MediaPath("three_mono.mkv"), "-o", out, "--duration", "0.1"}).exitCode, kToolOK);
  const std::string kept = ReadFileBytes(out);
  // An existing output is refused with the output error, and its bytes stay unchanged.
  const ToolResult exists = RunTool({"audio", MediaPath("three_mono.mkv"), "-o", out});
  EXPECT_EQ(exists.exitCode, kToolOutput);
  EXPECT_EQ(ReadFileBytes(out), kept);
  // Another format's name is refused before anything is read, in any case.
  for (const char* name : {"out.mp3", "out.FLAC"}) {
    const ToolResult other = RunTool({"audio", MediaPath("three_mono.mkv"), "-o", folder / name});
    EXPECT_EQ(other.exitCode, kToolUsage) << name;
    EXPECT_TRUE(Contains(other.err, "audio is written as WAV (.wav)")) << other.err;
    EXPECT_FALSE(FileExists(folder / name));
  }
  // A missing parent folder is an output error, and the message names the full path.
  const ToolResult noFolder = RunTool({"audio", MediaPath("three_mono.mkv"), "-o", folder / "missing/out.wav"});
  EXPECT_EQ(noFolder.exitCode, kToolOutput);
  EXPECT_TRUE(Contains(noFolder.err, folder / "missing/out.wav"));

  // No temporary file is left behind by any of these runs.
  EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"out.wav"});
}

TEST(AudioCommandTest, ATrackNamedTwiceIsAllowedWhereTheFileHasOnlyThatTrack) {
  TempFolder folder;
  // The file has a single track, so naming it twice gives two identical channels.
  const ToolResult result = RunTool({"audio", MediaPath("mono_s16_48k.wav"), "-o", folder / "both.wav", "--tracks", "0,0"});
  ASSERT_EQ(result.exitCode, kToolOK) << result.err;
  const DecodedWav wav = DecodeWav(folder / "both.wav");
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.channels, 2);
  const std::string mono = DecodeWav(MediaPath("mono_s16_48k.wav")).data;
  // The reference mono file holds five seconds of 2-byte samples at 48000 Hz.
  ASSERT_EQ(mono.size(), 5 * kRate * kSampleBytes);
  EXPECT_TRUE(wav.data == Interleave({mono, mono}, 0, mono.size() / kSampleBytes));
}

// Interrupted mid-write by `signal`, the run removes its partial file.
TEST(AudioCommandTest, AnInterruptedRunLeavesNoPartialFile) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempFolder folder;
    // The stderr file lies outside the folder, so the emptiness check at the end sees only what
    // the tool left; the process id keeps parallel runs apart.
    const std::string errPath = "/tmp/velmora-interrupt-stderr-" + std::to_string(getpid());
    const CaughtRun run = StartAndCatchWriting(folder, errPath);
    ASSERT_GT(run.pid, 0);
    ASSERT_FALSE(run.partial.empty());
    EXPECT_TRUE(Contains(run.partial, ".long.wav.partial-"));
    kill(run.pid, signal);
    // A stopped process keeps the signal pending; SIGCONT lets it run and receive the signal.
    kill(run.pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
    // The tool must end by the signal itself rather than by a normal exit after its cleanup.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);  // a shell reports 128 + the signal: 130, 143, 129
    const std::string err = ReadFileBytes(errPath);
    std::remove(errPath.c_str());
    EXPECT_TRUE(Contains(err, "velmora-reader: interrupted (SIG"));
    EXPECT_TRUE(Contains(err, "; the partial output was removed\n"));
    // ls -A lists hidden files too, so the dot-prefixed partial file cannot escape the check.
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + Quoted(folder.Path()) + ")\"").c_str()), 0) << "left behind";
  }
}

// A run killed outright (kill -9) cannot remove its partial file; the next
// run for the same output does, unless a live run still holds it.
TEST(AudioCommandTest, TheNextRunRemovesWhatAKilledRunLeft) {
  TempFolder folder;
  const CaughtRun run = StartAndCatchWriting(folder);
  ASSERT_GT(run.pid, 0);
  // SIGKILL ends even a stopped process and leaves it no chance to clean up.
  kill(run.pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
  const std::string& killed = run.partial;
  ASSERT_TRUE(Contains(killed, ".long.wav.partial-"));
  ASSERT_EQ(Names(folder.Path()), std::vector<std::string>{killed}) << "kill -9 leaves its partial file";
  // The leftover and the two files below are all backdated by the same minute, so age does not set
  // them apart; what keeps a file is its lock or its different output name.
  Age(folder / killed, 60);

  // A live run's file (locked) and another output's are kept.
  const std::string live = ".long.wav.partial-Live01";
  const std::string other = ".other.wav.partial-Other1";
  for (const std::string& name : {live, other}) {
    std::FILE* file = std::fopen((folder / name).c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    Age(folder / name, 60);
  }
  const int lock = open((folder / live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  // The exclusive lock stands for a run still writing and is held until the next run has finished.
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  const ToolResult next = RunTool({"audio", MediaPath("field_long.mov"), "-o", folder / "long.wav", "--duration", "0.1"});
  close(lock);
  ASSERT_EQ(next.exitCode, kToolOK) << next.err;
  // The killed run's partial file is gone, the locked one and the one for other.wav remain, and
  // long.wav is written.
  std::vector<std::string> expected = {live, other, "long.wav"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(folder.Path()), expected);
}

}  // namespace
