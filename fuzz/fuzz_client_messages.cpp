/* Client-protocol parsers.  First byte: which parser (low 3 bits) and the
 * destination size (0..31). */
#include "fuzz/fuzz_util.h"
#include "proto/client.h"

// Runs one client parser on the rest of the input, chosen by the low three bits of the first byte,
// so selectors 4 to 7 all reach the UDP audio parser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_input f = {data, size};
	uint8_t sel = f.take_byte();
	size_t dst_size = sel >> 3;
	uint8_t *in = exact_copy(f.data, f.size);
	char *text = text_dest(dst_size);
	switch (sel & 7) {
	case 0: {
		// At least one byte is allocated, so a zero size still gets a buffer; on success the
		// challenge fits dst_size and the input holds two more bytes than were copied.
		uint8_t *challenge = static_cast<uint8_t *>(malloc(dst_size ? dst_size : 1));
		size_t n = 0;
		if (svx_parse_auth_challenge(in, f.size, challenge, dst_size, &n))
			FUZZ_CHECK(n <= dst_size && n + 2 <= f.size);
		free(challenge);
		break;
	}
	case 1: {
		uint16_t id = 0;
		FUZZ_CHECK(svx_parse_server_info(in, f.size, &id) == (f.size >= 4));
		break;
	}
	case 2: {
		uint32_t tg = 0;
		if (svx_parse_talker_msg(in, f.size, &tg, text, dst_size) && dst_size)
			FUZZ_CHECK(terminated(text, dst_size));
		break;
	}
	case 3:
		svx_parse_error(in, f.size, text, dst_size);
		// This is checked whatever the parser returns: any nonempty destination must end with a
		// terminator.
		FUZZ_CHECK(dst_size == 0 || terminated(text, dst_size));
		break;
	default: {
		const uint8_t *audio = nullptr;
		size_t n = 0;
		if (svx_parse_udp_audio(in, f.size, &audio, &n))
			FUZZ_CHECK(audio == in + 8 && n <= f.size - 8);
		break;
	}
	}
	free(text);
	free(in);
	return 0;
}
