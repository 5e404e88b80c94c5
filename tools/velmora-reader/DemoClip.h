// The demo clip used when no FILE is given: H.264 video with a visible frame
// counter and two mono audio tracks of distinct tones, made once with the
// ffmpeg program in the user's cache folder.
#pragma once

#include <string>

// $XDG_CACHE_HOME/velmora-reader, else $HOME/.cache/velmora-reader.
std::string DemoClipFolder();
// The clip's path, made first when missing; says on stderr what it uses.
// Throws a media error when the clip cannot be made.
std::string EnsureDemoClip();

// The FILE argument, or the demo clip when none was given.
std::string FileOrDemoClip(const std::string& file);
