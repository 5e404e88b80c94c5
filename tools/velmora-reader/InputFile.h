// What the tool checks about an input file before and after the reader
// tries it: the reader reads a file several times over (once to probe, once
// per track), which a FIFO, a pipe or a device cannot give, so such inputs
// are refused up front instead of hanging; and when the reader cannot open a
// file, the system's view of the path says why.
#pragma once

#include <string>

// Throws a media error naming the kind of file when `path` exists and is
// not a regular file or a folder (a folder is left to the reader, which
// refuses it).
void RefuseUnreadableInput(const std::string& path);

// Why the reader may have failed to open `path`: the system's reason ("No
// such file or directory", "Permission denied"), "is a folder", "is empty",
// or "not a media file the reader can read ...".
std::string OpenFailureCause(const std::string& path);
