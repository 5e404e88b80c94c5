// The reader's metadata entries by key: container tags and the reader's own
// description keys ("velmora:timecode", "velmora:audio.0.codec", ...).
#pragma once

#include <string>

#include "QXAPI/IReader.h"

// The value of the first entry named `key`; empty when there is none.
std::string MetadataValue(const IReader& reader, const std::string& key);
