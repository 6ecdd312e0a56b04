/*
 * The VESK channel technology's callbacks, in the order of the technology
 * record.  The host runs them with the channel locked, one at a time,
 * except the digit callbacks: those come unlocked and from any thread.
 */
#ifndef VESK_CHANNEL_H
#define VESK_CHANNEL_H

#include "host_api.h"

/* C linkage: the host calls these through its technology record. */
#ifdef __cplusplus
extern "C" {
#endif

/*! Requester: builds a channel for the dial argument section[/tg[/svxin]].
 * Returns the channel, or NULL (and may set *cause). */
struct ast_channel *svx_request(const char *type, struct ast_format_cap *cap,
	const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor,
	const char *data, int *cause);
/*! Accepts and ignores the start of a digit; returns 0. */
int svx_send_digit_begin(struct ast_channel *chan, char digit);
/*! Feeds a caller's digit to the DTMF command reader under the channel
 * lock; returns 0. */
int svx_digit_end(struct ast_channel *chan, char digit, unsigned int duration);
/*! Answers at once; -1 when the channel is neither down nor reserved. */
int svx_call(struct ast_channel *chan, const char *addr, int timeout);
/*! Ends an outstanding transmission and destroys the record; returns 0. */
int svx_hangup(struct ast_channel *chan);
/*! Plays out one received frame; called when descriptor 0 is readable. */
struct ast_frame *svx_read(struct ast_channel *chan);
/*! Takes one frame the caller speaks; returns 0. */
int svx_xwrite(struct ast_channel *chan, struct ast_frame *frame);
/*! Accepts and ignores text; returns 0. */
int svx_send_text(struct ast_channel *chan, const char *text);
/*! Radio key and un-key; -1 for the hang-up condition, else 0. */
int svx_indicate(struct ast_channel *chan, int condition, const void *data, size_t datalen);
/*! Channel options; -1 with errno EINVAL for a missing value. */
int svx_setoption(struct ast_channel *chan, int option, void *data, int datalen);

#ifdef __cplusplus
}
#endif

#endif
