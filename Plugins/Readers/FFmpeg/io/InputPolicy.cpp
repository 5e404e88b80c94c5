#include "io/InputPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "budgets/InputAllowance.h"
#include "base/ResourceLimits.h"
#include "Toolbox/KVProcess.h"
#include "base/Messages.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
}

namespace velmora {

namespace {

// Marks the contexts opened here, as opposed to those a demuxer nests inside
// them, which carry no opaque value.
const char kOwnContext = 0;

using IoOpen = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

IoOpen DefaultIoOpen() {
  static const IoOpen open = [] {
    std::unique_ptr<AVFormatContext, decltype(&avformat_free_context)> context(avformat_alloc_context(),
                                                                               &avformat_free_context);
    return context ? context->io_open : nullptr;
  }();
  return open;
}

bool HaveDescriptorFolder() {
  static const bool have = access("/proc/self/fd", X_OK) == 0;
  return have;
}

// Descriptors held while FFmpeg opens what they name again through
// /proc/self/fd, closed once it has.
class HeldDescriptors {
 public:
  HeldDescriptors() = default;
  HeldDescriptors(const HeldDescriptors&) = delete;
  HeldDescriptors& operator=(const HeldDescriptors&) = delete;
  ~HeldDescriptors() {
    for (const int descriptor : m_Descriptors) close(descriptor);
  }
  void Add(int descriptor) { m_Descriptors.push_back(descriptor); }

 private:
  std::vector<int> m_Descriptors;
};

// Protocols whose input is another URL, as "name:inner" ("crypto+inner" too).
bool IsWrapping(const char* protocol, const char** separators) {
  for (const char* name : {"subfile", "cache", "async", "crypto"}) {
    if (std::strcmp(protocol, name) == 0) {
      *separators = std::strcmp(name, "crypto") == 0 ? ":+" : ":";
      return true;
    }
  }
  return false;
}

// Rewrites `url` so that every local file it names, directly or inside the
// protocols that wrap others (concat, subfile, cache, async, crypto), is a
// regular file opened and checked here and read by FFmpeg through that same
// descriptor: a FIFO would block the open for ever, a device never end.
// A negative AVERROR when a file cannot be opened, or (with a line on
// stderr) is not regular or cannot be checked.
int ConfineLocalFiles(const AVFormatContext* s, const std::string& url, std::string& confined,
                      HeldDescriptors& held, int depth) {
  const char* protocol = avio_find_protocol_name(url.c_str());
  if (protocol == nullptr) {
    confined = url;  // no protocol FFmpeg knows: it refuses the URL itself
    return 0;
  }
  if (depth > 8) {
    svdprintf("VelmoraFFmpegReader: %s: %s nests protocols too deep to check; refused\n", ShownUrl(s->url),
              url.c_str());
    return AVERROR(EPERM);
  }
  if (std::strcmp(protocol, "file") == 0) {
    const char* path = url.c_str();
    av_strstart(path, "file:", &path);
    struct stat status {};
    if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
      svdprintf("VelmoraFFmpegReader: %s: %s is %s, not a regular file; refused\n", ShownUrl(s->url), path,
                FileKindOf(status.st_mode));
      return AVERROR(EINVAL);
    }
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return AVERROR(errno);
    held.Add(descriptor);
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
      svdprintf("VelmoraFFmpegReader: %s: %s is %s, not a regular file; refused\n", ShownUrl(s->url), path,
                FileKindOf(status.st_mode));
      return AVERROR(EINVAL);
    }
    confined = HaveDescriptorFolder() ? "file:/proc/self/fd/" + std::to_string(descriptor) : url;
    return 0;
  }
  if (std::strcmp(protocol, "concat") == 0) {
    const char* parts = url.c_str();
    av_strstart(parts, "concat:", &parts);
    confined = "concat:";
    std::string rest = parts;
    for (size_t start = 0;;) {
      const size_t bar = rest.find('|', start);
      std::string part;
      const int status = ConfineLocalFiles(
          s, rest.substr(start, bar == std::string::npos ? std::string::npos : bar - start), part, held, depth + 1);
      if (status < 0) return status;
      confined += part;
      if (bar == std::string::npos) return 0;
      confined += "|";
      start = bar + 1;
    }
  }
  const char* separators = nullptr;
  if (IsWrapping(protocol, &separators)) {
    // The protocol's own options ("subfile,,start,0,end,0,,:") come before
    // the inner URL; they hold no separator.
    const size_t split = url.find_first_of(separators);
    if (split == std::string::npos) {
      confined = url;  // no inner URL: the protocol refuses it itself
      return 0;
    }
    std::string inner;
    const int status = ConfineLocalFiles(s, url.substr(split + 1), inner, held, depth + 1);
    if (status < 0) return status;
    confined = url.substr(0, split + 1) + inner;
    // The rewritten URL must still name the same protocol.
    const char* again = avio_find_protocol_name(confined.c_str());
    if (again == nullptr || std::strcmp(again, protocol) != 0) {
      svdprintf("VelmoraFFmpegReader: %s: cannot check the files %s names; refused\n", ShownUrl(s->url), url.c_str());
      return AVERROR(EPERM);
    }
    return 0;
  }
  for (const char* unchecked : {"concatf", "hls", "bluray", "pipe", "fd"}) {
    if (std::strcmp(protocol, unchecked) == 0) {
      svdprintf("VelmoraFFmpegReader: %s: the %s protocol opens files the reader cannot check; refused\n",
                ShownUrl(s->url), protocol);
      return AVERROR(EPERM);
    }
  }
  confined = url;  // an address: no local file
  return 0;
}

