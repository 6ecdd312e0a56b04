/*
 * Opus codec wrapper: 8 kHz mono, 20 ms frames of 160 samples of 16-bit
 * signed linear audio.  Each channel owns one encoder and one decoder and
 * uses them from one thread at a time.
 *
 * Results follow libopus: a negative value is an OPUS_* error code.  A NULL
 * handle (or one without a codec) gives -1 and does nothing.
 */
#ifndef VESK_AUDIO_CODEC_H
#define VESK_AUDIO_CODEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SVX_FRAME_SAMPLES 160      /* one 20 ms frame at 8 kHz */
#define SVX_DEFAULT_BITRATE 16000  /* bit/s, used for a bit rate <= 0 */
#define SVX_DEFAULT_COMPLEXITY 5   /* used for a negative complexity */

typedef struct svx_encoder svx_encoder; /* opaque */
typedef struct svx_decoder svx_decoder; /* opaque */

/*! Creates an encoder: 8000 Hz, mono, VoIP application, voice signal,
 * in-band FEC on, 10 % expected loss.
 * \param bitrate bit/s; <= 0 selects 16000
 * \param complexity 0..10; negative selects 5
 * \return the handle, or NULL when memory or libopus fails (nothing is
 *         left allocated then) */
svx_encoder *svx_encoder_new(int bitrate, int complexity);
/*! Destroys the encoder and frees the handle; NULL is ignored. */
void svx_encoder_free(svx_encoder *enc);

/*! Creates a decoder: 8000 Hz, mono.
 * \return the handle, or NULL when memory or libopus fails */
svx_decoder *svx_decoder_new(void);
/*! Destroys the decoder and frees the handle; NULL is ignored. */
void svx_decoder_free(svx_decoder *dec);

/*! Encodes one frame.
 * \param pcm exactly 160 input samples
 * \param out packet buffer
 * \param cap size of out in bytes (the voice path uses 512)
 * \return packet length in bytes (> 0), or a negative OPUS_* error */
int svx_encode(svx_encoder *enc, const int16_t *pcm, unsigned char *out, int cap);

/*! Decodes one packet without FEC.
 * \param pkt packet, len its length in bytes
 * \param out sample buffer, cap its size in samples (the voice path uses 480)
 * \return samples decoded (160 for a 20 ms packet), or a negative OPUS_* error */
int svx_decode(svx_decoder *dec, const unsigned char *pkt, int len, int16_t *out, int cap);

/*! Rebuilds the frame that came before pkt from the FEC data pkt carries
 * (concealment when it carries none).
 * \param out must hold 160 samples; cap is accepted and ignored
 * \return samples decoded (160), or a negative OPUS_* error */
int svx_decode_fec(svx_decoder *dec, const unsigned char *pkt, int len, int16_t *out, int cap);

/*! Produces one concealment frame for a lost packet.
 * \param out must hold 160 samples; cap is accepted and ignored
 * \return samples produced (160), or a negative OPUS_* error */
int svx_decode_plc(svx_decoder *dec, int16_t *out, int cap);

/*! Encodes and decodes a test tone; returns the number of failed checks
 * (0 = libopus works). */
int svx_codec_self_test(void);

#ifdef __cplusplus
}
#endif

#endif
