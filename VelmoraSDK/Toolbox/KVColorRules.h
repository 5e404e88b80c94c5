// Which colour-format conversions the host can perform, and what kind of
// change a pair of formats is. Pure predicates: nothing is converted here.
// The first argument is always the source, the second the target.
#pragma once

#include "QXAPI/VelmoraTypes.h"

KV_EXPORT bool KVCanDoColorConversion(EColorFormats source, EColorFormats target);
KV_EXPORT bool KVAreColorFormatsCompatible(EColorFormats source, EColorFormats target);
KV_EXPORT bool KVAreComponentsSwapped(EColorFormats source, EColorFormats target);
KV_EXPORT bool KVGetChangeBitResolutionSwapComponentOrder(EColorFormats source, EColorFormats target);
