// The sample tables of a QuickTime/MP4 file, read before FFmpeg parses them:
// a table larger than its box, or more samples than the file's size can hold,
// is refused, and the index the rest would build counts against the memory
// budget (MemoryBudget.h).
#pragma once

namespace velmora {

class SourceFile;

// True for a file within both, and for files of other kinds; false, with a
// line on stderr, otherwise.
bool IndexClaimsWithinBudget(const SourceFile& file);

}  // namespace velmora
