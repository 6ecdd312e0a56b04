/* Inside the host: the channel object. */
#ifndef VESK_HOST_CHANNEL_OBJECT_H
#define VESK_HOST_CHANNEL_OBJECT_H

#include <deque>
#include <string>

#include "ao2_object.h"
extern "C" {
#include "asterisk.h"
#include "asterisk/channel.h"
}

struct ast_channel : standin_impl::AoObject {
	std::string name;
	std::string uniqueid;
	std::string context = "default";
	std::string exten = "s";
	std::string language;
	std::string accountcode;
	const struct ast_channel_tech *tech = nullptr;
	void *tech_pvt = nullptr;
	int fds[AST_MAX_FDS];
	int fdno = -1; /* the slot being serviced while read() runs */
	struct ast_format_cap *nativeformats = nullptr;
	struct ast_format *readformat = nullptr;
	struct ast_format *writeformat = nullptr;
	struct ast_format *rawreadformat = nullptr;
	struct ast_format *rawwriteformat = nullptr;
	struct ast_party_caller caller;
	enum ast_channel_state state = AST_STATE_DOWN;
	int hangupcause = 0;
	bool hangup_queued = false;
	bool queue_overflowing = false; /* the overflow was logged */
	/* Copies of what was queued with ast_queue_frame, oldest first. */
	std::deque<struct ast_frame *> queue;
};

namespace standin_impl {

/* Channels alive right now. */
int live_channels();

/* Sets a caller-id text of the channel (number or name), replacing the
 * old one; an empty text clears it. */
void channel_set_caller(struct ast_channel *chan, const char *number, const char *name);

}  // namespace standin_impl

#endif