// Probes the main input's format here, where a refusal can say which demuxer
// it was. FFmpeg probes the same bytes again from the buffer.
int CheckAllowedFormat(AVFormatContext* s, AVIOContext* pb, const char* url) {
  const AVInputFormat* format = nullptr;
  const int probed = av_probe_input_buffer2(pb, &format, url, s, 0, 0);
  if (probed < 0) return probed;
  if (!CurrentInputAllowance().AllowsDemuxer(format)) {
    svdprintf("VelmoraFFmpegReader: %s: the %s demuxer opens files or addresses named inside the file; refused "
              "(%s=demuxers=%s allows it)\n",
              ShownUrl(url), format->name, kInputAllowVariable, format->name);
    return AVERROR(EPERM);
  }
  return 0;
}

// Never interrupts: it marks the contexts opened here and those a demuxer
// nests in them (which copy their parent's callback), so that an open from a
// nested context can tell which file it serves.
int NeverInterrupt(void*) { return 0; }

const AVFormatContext* TopContextOf(const AVFormatContext* s) {
  if (s->interrupt_callback.callback != NeverInterrupt) return nullptr;
  return static_cast<const AVFormatContext*>(s->interrupt_callback.opaque);
}

// The demuxer that asks for a nested open: the context's own, or, for a
// context a demuxer nested that is still opening its input, the top one's.
const AVInputFormat* OpenerOf(const AVFormatContext* s) {
  if (s->iformat != nullptr) return s->iformat;
  const AVFormatContext* top = TopContextOf(s);
  return top != nullptr && top != s ? top->iformat : nullptr;
}

// Every I/O open of a context opened here, and of the demuxers nested in it.
// The main input is the context's own URL while it has no I/O of its own: a
// path the setting allows as an address (a local file comes with its I/O).
// Any other open is allowed only to a demuxer the setting names.
int GatedIoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  if (s == nullptr || url == nullptr) return AVERROR(EINVAL);
  const bool mainInput = s->opaque == static_cast<const void*>(&kOwnContext) && s->pb == nullptr &&
                         s->url != nullptr && std::strcmp(url, s->url) == 0;
  const AVInputFormat* opener = mainInput ? nullptr : OpenerOf(s);
  const bool allowed = mainInput || (opener != nullptr ? CurrentInputAllowance().AllowsOpensBy(opener)
                                                       : CurrentInputAllowance().AllowsNestedOpens());
  if ((flags & AVIO_FLAG_WRITE) != 0 || !allowed) {
    const char* name = opener != nullptr ? opener->name : "NAME";
    svdprintf("VelmoraFFmpegReader: %s: refused to open %s, named inside the file (%s=demuxers=%s allows it)\n",
              ShownUrl(s->url), url, kInputAllowVariable, name);
    return AVERROR(EPERM);
  }
  HeldDescriptors held;
  std::string confined;
  const int confinedStatus = ConfineLocalFiles(s, url, confined, held, 0);
  if (confinedStatus < 0) return confinedStatus;
  const IoOpen open = DefaultIoOpen();
  if (open == nullptr) return AVERROR(ENOMEM);
  int status = open(s, pb, confined.c_str(), flags, options);
  if (status < 0 || !mainInput) return status;
  status = CheckAllowedFormat(s, *pb, s->url);
  if (status < 0) avio_closep(pb);
  return status;
}

