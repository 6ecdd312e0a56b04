/* The other satellite parsers.  First byte: which parser (low 2 bits) and
 * the destination text size (1..64). */
#include "fuzz/fuzz_util.h"
#include "proto/satellite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_input f = {data, size};
	uint8_t sel = f.take_byte();
	// The upper six bits give a text size of 1 to 64, and the low two bits pick one of four
	// parsers.
	size_t text_size = 1 + (sel >> 2);
	uint8_t *in = exact_copy(f.data, f.size);
	char *a = text_dest(text_size), *b = text_dest(text_size);
	uint32_t tg = 0;
	switch (sel & 3) {
	case 0:
		if (ss_parse_peer_talker_start(in, f.size, &tg, a, text_size))
			FUZZ_CHECK(terminated(a, text_size));
		break;
	case 1:
		// Reading a TG must succeed exactly when at least four bytes remain.
		FUZZ_CHECK(ss_parse_peer_tg(in, f.size, &tg) == (f.size >= 4));
		break;
	case 2: {
		const uint8_t *packet = nullptr;
		size_t n = 0;
		if (ss_parse_peer_audio(in, f.size, &packet, &n))
			FUZZ_CHECK(packet == in + 6 && n <= f.size - 6);
		break;
	}
	case 3:
		if (ss_parse_peer_client_status(in, f.size, a, text_size, b, text_size))
			FUZZ_CHECK(terminated(a, text_size) && terminated(b, text_size));
		break;
	}
	free(a);
	free(b);
	free(in);
	return 0;
}
