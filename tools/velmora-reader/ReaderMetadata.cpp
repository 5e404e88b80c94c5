/*
 * Looks up a metadata value by scanning the reader's entries in order, returning the first whose
 * name equals the key, or an empty string.
 */
#include "ReaderMetadata.h"

std::string MetadataValue(const IReader& reader, const std::string& key) {
  const unsigned long count = reader.GetMetadataSize();
  for (unsigned long index = 0; index < count; ++index) {
    const char* name = reader.GetMetadataName(index);
    const char* value = reader.GetMetadataValue(index);
    if (name != nullptr && key == name) return value != nullptr ? value : "";
  }
  return "";
}
