/* Hello parser and its verification. */
#include "fuzz/fuzz_util.h"
#include "proto/satellite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	uint8_t *in = exact_copy(data, size);
	ss_peer_hello h;
	if (ss_parse_peer_hello(in, size, &h)) {
		FUZZ_CHECK(terminated(h.id, sizeof h.id) && terminated(h.extra, sizeof h.extra));
		FUZZ_CHECK(h.nonce_len <= sizeof h.nonce && h.digest_len <= sizeof h.digest);
		// This only exercises verification for crashes; its result on arbitrary input is not
		// checked.
		ss_verify_peer_hello("fuzz-secret", &h);
		/* What parses builds back to a Hello that parses the same. */
		svx_buf b = {};
		// Rebuilds from the parsed fields, signing again with the same secret.
		ss_build_peer_hello(&b, h.id, h.extra, h.priority, "fuzz-secret", h.nonce, h.nonce_len, h.flag);
		ss_peer_hello again;
		FUZZ_CHECK(!svx_buf_failed(&b) && ss_parse_peer_hello(b.data, b.len, &again) == 1);
		FUZZ_CHECK(strcmp(again.id, h.id) == 0 && again.priority == h.priority && again.flag == h.flag);
		// Only a Hello whose nonce has the full SS_NONCE_LEN is required to verify after being
		// rebuilt with the same secret.
		FUZZ_CHECK(h.nonce_len != SS_NONCE_LEN || ss_verify_peer_hello("fuzz-secret", &again) == 1);
		svx_buf_free(&b);
	}
	free(in);
	return 0;
}
