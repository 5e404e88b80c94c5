// What the module's own messages say about a file.
#pragma once

namespace velmora {

// A file's address as messages show it: a local file by its path, without
// FFmpeg's "file:" prefix; "" for none.
const char* ShownUrl(const char* url);

}  // namespace velmora
