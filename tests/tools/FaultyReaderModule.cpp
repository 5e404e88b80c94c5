// A reader module with a fault, for verify to find: it loads the real module
// and hands every call through, except for the fault that
// VELMORA_TEST_READER_FAULT names:
//   (not set)       the audio after an audio seek starts one sample late;
//   longer-audio    the audio duration is stated a tenth longer than it is;
//   shorter-audio   a tenth shorter.
// Everything else is the real reader's.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "QXAPI/IReader.h"
#include "Toolbox/KVAudio.h"

namespace {

class FaultyReader : public IReader {
 public:
  explicit FaultyReader(IReader* inner) : m_Inner(inner) {
    const char* fault = std::getenv("VELMORA_TEST_READER_FAULT");
    const std::string name = fault != nullptr ? fault : "";
    m_DurationTenths = name == "longer-audio" ? 11 : name == "shorter-audio" ? 9 : 10;
    m_Shifts = name.empty();
  }
  ~FaultyReader() override = default;

  IReader* CreateCopy() const override { return nullptr; }
  QXResult Release() override {
    m_Inner->Release();
    delete this;
    return kResultOK;
  }
  const char* GetName() const override { return m_Inner->GetName(); }
  void GetReaderInfo(unsigned int& maker, unsigned int& reader) const override { m_Inner->GetReaderInfo(maker, reader); }
  QXResult Open(char const* path, bool a, bool b) override { return m_Inner->Open(path, a, b); }
  QXResult Close() override { return m_Inner->Close(); }
  const char* GetFileName() const override { return m_Inner->GetFileName(); }
  bool HasAudio() const override { return m_Inner->HasAudio(); }
  bool HasVideo() const override { return m_Inner->HasVideo(); }
  bool HasMetadata() const override { return m_Inner->HasMetadata(); }
  unsigned long GetMetadataSize() const override { return m_Inner->GetMetadataSize(); }
  const char* GetMetadataName(unsigned long i) const override { return m_Inner->GetMetadataName(i); }
  const char* GetMetadataValue(unsigned long i) const override { return m_Inner->GetMetadataValue(i); }
  bool CanSeek() const override { return m_Inner->CanSeek(); }
  bool Seek(TTime const& target, bool audioOnly) override {
    m_ShiftNext = audioOnly && m_Shifts;
    return m_Inner->Seek(target, audioOnly);
  }
  void GetVideoPosition(TTime& t) const override { m_Inner->GetVideoPosition(t); }
  void GetAudioPosition(TTime& t) const override { m_Inner->GetAudioPosition(t); }
  int64_t GetVideoTimeBase() const override { return m_Inner->GetVideoTimeBase(); }
  int64_t GetAudioTimeBase() const override { return m_Inner->GetAudioTimeBase(); }
  unsigned long GetNumberVideoTracks() const override { return m_Inner->GetNumberVideoTracks(); }
  unsigned long GetNumberAudioTracks() const override { return m_Inner->GetNumberAudioTracks(); }
  unsigned long GetNumberCaptionsTracks() const override { return m_Inner->GetNumberCaptionsTracks(); }
  bool GetVideoTrackInfo(unsigned long t, TrackInfo_t& i) const override { return m_Inner->GetVideoTrackInfo(t, i); }
  bool GetAudioTrackInfo(unsigned long t, TrackInfo_t& i) const override { return m_Inner->GetAudioTrackInfo(t, i); }
  bool GetCaptionsTrackInfo(unsigned long t, IPacket::TPacketType& p) const override {
    return m_Inner->GetCaptionsTrackInfo(t, p);
  }
  unsigned long GetSelectedVideoTrack() const override { return m_Inner->GetSelectedVideoTrack(); }
  std::vector<unsigned int> GetSelectedAudioTracks() const override { return m_Inner->GetSelectedAudioTracks(); }
  unsigned long GetSelectedCaptionsTrack() const override { return m_Inner->GetSelectedCaptionsTrack(); }
  QXResult SelectVideoTrack(unsigned long t) override { return m_Inner->SelectVideoTrack(t); }
  QXResult SelectAudioTracks(std::vector<unsigned int> t) override { return m_Inner->SelectAudioTracks(t); }
  QXResult SelectCaptionsTrack(unsigned long t) override { return m_Inner->SelectCaptionsTrack(t); }
  void GetVideoDuration(TTime& d) const override { m_Inner->GetVideoDuration(d); }
  void GetAudioDuration(TTime& d) const override {
    m_Inner->GetAudioDuration(d);
    d.value = d.value * m_DurationTenths / 10;
  }
  QXResult GetVideoDimension(unsigned int& w, unsigned int& h) const override { return m_Inner->GetVideoDimension(w, h); }
  double GetVideoFrameRate() const override { return m_Inner->GetVideoFrameRate(); }
  double GetVideoPixelAspectRatio() const override { return m_Inner->GetVideoPixelAspectRatio(); }
  bool GetVideoBottomUp() const override { return m_Inner->GetVideoBottomUp(); }
  unsigned long GetSupportedColorFormats() const override { return m_Inner->GetSupportedColorFormats(); }
  EColorFormats GetSupportedColorFormat(unsigned long i) const override { return m_Inner->GetSupportedColorFormat(i); }
  QXResult SetOverrideVideoColorFormat(EColorFormats f) override { return m_Inner->SetOverrideVideoColorFormat(f); }
  QXResult SetOverrideVideoFrameRate(double r) override { return m_Inner->SetOverrideVideoFrameRate(r); }
  QXResult GetVideoFrame(KVImage_t* i, TTime& p, TTime& e) override { return m_Inner->GetVideoFrame(i, p, e); }
  int GetVideoRowBytes() const override { return m_Inner->GetVideoRowBytes(); }
  unsigned short GetAudioSampleSize() const override { return m_Inner->GetAudioSampleSize(); }
  unsigned short GetAudioChannels() const override { return m_Inner->GetAudioChannels(); }
  unsigned int GetAudioSampleRate() const override { return m_Inner->GetAudioSampleRate(); }
  EAudioFormatType GetAudioFormatType() const override { return m_Inner->GetAudioFormatType(); }
  void SetDeleteOverlappingAudio(bool d) override { m_Inner->SetDeleteOverlappingAudio(d); }
  bool SupportsReadingMultipleAudioTracks() const override { return m_Inner->SupportsReadingMultipleAudioTracks(); }

