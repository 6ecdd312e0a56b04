/* Inside the host: the channel object. */
#ifndef VESK_HOST_CHANNEL_OBJECT_H
#define VESK_HOST_CHANNEL_OBJECT_H

#include <atomic>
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
	std::string tech_type; /* tech->type, kept: the module may go first */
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
	/* A DTMF begin was read and its end not yet: voice read meanwhile is
	 * dropped, as the host does. */
	bool in_dtmf = false;
	/* AST_SOFTHANGUP_* reasons asked for by other threads. */
	std::atomic<unsigned> softhangup{0};
	/* Copies of what was queued with ast_queue_frame, oldest first. */
	std::deque<struct ast_frame *> queue;
	/* The two-party bridge a test put the channel in (a reference). */
	struct ast_bridge *bridge = nullptr;
};

namespace standin_impl {

/* Channels alive right now. */
int live_channels();

/* Makes a new channel findable by name (ast_channel_get_by_name), as the
 * host's allocation does; a channel made inside a requester is checked
 * to be whole when its requester first lets go of its lock.  Unpublish
 * takes it out again as it is destroyed. */
void channel_publish(struct ast_channel *chan);
void channel_unpublish(struct ast_channel *chan);

/* Marks the calling thread as running a technology's requester. */
class RequesterScope {
public:
	RequesterScope();
	~RequesterScope();
	RequesterScope(const RequesterScope &) = delete;
	RequesterScope &operator=(const RequesterScope &) = delete;

private:
	bool outer_;
};

/* The channel's technology if it is still registered; otherwise the
 * callback (what) is reported as a call into a module that is gone (the
 * host would jump into unmapped code), the channel forgets its
 * technology and the result is nullptr. */
const struct ast_channel_tech *live_tech(struct ast_channel *chan, const char *what);

/* Sets a caller-id text of the channel (number or name), replacing the
 * old one; an empty text clears it. */
void channel_set_caller(struct ast_channel *chan, const char *number, const char *name);

/* Holds a channel's lock as the host does around a technology callback
 * (what names the callback); reports a callback that returns with the
 * lock taken more or fewer times than it found it, and puts the count
 * back so the test goes on. */
class CallbackLock {
public:
	CallbackLock(struct ast_channel *chan, const char *what);
	~CallbackLock();
	CallbackLock(const CallbackLock &) = delete;
	CallbackLock &operator=(const CallbackLock &) = delete;

private:
	struct ast_channel *chan_;
	const char *what_;
	int depth_;
};

/* Reports a callback (what) that runs without the channel lock but
 * returned with it held, and releases it. */
void check_returned_unlocked(struct ast_channel *chan, const char *what);

/* The technology's write() under the channel lock, if the lock can be
 * had after a few tries; otherwise the frame is dropped (0), as the host
 * does rather than wait on a busy channel. */
int write_if_unlocked(struct ast_channel *chan, struct ast_frame *f);

/* The technology's hangup() under the channel lock on the calling
 * thread, then the host's reference goes; hangup()'s result. */
int hangup_channel(struct ast_channel *chan);

/* A channel request as the core makes it: the requester gets the best
 * audio format the core can bridge to request_cap's audio plus its other
 * media; no translation path fails with cause 58 before the requester
 * runs.  A requester that returns its channel locked is reported. */
struct ast_channel *core_request(const struct ast_channel_tech *tech, const char *type,
	struct ast_format_cap *request_cap, const struct ast_assigned_ids *assignedids,
	const struct ast_channel *requestor, const char *addr, int *cause);

/* One read as the host's channel thread makes it: the oldest queued
 * frame if there is one (the technology's read() is not called then),
 * else read() with fdno naming the descriptor that woke the thread.
 * Voice is dropped (a null frame comes back) when the channel has no
 * audio native format or a DTMF digit is under way; further frames
 * chained to read()'s frame are queued for the next read.  A queued
 * hang-up comes back as nullptr, *hung set.  The caller frees the
 * frame. */
struct ast_frame *core_read(struct ast_channel *chan, int fdno, bool *hung);

/* Takes the channel out of its two-party bridge, if any. */
void bridge_leave(struct ast_channel *chan);

/* True when the calling thread holds the channel's lock. */
bool channel_held_by_me(const struct ast_channel *chan);

}  // namespace standin_impl

#endif
