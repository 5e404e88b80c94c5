// The rotation a file asks for at display (a phone held upright records its
// pictures sideways and says so), applied to pictures as the ffmpeg program
// applies it: by quarter turns. The reader reports the rotation in degrees
// counter-clockwise (ffprobe's "rotation").
#pragma once

#include <string>

#include "QXAPI/IReader.h"
#include "RgbPicture.h"

struct DisplayRotation {
  int quarterTurns = 0;  // counter-clockwise, 0 to 3
  int degrees = 0;       // as the reader reports them
  // A rotation that is no multiple of 90 degrees, which is left unapplied.
  bool Unapplied() const { return degrees % 90 != 0; }
};

DisplayRotation DisplayRotationOf(const IReader& reader);

// `picture` turned counter-clockwise by `quarterTurns` quarter turns.
RgbPicture Rotated(const RgbPicture& picture, int quarterTurns);

// "", or a note that the rotation is not applied, for stderr.
std::string RotationNote(const DisplayRotation& rotation);
