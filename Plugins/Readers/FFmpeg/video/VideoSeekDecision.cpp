// Seek or read on: how the video reaches the picture that answers a target,
// decided in one place for frame requests, seeks of the file and a stream
// just woken.
#include "video/VideoStream.h"

bool VideoStream::GoesBack(int64_t request, int64_t target) const {
  // Earlier than the last request by more than half a frame, or earlier at
  // all and before the current picture's window.
  return IsTestTimeBackward(request, m_History.lastRequestTime, m_Facts.nominalFrameDuration) ||
         (request < m_History.lastRequestTime && target <= CurrentWindowStart());
}

bool VideoStream::ServedAsSeek(int64_t target, const int64_t* request) const {
  return request == nullptr || GoesBack(*request, target) || IsSeekingCheaperThanReading(target);
}

bool VideoStream::MustLand(int64_t target) const {
  // A key frame between here and the target: the current picture cannot
  // answer it, and a seek decodes less than reading on.
  if (IsSeekingCheaperThanReading(target)) return true;
  // Before the current picture's window, unless that is the start the stream
  // already stands at.
  const int64_t start = StreamStart();
  return target <= CurrentWindowStart() && !(target <= start && m_Cursor.currentTime == start);
}

VideoStream::Approach VideoStream::ApproachTo(int64_t target, const int64_t* request) {
  if (request != nullptr && !ServedAsSeek(target, request)) {
    // A request going forward is read on to, however far; a picture that
    // already lies beyond the target answers it (only a seek steps back).
    if (CurrentCoversDecodingAhead(target)) return Approach::kStay;
    return target > m_Cursor.currentTime ? Approach::kReadOn : Approach::kStay;
  }
  if (MustLand(target)) return Approach::kLand;
  if (CurrentCoversDecodingAhead(target)) return Approach::kStay;
  const int64_t start = StreamStart();
  if (target <= start && m_Cursor.currentTime == start) return Approach::kStay;
  // Near ahead, decoding on costs less than a landing.
  const bool nearAhead =
      m_Cursor.currentTime < target && target <= m_Cursor.currentTime + m_Facts.forwardWindow;
  return nearAhead ? Approach::kReadOn : Approach::kLand;
}
