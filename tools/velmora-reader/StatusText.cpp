/*
 * Maps reader status codes to short words, reporting any code not listed as "unknown status", and
 * appends the code as eight hex digits.
 */
#include "StatusText.h"

#include <cstdio>

std::string StatusWords(QXResult status) {
  switch (status) {
    case kResultOK: return "ok";
    case kResultNotSupported: return "not supported";
    case kResultBadTrack: return "bad track";
    case kResultFailed: return "failed";
    case kResultOpenFailed: return "open failed";
    case kResultEndOfData: return "end of data";
    case kResultEndOfVideo: return "end of video";
    case kResultParseFailed: return "parse failed";
    case kResultFormatNotSupported: return "format not supported";
    default: return "unknown status";
  }
}

std::string StatusText(QXResult status) {
  // 16 bytes hold "0x", eight digits and the terminator.
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08X", status);
  return StatusWords(status) + " (" + code + ")";
}
