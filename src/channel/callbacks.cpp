/*
 * Channel callbacks not yet wired to calls.  Each one answers the way the
 * host expects from a channel that carries nothing, so the technology can be
 * registered and requested safely.
 */
#include "host_api.h"

#include "channel/channel.h"

extern "C" {

struct ast_channel *svx_request(const char *type, struct ast_format_cap *cap,
	const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor,
	const char *data, int *cause)
{
	return NULL;
}

int svx_send_digit_begin(struct ast_channel *chan, char digit)
{
	return 0;
}

int svx_digit_end(struct ast_channel *chan, char digit, unsigned int duration)
{
	return 0;
}

int svx_call(struct ast_channel *chan, const char *addr, int timeout)
{
	return -1;
}

int svx_hangup(struct ast_channel *chan)
{
	return 0;
}

struct ast_frame *svx_read(struct ast_channel *chan)
{
	return &ast_null_frame;
}

int svx_xwrite(struct ast_channel *chan, struct ast_frame *frame)
{
	return 0;
}

int svx_send_text(struct ast_channel *chan, const char *text)
{
	return 0;
}

int svx_indicate(struct ast_channel *chan, int condition, const void *data, size_t datalen)
{
	return condition == AST_CONTROL_HANGUP ? -1 : 0;
}

int svx_setoption(struct ast_channel *chan, int option, void *data, int datalen)
{
	return 0;
}

}  // extern "C"
