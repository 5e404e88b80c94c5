/*
 * Exercises the loaded module's exported entry points and a reader that has opened nothing. Each
 * test gets its own ReaderHost through the fixture, which stops the test with the dlerror text
 * when the module did not load. The tests cover the reader count and codes, that createReader
 * answers only the module's own maker and reader code pair, which symbols the module file itself
 * defines, the neutral answers and refusals of a closed reader, and how a reader is copied,
 * released and deleted.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "ReaderHost.h"

namespace {

class PluginEntryTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp ends the test before its body runs, so no test calls into a module that
  // failed to load.
  void SetUp() override { ASSERT_TRUE(host.Loaded()) << dlerror(); }
  ReaderHost host;
};

TEST_F(PluginEntryTest, ReportsOneReaderWithItsCodes) {
  EXPECT_EQ(host.getNumberReaders(), 1u);

  // Seeding the outputs with 7 shows that getReaderInfo writes every field, also for index 1, past
  // the single reader, where all three become zero.
  uint32_t maker = 7, reader = 7, third = 7;
  host.getReaderInfo(0, &maker, &reader, &third);
  EXPECT_EQ(maker, 0x4B565820u);
  EXPECT_EQ(reader, 0x46464D50u);
  EXPECT_EQ(third, 1u);

  host.getReaderInfo(1, &maker, &reader, &third);
  EXPECT_EQ(maker, 0u);
  EXPECT_EQ(reader, 0u);
  EXPECT_EQ(third, 0u);
}

TEST_F(PluginEntryTest, CreatesReadersOnlyForItsOwnCodes) {
  // The codes are checked as an ordered pair: swapped or zeroed codes give no reader.
  EXPECT_EQ(host.createReader(kReaderCode, kMakerCode), nullptr);  // swapped
  EXPECT_EQ(host.createReader(kMakerCode, 0), nullptr);
  EXPECT_EQ(host.createReader(0, kReaderCode), nullptr);

  IReader* reader = host.createReader(kMakerCode, kReaderCode);
  ASSERT_NE(reader, nullptr);
  EXPECT_STREQ(reader->GetName(), "FFmpeg Reader");
  unsigned int maker = 0, code = 0;
  reader->GetReaderInfo(maker, code);
  EXPECT_EQ(maker, kMakerCode);
  EXPECT_EQ(code, kReaderCode);
  EXPECT_TRUE(reader->SupportsReadingMultipleAudioTracks());
  // A reader made with createReader is the caller's to release; Release reports kResultOK.
  EXPECT_EQ(reader->Release(), kResultOK);
}

TEST_F(PluginEntryTest, ExportsOnlyEntryPointsAndUtilities) {
  // dlsym also searches the module's dependencies, so ask where a symbol lives.
  auto definedInModule = [this](const char* name) {
    // dlsym on the module handle can return a symbol found in a dependency, so dladdr names the
    // file that holds it and only a match with the module path counts.
    void* symbol = dlsym(host.Handle(), name);
    Dl_info info{};
    return symbol != nullptr && dladdr(symbol, &info) != 0 && info.dli_fname != nullptr &&
           std::strcmp(info.dli_fname, VELMORA_MODULE_PATH) == 0;
  };
  EXPECT_TRUE(definedInModule("QXGetNumberReaders"));
  EXPECT_TRUE(definedInModule("QXGetReaderInfo"));
  EXPECT_TRUE(definedInModule("CreateReader"));
  EXPECT_TRUE(definedInModule("_Z16KVGetChannelModei"));
  // Internal classes and FFmpeg itself stay hidden inside the module.
  EXPECT_FALSE(definedInModule("avformat_open_input"));
  EXPECT_FALSE(definedInModule("_ZN15FFmpegReaderNew5CloseEv"));
  EXPECT_FALSE(definedInModule("_ZN7velmora13RunModuleInitERbPFivE"));
  // Standard library instantiations the module uses stay inside it too.
  EXPECT_FALSE(definedInModule("_ZNSt6vectorIjSaIjEE17_M_realloc_insertIJRKjEEEvN9__gnu_cxx17__normal_iteratorIPjS1_EEDpOT_"));
}

TEST_F(PluginEntryTest, FreshReaderAnswersAsClosed) {
  auto reader = host.NewReader();
  ASSERT_TRUE(reader);
  // A closed reader reports an empty file name rather than null, no tracks, no metadata and zero
  // rates, sizes and counts.
  EXPECT_STREQ(reader->GetFileName(), "");
  EXPECT_FALSE(reader->HasVideo());
  EXPECT_FALSE(reader->HasAudio());
  EXPECT_FALSE(reader->HasMetadata());
  EXPECT_EQ(reader->GetMetadataSize(), 0u);
  EXPECT_EQ(reader->GetMetadataName(0), nullptr);
  EXPECT_EQ(reader->GetMetadataValue(0), nullptr);
  EXPECT_FALSE(reader->CanSeek());
  EXPECT_FALSE(reader->Seek({0, 1}, false));
  EXPECT_EQ(reader->GetVideoTimeBase(), 0);
  EXPECT_EQ(reader->GetAudioTimeBase(), 0);
  EXPECT_EQ(reader->GetNumberVideoTracks(), 0u);
  EXPECT_EQ(reader->GetNumberAudioTracks(), 0u);
  EXPECT_EQ(reader->GetNumberCaptionsTracks(), 0u);
  EXPECT_EQ(reader->GetSupportedColorFormats(), 0u);
  // An index with no format behind it yields -1 cast to EColorFormats.
  EXPECT_EQ(reader->GetSupportedColorFormat(0), static_cast<EColorFormats>(-1));
  EXPECT_EQ(reader->GetVideoRowBytes(), 0);
  EXPECT_EQ(reader->GetAudioChannels(), 0);
  EXPECT_EQ(reader->GetAudioSampleRate(), 0u);
  EXPECT_EQ(reader->GetAudioSampleSize(), 0);
  EXPECT_TRUE(reader->GetSelectedAudioTracks().empty());

  // Each query starts from {42, 42}, so the checks show that a closed reader overwrites it with 0
  // over 1.
  IReader::TTime time = {42, 42};
  reader->GetVideoDuration(time);
  EXPECT_EQ(time.value, 0);
  EXPECT_EQ(time.timeScale, 1);
  time = {42, 42};
  reader->GetAudioDuration(time);
  EXPECT_EQ(time.value, 0);
  EXPECT_EQ(time.timeScale, 1);
  time = {42, 42};
  reader->GetAudioPosition(time);
  EXPECT_EQ(time.value, 0);
  EXPECT_EQ(time.timeScale, 1);
  // Two different values make any write to either field, a swap included, show up.
  time = {42, 43};
  reader->GetVideoPosition(time);  // left untouched without a video track
  EXPECT_EQ(time.value, 42);
  EXPECT_EQ(time.timeScale, 43);

  // An empty path equals the empty file name of a closed reader.
  EXPECT_EQ(reader->Open("", false, false), kResultOK);
}

TEST_F(PluginEntryTest, SelectionsAndOverridesOfAClosedReader) {
  auto reader = host.NewReader();
  ASSERT_TRUE(reader);
  // On a closed reader, video track 1 is accepted while track 0 and every captions or audio
  // selection is refused.
  EXPECT_EQ(reader->SelectVideoTrack(1), kResultOK);
  EXPECT_EQ(reader->SelectVideoTrack(0), kResultBadTrack);
  EXPECT_EQ(reader->SelectCaptionsTrack(0), kResultBadTrack);
  EXPECT_EQ(reader->SelectAudioTracks({0}), kResultBadTrack);
  // type starts as video so the check shows that a refused lookup leaves it unchanged.
  IPacket::TPacketType type = IPacket::kPacketTypeVideo;
  EXPECT_FALSE(reader->GetCaptionsTrackInfo(0, type));
  EXPECT_EQ(type, IPacket::kPacketTypeVideo);

  // Audio overrides are refused outright, while the frame rate override below is stored and read
  // back with nothing open.
  EXPECT_EQ(reader->OverrideAudioFormat(kAudioFormatFloat32), kResultNotSupported);
  EXPECT_EQ(reader->OverrideNumberOfChannels(2), kResultNotSupported);
  EXPECT_EQ(reader->OverrideSampleRate(48000), kResultNotSupported);

  EXPECT_EQ(reader->SetOverrideVideoFrameRate(25.0), kResultOK);
  EXPECT_DOUBLE_EQ(reader->GetVideoFrameRate(), 25.0);

  // The checked fields start nonzero and the name as "stale", so the checks show that a failed
  // lookup resets info instead of leaving it as it was.
  TrackInfo_t info;
  info.index = 9;
  info.timeScale = info.duration = 9;
  info.numChannels = info.bitsPerSample = 9;
  info.sampleRate = info.languageCode = 9;
  info.name.assign("stale");
  EXPECT_FALSE(reader->GetVideoTrackInfo(0, info));
  EXPECT_EQ(info.index, 0);
  EXPECT_EQ(info.timeScale, 0);
  EXPECT_EQ(info.duration, 0);
  EXPECT_EQ(info.numChannels, 0);
  EXPECT_EQ(info.sampleRate, 0u);
  EXPECT_EQ(info.languageCode, 0u);
  EXPECT_STREQ(info.name.c_str(), "");

  // With nothing open the request fails and numSamples is set to 0, so the caller sees that no
  // samples were delivered.
  KVAudio_t audio{};
  audio.numSamples = 100;
  EXPECT_EQ(reader->GetAudioData(&audio), kResultFailed);
  EXPECT_EQ(audio.numSamples, 0u);
}

TEST_F(PluginEntryTest, CopyIsAnIndependentClosedReader) {
  auto reader = host.NewReader();
  ASSERT_TRUE(reader);
  // The override gives the copy's 0.0 frame rate its meaning: a copy carrying state would read
  // 30.0.
  reader->SetOverrideVideoFrameRate(30.0);
  IReader* copy = reader->CreateCopy();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, reader.get());
  EXPECT_STREQ(copy->GetFileName(), "");
  EXPECT_DOUBLE_EQ(copy->GetVideoFrameRate(), 0.0);  // nothing carried over
  EXPECT_EQ(copy->Release(), kResultOK);
}

TEST_F(PluginEntryTest, ReaderCanBeDestroyedThroughTheInterface) {
  // The reader is deleted directly instead of released, so the interface's virtual destructor
  // alone must close and free it.
  IReader* reader = host.createReader(kMakerCode, kReaderCode);
  ASSERT_NE(reader, nullptr);
  delete reader;  // virtual destructor closes and frees
}

}  // namespace
