// An idle stream lets go of what it can rebuild, and comes back to where it
// stood: the same picture, the same frame window, so that the next request
// answers what it would have answered without the pause.
#include "video/VideoStream.h"

void VideoStream::Hibernate() {
  if (!m_HasVideo || m_Hibernated || !m_Demuxer || m_Stream == nullptr) return;
  auto kept = std::make_unique<HibernatedStream>();
  // A stream read from an address rather than a local file cannot be found
  // again as the same file: it stays awake.
  kept->file = m_Demuxer->Source();
  kept->parameters.reset(avcodec_parameters_alloc());
  if (!kept->file || !kept->parameters || avcodec_parameters_copy(kept->parameters.get(), m_Stream->codecpar) < 0) {
    return;
  }
  kept->timeBase = m_Stream->time_base;
  kept->canSeek = m_Demuxer->CanSeek();
  const int formatFlags = m_Demuxer->Context()->iformat->flags;
  kept->probeAgain = (formatFlags & (AVFMT_GENERIC_INDEX | AVFMT_NOTIMESTAMPS)) != 0;
  // Woken but not used since: it still has to come back to the same picture.
  if (!m_History.returnPending) {
    const AVFrame* current = m_DecodedFrame.get();
    m_History.returnPictureTime = current != nullptr && current->data[0] != nullptr ? PictureTime(current) : AV_NOPTS_VALUE;
  }
  m_History.returnPending = false;

  m_PacketReader.Detach();
  m_DecodeStep.Reset();
  m_SkipPlan.Reset();
  m_CodecContext.reset();
  m_ThreadLease.Return();
  m_Stream = nullptr;
  m_Demuxer.reset();
  ReleaseConvertedFrame();
  for (AVFrame* frame : {m_DecodedFrame.get(), m_ReceivedFrame.get(), m_PeekedFrame.get()}) {
    if (frame != nullptr) av_frame_unref(frame);
  }
  m_SwsContext.reset();
  m_Conversion.sourceFormat = AV_PIX_FMT_NONE;
  m_Decoding.hasPeeked = false;
  m_Decoding.peekedEnd = false;
  m_Hibernated = std::move(kept);
}

bool VideoStream::Wake() {
  if (!m_Hibernated) return true;
  const HibernatedStream& kept = *m_Hibernated;
  // Opened as the audio's demuxer is, without probing again where the header
  // names every stream; what the first open learnt is put back.
  std::unique_ptr<velmora::Demuxer> demuxer = kept.probeAgain ? velmora::Demuxer::Open(m_Facts.path, kept.file)
                                                              : velmora::Demuxer::Reopen(m_Facts.path, kept.file);
  AVStream* stream = demuxer ? demuxer->Stream(m_Facts.streamIndex) : nullptr;
  if (stream == nullptr || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
      stream->codecpar->codec_id != kept.parameters->codec_id || av_cmp_q(stream->time_base, kept.timeBase) != 0 ||
      avcodec_parameters_copy(stream->codecpar, kept.parameters.get()) < 0) {
    return false;
  }
  demuxer->ReadOnly({m_Facts.streamIndex});

  m_Stream = stream;
  velmora::DecoderThreadPlan::Grant grant = m_ThreadPlan.GrantFor(stream->codecpar, m_ThreadPlan.Current());
  velmora::CodecContextPtr decoder = OpenVideoDecoder(grant);
  if (!decoder) {
    m_Stream = nullptr;
    return false;
  }
  m_ThreadPlan.SetCurrent(grant.threading);
  m_Demuxer = std::move(demuxer);
  m_CodecContext = std::move(decoder);
  m_ThreadLease = std::move(grant.lease);
  m_PacketReader.Attach(m_Demuxer.get(), m_Facts.streamIndex);
  m_History.returnPending = m_History.returnPictureTime != AV_NOPTS_VALUE;
  m_Hibernated.reset();
  return true;
}

bool VideoStream::ReprobeDemuxer() {
  if (!m_Demuxer || (m_Demuxer->Context()->iformat->flags & (AVFMT_GENERIC_INDEX | AVFMT_NOTIMESTAMPS)) != 0) {
    return false;  // probed when it was opened
  }
  Hibernate();
  if (!m_Hibernated) return false;
  m_Hibernated->probeAgain = true;
  const bool woken = Wake();
  m_History.returnPending = false;
  return woken;
}

void VideoStream::ReturnWhereItStood() {
  m_History.returnPending = false;
  const int64_t picture = m_History.returnPictureTime;
  const VideoCursor stood = m_Cursor;
  const velmora::PictureSkipAim aim(m_SkipPlan, SkipTarget(picture));
  auto standsOnIt = [&] { return m_DecodedFrame->data[0] != nullptr && PictureTime(m_DecodedFrame.get()) == picture; };
  // The first picture needs no seek: the demuxer opened again stands before
  // it, as at Open (a single still picture cannot be sought to at all).
  bool landed = false;
  if (picture <= m_Facts.firstFrameTime) {
    ResetDecoderForSeek(true);
    landed = DecodeUntil(kNextPicture) == kResultOK && standsOnIt();
  }
  if (!landed) {
    landed = (m_Facts.countsPictures ? SeekByCounting(picture) : LandAt(picture, m_Facts.timeScale, picture <= m_Facts.firstFrameTime)) &&
             standsOnIt();
  }
  // A file its demuxer cannot seek in (cut short, its index broken) is read
  // again from the start, as a stream that was never sought read it.
  if (!landed && !m_Facts.countsPictures) {
    ResetDecoderForSeek(true);
    landed = m_PacketReader.Rewind() >= 0 && DecodeUntil(kNextPicture) == kResultOK &&
             (standsOnIt() || (m_Cursor.currentTime < picture && DecodeUntil(picture) == kResultOK && standsOnIt()));
  }
  if (!landed) return;
  // The same picture: the window it answered before the pause, which a
  // landing alone does not know (the picture before it, and right after
  // Open the stream's start).
  m_Cursor = stood;
}
