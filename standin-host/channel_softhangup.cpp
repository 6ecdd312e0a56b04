/* Soft hang-up: a request to whoever owns a channel that it hang the
 * channel up, woken by a null frame, as the host does for an unloading
 * module, a shutdown or an operator. */
extern "C" {
#include "asterisk.h"
#include "asterisk/channel.h"
#include "asterisk/frame.h"
#include "asterisk/lock.h"
}
#include "channel_object.h"
#include "host_log.h"

extern "C" int ast_softhangup_nolock(struct ast_channel *chan, int cause)
{
	chan->softhangup |= static_cast<unsigned>(cause);
	ast_queue_frame(chan, &ast_null_frame);
	return 0;
}

extern "C" int ast_softhangup(struct ast_channel *chan, int cause)
{
	standin_impl::object_lock(chan);
	int res = ast_softhangup_nolock(chan, cause);
	standin_impl::object_unlock(chan);
	return res;
}

extern "C" int ast_check_hangup(struct ast_channel *chan)
{
	return chan->softhangup != 0;
}
