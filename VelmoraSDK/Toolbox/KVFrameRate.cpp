#include "Toolbox/KVFrameRate.h"

#include <cmath>
#include <iterator>

namespace {

// Decimal constants, not exact ratios: callers compare against these values.
const double kFpsStd[] = {1,  3,  5,  8,  10, 12,     15,  23.976, 24,    25,
                          29.97, 30, 50, 59.94, 60, 119.88, 120, 239.76, 240};

// A measured rate this little above a table rate still counts as that rate.
constexpr double kNextRateSlack = 0.02;

}  // namespace

double KVFindClosestStdFrameRate(double fps, double tolerance, double* difference) {
  double best = kFpsStd[0];
  double bestDistance = std::fabs(best - fps);
  for (size_t i = 1; i < std::size(kFpsStd); ++i) {
    const double distance = std::fabs(kFpsStd[i] - fps);
    if (distance < bestDistance) {
      best = kFpsStd[i];
      bestDistance = distance;
    }
  }
  if (difference != nullptr) *difference = best - fps;
  return bestDistance <= tolerance ? best : 0.0;
}

double KVFindNextStdFrameRate(double fps) {
  // The table's 1 fps is never offered: every rate below 3 snaps up to 3.
  for (size_t i = 1; i < std::size(kFpsStd); ++i) {
    if (fps - kFpsStd[i] < kNextRateSlack) return kFpsStd[i];
  }
  return fps;
}

bool KVCloseEnough(float a, float b, float tolerance) { return tolerance >= std::fabs(a - b); }

bool KVCloseEnough(double a, double b, double tolerance) { return tolerance >= std::fabs(a - b); }
