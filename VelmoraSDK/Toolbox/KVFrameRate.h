// The standard frame-rate table, snapping measured rates onto it, and
// tolerance comparisons.
#pragma once

#include "QXAPI/VelmoraTypes.h"

// The nearest table rate when it lies within `tolerance` of `fps`, else 0.0.
// `difference` (may be null) receives nearest rate - fps either way.
KV_EXPORT double KVFindClosestStdFrameRate(double fps, double tolerance, double* difference);
// The first table rate from 3 fps on that is above fps - 0.02; `fps` itself
// when there is none.
KV_EXPORT double KVFindNextStdFrameRate(double fps);

KV_EXPORT bool KVCloseEnough(float a, float b, float tolerance);
KV_EXPORT bool KVCloseEnough(double a, double b, double tolerance);
