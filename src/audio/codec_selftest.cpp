/* Load-time check that libopus encodes and decodes a tone. */
#include "audio/codec.h"

#include <math.h>

extern "C" int svx_codec_self_test(void)
{
	svx_encoder *enc = svx_encoder_new(16000, 5);
	svx_decoder *dec = svx_decoder_new();
	if (!enc || !dec) {
		svx_encoder_free(enc);
		svx_decoder_free(dec);
		return 1;
	}

	/* 1 kHz tone, amplitude 8000. */
	int16_t pcm[SVX_FRAME_SAMPLES] = {0};
	// The loop starts at 1, so sample 0 stays zero. 6283.1853/8000 is 2π·1000/8000, giving one 1
	// kHz cycle every 8 samples.
	for (int i = 1; i < SVX_FRAME_SAMPLES; i++)
		pcm[i] = (int16_t) (sin(i * 6283.1853 / 8000) * 8000);

	int failed = 0;
	unsigned char pkt[1024];
	int len = svx_encode(enc, pcm, pkt, (int) sizeof(pkt));
	if (len <= 0) {
		failed++;
		// Length 0 lets the decode below still run after a failed encode.
		len = 0;
	}

	int16_t out[480];
	int n = svx_decode(dec, pkt, len, out, 480);
	if (n != SVX_FRAME_SAMPLES)
		failed++;
	if (n == SVX_FRAME_SAMPLES) {
		double energy = 0;
		for (int i = 0; i < n; i++)
			energy += (double) out[i] * out[i];
		// Under 1000 summed over 160 samples is near silence, far below the input tone's energy.
		if (energy < 1000)
			failed++;
	}

	svx_encoder_free(enc);
	svx_decoder_free(dec);
	return failed;
}
