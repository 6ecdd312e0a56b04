/* Channel objects: allocation, destruction and the accessors. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/channel.h"
}
#include "channel_object.h"
#include "host_log.h"

using standin_impl::host_log;

namespace {

// Counts channels allocated and not yet destroyed; live_channels reports this count.
std::atomic<int> live{0};
// Each allocation draws a number, even one that has an assigned uniqueid; it feeds the default
// uniqueid and the default name.
std::atomic<unsigned> next_id{1};

// Frees every string of the id, ani and priv parties, then zeroes the struct so the pointers are
// null and the valid flags are 0.
void clear_party(struct ast_party_caller *c)
{
	free(c->id.number.str);
	free(c->id.name.str);
	free(c->id.subaddress.str);
	free(c->id.tag);
	free(c->ani.number.str);
	free(c->ani.name.str);
	free(c->ani.subaddress.str);
	free(c->ani.tag);
	free(c->priv.number.str);
	free(c->priv.name.str);
	free(c->priv.subaddress.str);
	free(c->priv.tag);
	memset(c, 0, sizeof(*c));
}

// Runs when the last reference goes. Frames, the bridge reference, format references and caller
// strings are released before the channel is unpublished and deleted, and the live count drops
// last.
void destroy_channel(standin_impl::AoObject *o)
{
	auto *chan = static_cast<struct ast_channel *>(o);
	if (chan->tech_pvt) {
		/* The host frees what the driver left behind, and says so. */
		host_log(__LOG_WARNING, "Channel '%s' may not have been hung up properly\n", chan->name.c_str());
		free(chan->tech_pvt); /* what ast_free does */
		chan->tech_pvt = nullptr;
	}
	for (struct ast_frame *f : chan->queue) {
		ast_frfree(f);
	}
	chan->queue.clear();
	// Drops the channel's reference on its bridge, if it has one.
	standin_impl::bridge_leave(chan);
	ao2_cleanup(chan->nativeformats);
	ao2_cleanup(chan->readformat);
	ao2_cleanup(chan->writeformat);
	ao2_cleanup(chan->rawreadformat);
	ao2_cleanup(chan->rawwriteformat);
	clear_party(&chan->caller);
	standin_impl::channel_unpublish(chan);
	delete chan;
	live.fetch_sub(1);
}

const char *describe_channel(const standin_impl::AoObject *o)
{
	return static_cast<const struct ast_channel *>(o)->name.c_str();
}

/* Replaces a held reference: takes one on value, drops the old one. */
template <typename T>
void replace(T *&slot, T *value)
{
	// Storing the same pointer changes nothing; otherwise the new reference is taken before the
	// old one is dropped.
	if (slot == value) {
		return;
	}
	if (value) {
		ao2_ref(value, +1);
	}
	T *old = slot;
	slot = value;
	ao2_cleanup(old);
}

// ast_strlen_zero holds for both NULL and "", so either one clears the field to nullptr.
void set_text(char **slot, const char *value)
{
	free(*slot);
	*slot = ast_strlen_zero(value) ? nullptr : strdup(value);
}

}  // namespace

namespace standin_impl {

int live_channels()
{
	return live.load();
}

// A NULL argument leaves its field as it was; "" clears it. For example, number "" frees the
// stored string, leaves str null, and sets valid to 0.
void channel_set_caller(struct ast_channel *chan, const char *number, const char *name)
{
	if (number) {
		set_text(&chan->caller.id.number.str, number);
		chan->caller.id.number.valid = chan->caller.id.number.str ? 1 : 0;
	}
	if (name) {
		set_text(&chan->caller.id.name.str, name);
		chan->caller.id.name.valid = chan->caller.id.name.str ? 1 : 0;
	}
}

}  // namespace standin_impl

extern "C" struct ast_channel *__ast_channel_alloc(int needqueue, int state, const char *cid_num,
	const char *cid_name, const char *acctcode, const char *exten, const char *context,
	const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor, enum ama_flags amaflag,
	struct ast_endpoint *endpoint, const char *file, int line, const char *function, const char *name_fmt, ...)
{
	// With nothrow, a failed allocation returns NULL before the live count is raised.
	auto *chan = new (std::nothrow) ast_channel;
	if (!chan) {
		return NULL;
	}
	live.fetch_add(1);
	chan->destroy = destroy_channel;
	chan->report_relock = true;
	chan->describe = describe_channel;
	// -1 marks a descriptor slot as unused.
	for (int &fd : chan->fds) {
		fd = -1;
	}
	memset(&chan->caller, 0, sizeof(chan->caller));
	if (name_fmt) {
		va_list ap;
		va_start(ap, name_fmt);
		char *name = nullptr;
		// If vasprintf fails, the name stays empty and is filled from the id below.
		if (vasprintf(&name, name_fmt, ap) >= 0 && name) {
			chan->name = name;
			free(name);
		}
		va_end(ap);
	}
	unsigned id = next_id.fetch_add(1);
	if (assignedids && !ast_strlen_zero(assignedids->uniqueid)) {
		chan->uniqueid = assignedids->uniqueid;
	} else {
		// A uniqueid assigned by the caller is used as given; otherwise it is built from id, for
		// example "standin-7" for id 7.
		chan->uniqueid = "standin-" + std::to_string(id);
	}
	if (chan->name.empty()) {
		// An empty name becomes "-" plus the id, for example "-7".
		chan->name = "-" + std::to_string(id);
	}
	chan->state = static_cast<enum ast_channel_state>(state);
	if (!ast_strlen_zero(exten)) {
		chan->exten = exten;
	}
	if (!ast_strlen_zero(context)) {
		chan->context = context;
	}
	if (acctcode) {
		chan->accountcode = acctcode;
	}
	// Null caller arguments become "", so the fields stay null and are marked not valid.
	standin_impl::channel_set_caller(chan, cid_num ? cid_num : "", cid_name ? cid_name : "");
	/* Handed over locked and already visible, as by the host. */
	standin_impl::object_lock(chan);
	// The channel is published while still locked by this thread, so the caller receives it
	// locked.
	standin_impl::channel_publish(chan);
	return chan;
}

