// Names of the host's colour and sample formats as users type and read them.
#pragma once

#include <string>

#include "QXAPI/VelmoraTypes.h"

// "BGRA32", "YUV420P", ...; "invalid" for values outside the enumeration.
std::string ColorFormatName(EColorFormats format);
// Case-insensitive; false when the name is none of the host's formats.
bool ParseColorFormat(const std::string& name, EColorFormats& format);
// Every name, comma-separated, for help texts and errors.
std::string AllColorFormatNames();

// "u8", "s16", "s32", "f32", ... (planar ones end in "p").
std::string AudioFormatName(EAudioFormatType format);
