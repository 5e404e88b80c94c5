// Reader statuses in words, for messages such as "open failed (0x80010000)".
#pragma once

#include <string>

#include "QXAPI/VelmoraTypes.h"

std::string StatusWords(QXResult status);
// The words followed by the code in hexadecimal.
std::string StatusText(QXResult status);
