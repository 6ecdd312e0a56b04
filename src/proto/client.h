/* Reflector client protocol (version 2.0): TCP control messages and UDP
 * voice datagrams.  The module's own links speak the satellite protocol;
 * these are exported for other code and checked by the load self-test.
 *
 * Builders reset the buffer and write the payload (TCP; the sender frames
 * it) or the complete datagram (UDP, header included).  svx_buf_failed()
 * after a build tells whether an allocation failed; such a message must not
 * be sent.  Parsers return 1, or 0 for a too-short payload, and never read
 * past the given length. */
#ifndef VESK_PROTO_CLIENT_H
#define VESK_PROTO_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "proto/buf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* TCP frame type numbers, as SVXReflector numbers them. */
#define SVX_MSG_HEARTBEAT           1
#define SVX_MSG_PROTO_VER           5
#define SVX_MSG_PROTO_VER_DOWNGRADE 6
#define SVX_MSG_AUTH_CHALLENGE      10
#define SVX_MSG_AUTH_RESPONSE       11
#define SVX_MSG_AUTH_OK             12
#define SVX_MSG_ERROR               13
#define SVX_MSG_SERVER_INFO         100
#define SVX_MSG_NODE_LIST           101
#define SVX_MSG_NODE_JOINED         102
#define SVX_MSG_NODE_LEFT           103
#define SVX_MSG_TALKER_START        104
#define SVX_MSG_TALKER_STOP         105
#define SVX_MSG_SELECT_TG           106
#define SVX_MSG_TG_MONITOR          107
#define SVX_MSG_REQUEST_QSY         109
#define SVX_MSG_STATE_EVENT         110
#define SVX_MSG_NODE_INFO           111

/* UDP datagram type numbers (the datagram's first uint16). */
#define SVX_UDP_MSG_HEARTBEAT           1
#define SVX_UDP_MSG_AUDIO               101
#define SVX_UDP_MSG_FLUSH               102
#define SVX_UDP_MSG_ALL_SAMPLES_FLUSHED 103

/*! Bytes before the audio of a UdpAudio datagram: type, client_id, seq, count. */
#define SVX_UDP_AUDIO_HEADER 8u

/* --- Builders ------------------------------------------------------------ */

void svx_build_proto_ver(svx_buf *b, uint16_t major, uint16_t minor);
/*! string16 callsign, bytes16 digest. */
void svx_build_auth_response(svx_buf *b, const char *callsign, const uint8_t *digest, size_t digest_len);
void svx_build_node_info(svx_buf *b, const char *json);
void svx_build_select_tg(svx_buf *b, uint32_t tg);
/*! uint16 count, then the distinct TGs ascending (at most 65,535 of them). */
void svx_build_tg_monitor(svx_buf *b, const uint32_t *tgs, size_t count);
void svx_build_talker_start(svx_buf *b, uint32_t tg, const char *callsign);
void svx_build_talker_stop(svx_buf *b, uint32_t tg, const char *callsign);
void svx_build_udp_heartbeat(svx_buf *b, uint16_t client_id, uint16_t seq);
void svx_build_udp_flush(svx_buf *b, uint16_t client_id, uint16_t seq);
void svx_build_udp_audio(svx_buf *b, uint16_t client_id, uint16_t seq, const uint8_t *audio, size_t audio_len);

/* --- Parsers ------------------------------------------------------------- */

/*! bytes16 challenge copied whole into dst; 0 when it does not fit. */
int svx_parse_auth_challenge(const uint8_t *p, size_t len, uint8_t *dst, size_t dst_size, size_t *challenge_len);
int svx_parse_server_info(const uint8_t *p, size_t len, uint16_t *client_id);
/*! TalkerStart and TalkerStop: 0 only when the TG is missing; a missing or
 *  truncated callsign leaves "" and still succeeds. */
int svx_parse_talker_msg(const uint8_t *p, size_t len, uint32_t *tg, char *callsign, size_t callsign_size);
/*! Error text, or "" when it is truncated. */
void svx_parse_error(const uint8_t *p, size_t len, char *text, size_t text_size);
/*! *audio points into the datagram; its length is cut to what arrived. */
int svx_parse_udp_audio(const uint8_t *dgram, size_t len, const uint8_t **audio, size_t *audio_len);

#ifdef __cplusplus
}
#endif

#endif
