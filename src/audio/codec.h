/* Opus codec wrapper: 8 kHz mono, 20 ms frames of 160 samples. */
#ifndef VESK_AUDIO_CODEC_H
#define VESK_AUDIO_CODEC_H

#ifdef __cplusplus
extern "C" {
#endif

/*! Encodes and decodes a test signal; returns the number of failed checks. */
int svx_codec_self_test(void);

#ifdef __cplusplus
}
#endif

#endif
