/* Opus codec wrapper: fixed 8 kHz mono settings over libopus. */
#include "audio/codec.h"

#include <stdlib.h>

#include <opus.h>

struct svx_encoder {
	OpusEncoder *st;
};

struct svx_decoder {
	OpusDecoder *st;
};

enum { CODEC_RATE = 8000, CODEC_CHANNELS = 1, CODEC_LOSS_PERC = 10 };

extern "C" svx_encoder *svx_encoder_new(int bitrate, int complexity)
{
	// calloc zeroes st, so the failure path below can safely test it before destroying.
	svx_encoder *enc = (svx_encoder *) calloc(1, sizeof(*enc));
	if (!enc)
		return NULL;
	int err = OPUS_OK;
	enc->st = opus_encoder_create(CODEC_RATE, CODEC_CHANNELS, OPUS_APPLICATION_VOIP, &err);
	// A non-OK code or a null state both count as failure; the handle is freed and NULL returned
	// with nothing left allocated.
	if (err != OPUS_OK || !enc->st) {
		if (enc->st)
			opus_encoder_destroy(enc->st);
		free(enc);
		return NULL;
	}
	/* Settings results are not checked: libopus keeps its default on refusal. */
	opus_encoder_ctl(enc->st, OPUS_SET_BITRATE(bitrate > 0 ? bitrate : SVX_DEFAULT_BITRATE));
	// A complexity of 0 is kept, since only negatives fall back to 5, while a bitrate of 0 falls
	// back to 16000.
	opus_encoder_ctl(enc->st, OPUS_SET_COMPLEXITY(complexity >= 0 ? complexity : SVX_DEFAULT_COMPLEXITY));
	opus_encoder_ctl(enc->st, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
	// In-band FEC with 10% expected loss makes each packet carry data that svx_decode_fec can use
	// to rebuild the frame before it.
	opus_encoder_ctl(enc->st, OPUS_SET_INBAND_FEC(1));
	opus_encoder_ctl(enc->st, OPUS_SET_PACKET_LOSS_PERC(CODEC_LOSS_PERC));
	return enc;
}

extern "C" void svx_encoder_free(svx_encoder *enc)
{
	if (!enc)
		return;
	if (enc->st)
		opus_encoder_destroy(enc->st);
	free(enc);
}

extern "C" svx_decoder *svx_decoder_new(void)
{
	svx_decoder *dec = (svx_decoder *) calloc(1, sizeof(*dec));
	if (!dec)
		return NULL;
	int err = OPUS_OK;
	dec->st = opus_decoder_create(CODEC_RATE, CODEC_CHANNELS, &err);
	if (err != OPUS_OK || !dec->st) {
		if (dec->st)
			opus_decoder_destroy(dec->st);
		free(dec);
		return NULL;
	}
	return dec;
}

extern "C" void svx_decoder_free(svx_decoder *dec)
{
	if (!dec)
		return;
	if (dec->st)
		opus_decoder_destroy(dec->st);
	free(dec);
}

extern "C" int svx_encode(svx_encoder *enc, const int16_t *pcm, unsigned char *out, int cap)
{
	if (!enc || !enc->st || !pcm || !out)
		return -1;
	// The frame size is always 160 samples, so pcm must hold that many; cap only bounds the packet
	// bytes.
	return opus_encode(enc->st, pcm, SVX_FRAME_SAMPLES, out, cap);
}

extern "C" int svx_decode(svx_decoder *dec, const unsigned char *pkt, int len, int16_t *out, int cap)
{
	if (!dec || !dec->st || !out)
		return -1;
	return opus_decode(dec->st, pkt, len, out, cap, 0);
}

extern "C" int svx_decode_fec(svx_decoder *dec, const unsigned char *pkt, int len, int16_t *out, int cap)
{
	if (!dec || !dec->st || !out)
		return -1;
	// The final 1 asks libopus for the previous frame from pkt's FEC data. The frame size is fixed
	// at 160 whatever cap says.
	return opus_decode(dec->st, pkt, len, out, SVX_FRAME_SAMPLES, 1);
}

extern "C" int svx_decode_plc(svx_decoder *dec, int16_t *out, int cap)
{
	if (!dec || !dec->st || !out)
		return -1;
	// A NULL packet of length 0 makes libopus conceal one lost 160-sample frame.
	return opus_decode(dec->st, NULL, 0, out, SVX_FRAME_SAMPLES, 0);
}