// What the path starts with when it is an address: the FFmpeg protocol it
// names ("http", "concat", "subfile"), or the scheme of a URL of a demuxer
// that opens its own sessions ("rtsp"). Empty for a local path.
std::string AddressKind(const std::string& path) {
  if (const char* protocol = avio_find_protocol_name(path.c_str()))
    return std::strcmp(protocol, "file") != 0 ? protocol : "";
  constexpr const char* kSchemeCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
  const size_t schemeEnd = path.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return {};
  const std::string scheme = path.substr(0, schemeEnd);
  return scheme.find_first_not_of(kSchemeCharacters) == std::string::npos ? scheme : "";
}

bool AllowsAddress(const std::string& kind) {
  const InputAllowance& allowance = CurrentInputAllowance();
  if (allowance.AllowsProtocol(kind.c_str())) return true;
  const AVInputFormat* demuxer = av_find_input_format(kind.c_str());
  return demuxer != nullptr && (demuxer->flags & AVFMT_NOFILE) != 0 && OpensNamedResources(demuxer) &&
         allowance.AllowsDemuxer(demuxer);
}

// The URL FFmpeg is given for `path`: the path itself when it is an address
// the setting allows, else the local file of that name, whatever its name
// looks like. Empty when the path names an address not allowed.
std::string InputUrl(const std::string& path) {
  const std::string kind = AddressKind(path);
  if (!kind.empty() && AllowsAddress(kind)) return path;
  struct stat status {};
  if (!kind.empty() && stat(path.c_str(), &status) != 0) {
    const bool isProtocol = avio_find_protocol_name(path.c_str()) != nullptr;
    svdprintf("VelmoraFFmpegReader: %s names a %s address, not a local file; refused (%s=%s=%s allows it)\n",
              path.c_str(), kind.c_str(), kInputAllowVariable, isProtocol ? "protocols" : "demuxers", kind.c_str());
    return {};
  }
  return "file:" + path;
}

}  // namespace

std::shared_ptr<SourceFile> OpenLocalInput(const std::string& path, int& status) {
  status = 0;
  LoadInputAllowance();
  const std::string url = InputUrl(path);
  if (url.empty()) {
    status = AVERROR(EPERM);
    return nullptr;
  }
  if (url.compare(0, 5, "file:") != 0) return nullptr;
  int error = 0;
  const char* kind = nullptr;
  std::shared_ptr<SourceFile> file = SourceFile::Open(path, error, &kind);
  if (!file) {
    if (kind != nullptr) svdprintf("VelmoraFFmpegReader: %s is %s, not a regular file; refused\n", path.c_str(), kind);
    status = AVERROR(error != 0 ? error : EIO);
  }
  return file;
}

int OpenInputFile(const std::string& path, std::shared_ptr<SourceFile>& file, AVDictionary** options,
                  AVFormatContext** out, IoContextPtr& io) {
  if (out == nullptr) return AVERROR(EINVAL);
  *out = nullptr;
  io.reset();
  LoadInputAllowance();
  if (!file) {
    int status = 0;
    file = OpenLocalInput(path, status);
    if (status < 0) return status;
  }
  const bool local = file != nullptr;
  const std::string url = local ? "file:" + path : path;

  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return AVERROR(ENOMEM);
  context->opaque = const_cast<char*>(&kOwnContext);
  context->io_open = GatedIoOpen;
  context->interrupt_callback.callback = NeverInterrupt;
  context->interrupt_callback.opaque = context;
  if (local) {
    io = file->NewIoContext();
    if (!io) {
      avformat_free_context(context);
      return AVERROR(ENOMEM);
    }
    const int allowed = CheckAllowedFormat(context, io.get(), url.c_str());
    if (allowed < 0) {
      avformat_free_context(context);
      io.reset();
      return allowed;
    }
    // The reader's own I/O: FFmpeg neither opens nor closes it.
    context->pb = io.get();
  }
  AVDictionary* scratch = nullptr;
  AVDictionary** settings = options != nullptr ? options : &scratch;
  // Options, not fields, so that no option a caller passes can undo them.
  av_dict_set(settings, "protocol_whitelist", AllowedProtocolList(), 0);
  av_dict_set(settings, "format_whitelist", AllowedDemuxerList(), 0);
  av_dict_set_int(settings, "max_streams", kMaxStreams, 0);
  // image2 would read a numbered or globbed series of other files.
  if (!CurrentInputAllowance().AllowsOpensBy("image2")) av_dict_set(settings, "pattern_type", "none", 0);
  const int status = avformat_open_input(&context, url.c_str(), nullptr, settings);
  av_dict_free(&scratch);
  if (status < 0) {  // the failed call freed the context
    io.reset();
    return status;
  }
  *out = context;
  return status;
}

}  // namespace velmora
