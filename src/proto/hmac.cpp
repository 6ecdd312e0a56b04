/* HMAC-SHA1 and the Hello proof check. */
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

#include "proto/satellite.h"

extern "C" {

uint8_t *svx_hmac_sha1(const char *key, const void *data, size_t len, uint8_t *out)
{
	static const uint8_t none = 0;
	if (!key)
		key = "";
	if (!data) {
		/* Only an empty run may come without storage. */
		if (len)
			return nullptr;
		data = &none;
	}
	unsigned int out_len = 0;
	if (!HMAC(EVP_sha1(), key, static_cast<int>(strlen(key)), static_cast<const unsigned char *>(data), len,
		    out, &out_len) ||
		out_len != SS_DIGEST_LEN)
		return nullptr;
	return out;
}

int ss_verify_peer_hello(const char *secret, const ss_peer_hello *h)
{
	if (h->nonce_len != SS_NONCE_LEN || h->digest_len != SS_DIGEST_LEN)
		return 0;
	uint8_t expect[SS_DIGEST_LEN];
	if (!svx_hmac_sha1(secret, h->nonce, SS_NONCE_LEN, expect))
		return 0;
	/* Constant time: no early exit on the first differing byte. */
	uint8_t diff = 0;
	for (size_t i = 0; i < SS_DIGEST_LEN; i++)
		diff |= static_cast<uint8_t>(expect[i] ^ h->digest[i]);
	return diff == 0;
}

} // extern "C"
