// FFmpeg's log level while the module is loaded. FFmpeg keeps one level and
// one output for the whole process, shared with the host and any other
// library that uses FFmpeg, and has no level of its own per caller. So the
// module touches it once, when it is loaded, and as little as it can:
//   - with VELMORA_FFMPEG_READER_LOG set to a level FFmpeg names (quiet,
//     panic, fatal, error, warning, info, verbose, debug, trace) or a number,
//     that level is set: the host's operator asked for it;
//   - without it, a level still at FFmpeg's default (info) is lowered to
//     error, so that FFmpeg's warnings (a converter's notes on deprecated
//     pixel formats, a demuxer's guesses) do not reach the host's stderr; a
//     level the host set before loading the module is kept, and a host that
//     sets one later overrides this.
#pragma once

#include <string>

namespace velmora {

constexpr const char* kLogLevelVariable = "VELMORA_FFMPEG_READER_LOG";

// FFmpeg's level for a setting's text; false for text that names none.
bool ParseLogLevel(const std::string& text, int& level);

// The level to set, given the variable's text (null when it is not set) and
// the level in force; `complaint` says why a setting was not used.
int ChooseLogLevel(const char* setting, int current, std::string& complaint);

// Applies the variable to FFmpeg's level; called once, at load.
void LoadLogLevelSetting();

}  // namespace velmora