  // After a seek: one sample more is read and the first one dropped.
  QXResult GetAudioData(KVAudio_t* audio) override {
    if (!m_ShiftNext || audio == nullptr || audio->numSamples == 0) return m_Inner->GetAudioData(audio);
    m_ShiftNext = false;
    const uint32_t wanted = audio->numSamples;
    ++audio->numSamples;
    const QXResult status = m_Inner->GetAudioData(audio);
    if (status != kResultOK || audio->numSamples == 0) return status;
    const size_t frameBytes = CalcFrameSize(*audio) / audio->numSamples;
    --audio->numSamples;
    if (audio->numSamples > wanted) audio->numSamples = wanted;
    std::memmove(audio->buffer, audio->buffer + frameBytes, frameBytes * audio->numSamples);
    return status;
  }

 private:
  IReader* m_Inner;
  bool m_Shifts = true;
  int64_t m_DurationTenths = 10;
  bool m_ShiftNext = false;
};

void* RealModule() {
  static void* module = dlopen(VELMORA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  return module;
}

template <class Fn>
Fn Entry(const char* name) {
  return RealModule() != nullptr ? reinterpret_cast<Fn>(dlsym(RealModule(), name)) : nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t QXGetNumberReaders() {
  const auto count = Entry<QXGetNumberReadersFn>("QXGetNumberReaders");
  return count != nullptr ? count() : 0;
}

__attribute__((visibility("default"))) void QXGetReaderInfo(uint32_t index, uint32_t* maker, uint32_t* reader,
                                                            uint32_t* third) {
  if (const auto info = Entry<QXGetReaderInfoFn>("QXGetReaderInfo")) info(index, maker, reader, third);
}

__attribute__((visibility("default"))) IReader* CreateReader(uint32_t maker, uint32_t reader) {
  const auto create = Entry<CreateReaderFn>("CreateReader");
  IReader* inner = create != nullptr ? create(maker, reader) : nullptr;
  return inner != nullptr ? new FaultyReader(inner) : nullptr;
}

}  // extern "C"
