// The utility library: one include for every area.
#pragma once

#include "Toolbox/KVAudio.h"
#include "Toolbox/KVImage.h"
#include "Toolbox/KVColorRules.h"
#include "Toolbox/KVImageCopy.h"
#include "Toolbox/KVChecksum.h"
#include "Common/KVLanguageCode.h"
