/* Satellite peer protocol: the messages spoken on every reflector link.
 *
 * Builders reset the buffer and write the payload only (no frame header);
 * the sender frames it.  After a build, svx_buf_failed() tells whether an
 * allocation failed, in which case the message must not be sent.  Texts
 * are NUL-terminated; a NULL text is sent as "".
 *
 * Parsers take a payload as delivered by svx_parse_tcp, return 1 on success
 * and 0 on a too-short payload (the NodeList parser returns a count or -1),
 * never read past the given length and always NUL-terminate the texts they
 * write.  Outputs written before a shortfall are not rolled back. */
#ifndef VESK_PROTO_SATELLITE_H
#define VESK_PROTO_SATELLITE_H

#include <stddef.h>
#include <stdint.h>

#include "proto/buf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frame type numbers. */
#define SS_MSG_HELLO         115
#define SS_MSG_TALKER_START  116
#define SS_MSG_TALKER_STOP   117
#define SS_MSG_AUDIO         118
#define SS_MSG_FLUSH         119
#define SS_MSG_HEARTBEAT     120
#define SS_MSG_NODE_LIST     121
#define SS_MSG_FILTER        122
#define SS_MSG_CLIENT_STATUS 128

/*! Length of an HMAC-SHA1 digest, and of the nonce this module sends. */
#define SS_DIGEST_LEN 20
#define SS_NONCE_LEN  20

/*! A parsed Hello. */
typedef struct ss_peer_hello {
	char id[64];
	char extra[64];
	uint32_t priority;
	uint8_t nonce[64];
	size_t nonce_len;   /*!< min(wire length, 64) */
	uint8_t digest[64];
	size_t digest_len;  /*!< min(wire length, 64) */
	uint8_t flag;
} ss_peer_hello;

/*! One NodeList entry. */
typedef struct ss_peer_node {
	char callsign[64];
	uint32_t tg;
	float lat;
	float lon;
	char location[64];
	char node_info[4096];
	char sat_id[64];
} ss_peer_node;

/*! HMAC-SHA1 keyed with key's bytes up to its NUL; writes 20 bytes to out.
 *  Returns out, or NULL when OpenSSL fails. */
uint8_t *svx_hmac_sha1(const char *key, const void *data, size_t len, uint8_t *out);

/* --- Builders ------------------------------------------------------------ */

/*! Hello: id, extra, priority, nonce, HMAC-SHA1(secret, nonce), low byte of flag. */
void ss_build_peer_hello(svx_buf *b, const char *id, const char *extra, uint32_t priority,
	const char *secret, const uint8_t *nonce, size_t nonce_len, int flag);
void ss_build_peer_talker_start(svx_buf *b, uint32_t tg, const char *callsign);
void ss_build_peer_talker_stop(svx_buf *b, uint32_t tg);
void ss_build_peer_audio(svx_buf *b, uint32_t tg, const uint8_t *packet, size_t packet_len);
/*! The same Audio message as one whole TCP frame, ready for
 *  svx_tcp_send_audio; b's storage is kept (a buffer reused for every
 *  block allocates nothing once grown). */
void ss_frame_peer_audio(svx_buf *b, uint32_t tg, const uint8_t *packet, size_t packet_len);
void ss_build_peer_flush(svx_buf *b, uint32_t tg);
/*! Empty payload: only resets the buffer. */
void ss_build_peer_heartbeat(svx_buf *b);
/*! Seven parallel arrays of the first min(count, 65535) entries; nodes may
 *  be NULL when count is 0. */
void ss_build_peer_node_list(svx_buf *b, const ss_peer_node *nodes, size_t count);
void ss_build_peer_filter(svx_buf *b, const char *filter);
void ss_build_peer_client_status(svx_buf *b, const char *callsign, const char *status);

/* --- Parsers ------------------------------------------------------------- */

int ss_parse_peer_hello(const uint8_t *p, size_t len, ss_peer_hello *out);
/*! 1 when the Hello's 20-byte digest is HMAC-SHA1(secret, its 20-byte
 *  nonce); compared in constant time. */
int ss_verify_peer_hello(const char *secret, const ss_peer_hello *h);
int ss_parse_peer_talker_start(const uint8_t *p, size_t len, uint32_t *tg,
	char *callsign, size_t callsign_size);
/*! Leading uint32 TG of TalkerStop, Flush (and any TG-first payload). */
int ss_parse_peer_tg(const uint8_t *p, size_t len, uint32_t *tg);
/*! *packet points into p (offset 6). */
int ss_parse_peer_audio(const uint8_t *p, size_t len, const uint8_t **packet, size_t *packet_len);
int ss_parse_peer_client_status(const uint8_t *p, size_t len, char *callsign, size_t callsign_size,
	char *status, size_t status_size);
/*! Number of complete entries (min(callsigns, tgs, max)), or -1 when the
 *  payload is truncated.  Entries beyond max are read and skipped. */
int ss_parse_peer_node_list(const uint8_t *p, size_t len, ss_peer_node *nodes, size_t max);

#ifdef __cplusplus
}
#endif

#endif
