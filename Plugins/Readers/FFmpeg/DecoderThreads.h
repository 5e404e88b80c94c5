// How many threads FFmpeg's video decoders may use. The setting comes from the
// environment variable below, read once per process: by the module's
// initialiser when a host loads it, or on first use where no initialiser ran
// (tests and benchmarks that link the reader core directly).
#pragma once

namespace velmora {

constexpr const char* kDecoderThreadsVariable = "VELMORA_FFMPEG_READER_THREADS";
// 1: no decoder threads; 0: FFmpeg picks one per core; N: N threads.
constexpr int kDefaultDecoderThreads = 1;
// A larger request is clamped: each thread holds whole pictures.
constexpr int kMostDecoderThreads = 64;

// The setting named by `text`; `fallback` when the text is absent or not a
// whole number from 0 up.
int ParseDecoderThreads(const char* text, int fallback);

// Reads the variable the first time only.
void LoadDecoderThreadSetting();

int DecoderThreadCount();

}  // namespace velmora