extern "C" const struct ast_channel_tech *ast_channel_tech(const struct ast_channel *chan)
{
	return chan->tech;
}

extern "C" void ast_channel_tech_set(struct ast_channel *chan, const struct ast_channel_tech *value)
{
	chan->tech = value;
	// The type name is copied as a string; a technology without a type leaves it as "".
	chan->tech_type = value && value->type ? value->type : "";
}

extern "C" void *ast_channel_tech_pvt(const struct ast_channel *chan)
{
	return chan->tech_pvt;
}

extern "C" void ast_channel_tech_pvt_set(struct ast_channel *chan, void *value)
{
	chan->tech_pvt = value;
}

extern "C" void ast_channel_internal_fd_set(struct ast_channel *chan, int which, int value)
{
	// Slots outside 0 to AST_MAX_FDS - 1 are logged and the write is dropped.
	if (which < 0 || which >= AST_MAX_FDS) {
		host_log(__LOG_ERROR, "Descriptor slot %d out of range on %s\n", which, chan->name.c_str());
		return;
	}
	chan->fds[which] = value;
}

extern "C" int ast_channel_fd(const struct ast_channel *chan, int which)
{
	// An out-of-range slot reads as -1, the same as an unused slot.
	return (which >= 0 && which < AST_MAX_FDS) ? chan->fds[which] : -1;
}

extern "C" int ast_channel_fdno(const struct ast_channel *chan)
{
	return chan->fdno;
}

extern "C" void ast_channel_fdno_set(struct ast_channel *chan, int value)
{
	chan->fdno = value;
}

extern "C" struct ast_format_cap *ast_channel_nativeformats(const struct ast_channel *chan)
{
	return chan->nativeformats;
}

extern "C" void ast_channel_nativeformats_set(struct ast_channel *chan, struct ast_format_cap *value)
{
	// The channel takes its own reference on the value, and the previous value's reference is
	// dropped.
	replace(chan->nativeformats, value);
}

extern "C" struct ast_format *ast_channel_readformat(struct ast_channel *chan)
{
	return chan->readformat;
}

extern "C" struct ast_format *ast_channel_writeformat(struct ast_channel *chan)
{
	return chan->writeformat;
}

extern "C" void ast_channel_set_readformat(struct ast_channel *chan, struct ast_format *format)
{
	replace(chan->readformat, format);
}

extern "C" void ast_channel_set_writeformat(struct ast_channel *chan, struct ast_format *format)
{
	replace(chan->writeformat, format);
}

extern "C" void ast_channel_set_rawreadformat(struct ast_channel *chan, struct ast_format *format)
{
	replace(chan->rawreadformat, format);
}

extern "C" void ast_channel_set_rawwriteformat(struct ast_channel *chan, struct ast_format *format)
{
	replace(chan->rawwriteformat, format);
}

extern "C" const char *ast_channel_name(const struct ast_channel *chan)
{
	return chan->name.c_str();
}

extern "C" const char *ast_channel_context(const struct ast_channel *chan)
{
	return chan->context.c_str();
}

extern "C" const char *ast_channel_exten(const struct ast_channel *chan)
{
	return chan->exten.c_str();
}

extern "C" const char *ast_channel_language(const struct ast_channel *chan)
{
	return chan->language.c_str();
}

extern "C" void ast_channel_context_set(struct ast_channel *chan, const char *value)
{
	// NULL is stored as the empty string, so the getter's c_str() always has a string to return.
	chan->context = value ? value : "";
}

extern "C" void ast_channel_exten_set(struct ast_channel *chan, const char *value)
{
	chan->exten = value ? value : "";
}

extern "C" void ast_channel_language_set(struct ast_channel *chan, const char *value)
{
	chan->language = value ? value : "";
}

extern "C" struct ast_party_caller *ast_channel_caller(struct ast_channel *chan)
{
	return &chan->caller;
}

extern "C" enum ast_channel_state ast_channel_state(const struct ast_channel *chan)
{
	return chan->state;
}

extern "C" int ast_setstate(struct ast_channel *chan, enum ast_channel_state state)
{
	/* The host changes the state without locking: its callers hold the
	 * channel. */
	if (!standin_impl::channel_held_by_me(chan)) {
		// The state is still changed after the missing lock has been logged.
		host_log(__LOG_ERROR, "ast_setstate on %s without the channel lock\n", chan->name.c_str());
	}
	chan->state = state;
	return 0;
}

extern "C" int ast_channel_hangupcause(const struct ast_channel *chan)
{
	return chan->hangupcause;
}

extern "C" void ast_channel_hangupcause_set(struct ast_channel *chan, int value)
{
	chan->hangupcause = value;
}
