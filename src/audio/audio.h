/* Audio processing chain: gain, equaliser, plug-ins, AGC and limiter. */
#ifndef VESK_AUDIO_AUDIO_H
#define VESK_AUDIO_AUDIO_H

#ifdef __cplusplus
extern "C" {
#endif

/*! Runs the chain over test signals; returns the number of failed checks. */
int svx_audio_self_test(void);

#ifdef __cplusplus
}
#endif

#endif
