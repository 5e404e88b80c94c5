// The utility library: one include for every area.
#pragma once

#include "Toolbox/KVAudio.h"
#include "Toolbox/KVImage.h"
#include "Toolbox/KVColorRules.h"
#include "Toolbox/KVImageCopy.h"
#include "Toolbox/KVChecksum.h"
#include "Toolbox/KVFrameRate.h"
#include "Common/KVLanguageCode.h"
#include "Toolbox/KVText.h"
#include "Toolbox/KVTimeCode.h"
#include "Toolbox/KVPath.h"
#include "Toolbox/KVFiles.h"
#include "Toolbox/KVProcess.h"
