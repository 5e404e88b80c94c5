#include "InputPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "InputAllowance.h"
#include "ResourceLimits.h"
#include "Toolbox/KVProcess.h"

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

const char* Shown(const char* url) {
  if (url == nullptr) return "";
  av_strstart(url, "file:", &url);
  return url;
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

// The local path that a URL of FFmpeg's file protocol names.
bool LocalPathOf(const char* url, const char** path) {
  const char* protocol = avio_find_protocol_name(url);
  if (protocol == nullptr || std::strcmp(protocol, "file") != 0) return false;
  *path = url;
  av_strstart(url, "file:", path);
  return true;
}

// A local file is read only when it is a regular file: a FIFO would block the
// open until a writer came, a device would never end. The check is made on a
// descriptor, and FFmpeg reads the file through that same descriptor, so
// nothing can be swapped in between.
int OpenRegularFile(AVFormatContext* s, AVIOContext** pb, const char* path, int flags, AVDictionary** options) {
  struct stat status {};
  if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
    svdprintf("VelmoraFFmpegReader: %s is %s, not a regular file; refused\n", path, KindOf(status.st_mode));
    return AVERROR(EINVAL);
  }
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return AVERROR(errno);
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    svdprintf("VelmoraFFmpegReader: %s is %s, not a regular file; refused\n", path, KindOf(status.st_mode));
    close(descriptor);
    return AVERROR(EINVAL);
  }
  const std::string url = HaveDescriptorFolder() ? "file:/proc/self/fd/" + std::to_string(descriptor)
                                                 : std::string("file:") + path;
  const int opened = avio_open2(pb, url.c_str(), flags, &s->interrupt_callback, options);
  close(descriptor);
  return opened;
}

// Probes the main input's format here, where a refusal can say which demuxer
// it was, and hands the result to FFmpeg so that it does not probe again.
int TakeAllowedFormat(AVFormatContext* s, AVIOContext* pb) {
  if (s->iformat != nullptr) return 0;
  const AVInputFormat* format = nullptr;
  const int probed = av_probe_input_buffer2(pb, &format, s->url, s, 0, s->format_probesize);
  if (probed < 0) return probed;
  if (!CurrentInputAllowance().AllowsDemuxer(format)) {
    svdprintf("VelmoraFFmpegReader: %s: the %s demuxer opens files or addresses named inside the file; refused "
              "(%s=demuxers=%s allows it)\n",
              Shown(s->url), format->name, kInputAllowVariable, format->name);
    return AVERROR(EPERM);
  }
  s->iformat = format;
  return 0;
}

// Every I/O open of a context opened here, and of the demuxers nested in it.
// The main input is the context's own URL while it has no I/O of its own
// (demuxers without one, like image2, open it again themselves).
int GatedIoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  if (s == nullptr || url == nullptr) return AVERROR(EINVAL);
  const bool mainInput = s->opaque == static_cast<const void*>(&kOwnContext) && s->pb == nullptr &&
                         s->url != nullptr && std::strcmp(url, s->url) == 0;
  if ((flags & AVIO_FLAG_WRITE) != 0 || (!mainInput && !CurrentInputAllowance().AllowsNestedOpens())) {
    svdprintf("VelmoraFFmpegReader: %s: refused to open %s, named inside the file (%s=demuxers=%s allows it)\n",
              Shown(s->url), url, kInputAllowVariable, s->iformat != nullptr ? s->iformat->name : "NAME");
    return AVERROR(EPERM);
  }
  const char* path = nullptr;
  int status = AVERROR(ENOMEM);
  if (LocalPathOf(url, &path)) {
    status = OpenRegularFile(s, pb, path, flags, options);
  } else if (const IoOpen open = DefaultIoOpen()) {
    status = open(s, pb, url, flags, options);
  }
  if (status < 0 || !mainInput) return status;
  status = TakeAllowedFormat(s, *pb);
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

int OpenInputFile(const std::string& path, AVDictionary** options, AVFormatContext** out) {
  if (out == nullptr) return AVERROR(EINVAL);
  *out = nullptr;
  LoadInputAllowance();
  const std::string url = InputUrl(path);
  if (url.empty()) return AVERROR(EPERM);

  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return AVERROR(ENOMEM);
  context->opaque = const_cast<char*>(&kOwnContext);
  context->io_open = GatedIoOpen;
  AVDictionary* scratch = nullptr;
  AVDictionary** settings = options != nullptr ? options : &scratch;
  // Options, not fields, so that no option a caller passes can undo them.
  av_dict_set(settings, "protocol_whitelist", AllowedProtocolList(), 0);
  av_dict_set(settings, "format_whitelist", AllowedDemuxerList(), 0);
  av_dict_set_int(settings, "max_streams", kMaxStreams, 0);
  // image2 would read a numbered or globbed series of other files.
  av_dict_set(settings, "pattern_type", "none", 0);
  const int status = avformat_open_input(&context, url.c_str(), nullptr, settings);
  av_dict_free(&scratch);
  if (status < 0) return status;  // the failed call freed the context
  *out = context;
  return status;
}

}  // namespace velmora
