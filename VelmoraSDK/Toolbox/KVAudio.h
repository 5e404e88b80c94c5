// Sizing, padding and describing host audio records and channel modes.
#pragma once

#include "QXAPI/VelmoraTypes.h"

KV_EXPORT unsigned int BytesPerSample(EAudioFormatType format);
KV_EXPORT uint32_t CalcFrameSize(const KVAudio_t& audio);
KV_EXPORT void KVPadAudioBufferWithSilence(KVAudio_t& audio);

KV_EXPORT int KVGetNumberChannels(EChannelMode mode);
KV_EXPORT const char* KVGetChannelModeName(EChannelMode mode);
KV_EXPORT EChannelMode KVGetChannelMode(int channels);
KV_EXPORT EChannelMode KVGetChannelMode(const char* name);
