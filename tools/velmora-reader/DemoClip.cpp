/*
 * Supplies the demo clip used when FILE is left empty. FileOrDemoClip passes a given name through;
 * otherwise EnsureDemoClip reuses a non-empty clip in DemoClipFolder or has the ffmpeg program
 * write a new one. The new clip is written under a partial name, registered while it is written,
 * and then renamed into place, so a failed run never leaves a half-made file under the final name.
 */
#include "DemoClip.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Interruption.h"
#include "ToolError.h"
#include "Toolbox/KVFiles.h"

extern char** environ;

namespace {

constexpr const char* kClipName = "velmora-demo.mov";

bool IsFile(const std::string& path) {
  struct stat info {};
  // An empty file left by an earlier run does not count, so the clip is made again.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Runs ffmpeg with an argument list (no shell), its output silenced but errors kept.
bool RunFfmpeg(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  {
    // The spawn and the recording of the child happen together while interruptions are held, so no
    // interruption can fall between them.
    const InterruptionsHeld held;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    SetChildProcess(child);
  }
  int status = 0;
  // waitpid is retried until it succeeds, because a signal can cut the wait short and leave
  // `status` unset.
  while (waitpid(child, &status, 0) < 0) {
  }
  SetChildProcess(0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string DemoClipFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // XDG_CACHE_HOME is used only when it is an absolute path; otherwise the HOME fallback applies.
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/velmora-reader";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') throw MediaError("no FILE given and no cache folder for the demo clip (HOME is not set)");
  return std::string(home) + "/.cache/velmora-reader";
}

std::string EnsureDemoClip() {
  const std::string folder = DemoClipFolder();
  const std::string path = folder + "/" + kClipName;
  if (IsFile(path)) {
    std::fprintf(stderr, "velmora-reader: no FILE given, using the demo clip %s\n", path.c_str());
    return path;
  }
  std::fprintf(stderr, "velmora-reader: no FILE given, making the demo clip %s with ffmpeg\n", path.c_str());
  if (!KVEnsureDirectoryPathExists(folder)) throw MediaError(folder + ": cannot create the cache folder");
  // The process id in the hidden partial name keeps two runs that make the clip at once from
  // writing the same file.
  const std::string partial = folder + "/." + kClipName + ".partial-" + std::to_string(getpid());
  const int registration = RegisterPartialFile(partial);
  const bool made = RunFfmpeg({
      "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
      // testsrc counts seconds; drawn at 1 fps and retimed to 25, its counter numbers the frames.
      "-f", "lavfi", "-i", "testsrc=size=640x360:rate=1:duration=150,settb=1/25,setpts=N,fps=25",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6",
      "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000:duration=6",
      "-map", "0:v", "-map", "1:a", "-map", "2:a",
      "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "50", "-pix_fmt", "yuv420p",
      "-c:a", "pcm_s16le", "-metadata", "title=velmora-reader demo",
      "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra",
      "-f", "mov", "file:" + partial,
  });
  // The rename happens only after ffmpeg exits with 0. If it fails, the partial file is removed
  // and the error asks whether ffmpeg is installed.
  const bool placed = made && std::rename(partial.c_str(), path.c_str()) == 0;
  ForgetPartialFile(registration);
  if (!placed) {
    std::remove(partial.c_str());
    throw MediaError(path + ": cannot make the demo clip (is the ffmpeg program installed?)");
  }
  return path;
}

std::string FileOrDemoClip(const std::string& file) { return file.empty() ? EnsureDemoClip() : file; }
