/* Two-party bridges as a channel driver can look into them: the bridge a
 * channel is in (asked with the channel locked) and its peer there (asked
 * with the bridge locked), each handed out referenced, as the host does. */
#include <memory>
#include <string>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/bridge.h"
#include "asterisk/channel.h"
}
#include "channel_object.h"
#include "host_log.h"
#include "standin/host.h"

/* The technology record's name, which its getter function hides. */
using tech_record = struct ast_channel_tech;

struct ast_bridge : standin_impl::AoObject {
	struct ast_channel *chan = nullptr; /* the test's channel; not referenced */
	struct ast_channel *peer = nullptr; /* referenced */
	std::string peer_type;
	std::unique_ptr<tech_record> peer_tech; /* its type only */
};

namespace {

void destroy_bridge(standin_impl::AoObject *o)
{
	auto *b = static_cast<struct ast_bridge *>(o);
	ao2_cleanup(b->peer);
	delete b;
}

const char *describe_bridge(const standin_impl::AoObject *)
{
	return "two-party bridge";
}

}  // namespace

namespace standin_impl {

void bridge_leave(struct ast_channel *chan)
{
	struct ast_bridge *b = chan->bridge;
	if (!b) {
		return;
	}
	object_lock(b);
	b->chan = nullptr;
	chan->bridge = nullptr;
	object_unlock(b);
	ao2_ref(b, -1);
}

}  // namespace standin_impl

namespace standin {

void join_two_party_bridge(Channel &chan, const std::string &peer_type)
{
	struct ast_channel *c = chan.get();
	standin_impl::bridge_leave(c);
	auto *b = new ast_bridge;
	b->destroy = destroy_bridge;
	b->describe = describe_bridge;
	b->peer_type = peer_type;
	b->peer_tech.reset(new tech_record{b->peer_type.c_str(), "a bridged party"});
	b->peer = ast_channel_alloc(0, AST_STATE_UP, "", "", "", "s", "default", NULL, NULL, AST_AMA_NONE, "%s/peer",
		peer_type.c_str());
	if (b->peer) {
		ast_channel_tech_set(b->peer, b->peer_tech.get());
		ast_channel_unlock(b->peer); /* allocated locked */
	}
	b->chan = c;
	c->bridge = b; /* the channel's reference */
}

void leave_bridge(Channel &chan)
{
	standin_impl::bridge_leave(chan.get());
}

}  // namespace standin

extern "C" struct ast_bridge *ast_channel_get_bridge(const struct ast_channel *chan)
{
	if (!standin_impl::channel_held_by_me(chan)) {
		standin_impl::host_log(__LOG_ERROR, "ast_channel_get_bridge on %s without the channel lock\n", chan->name.c_str());
	}
	return ao2_bump(chan->bridge);
}

extern "C" struct ast_channel *ast_bridge_peer_nolock(struct ast_bridge *bridge, struct ast_channel *chan)
{
	if (!standin_impl::object_held_by_me(bridge)) {
		standin_impl::host_log(__LOG_ERROR, "ast_bridge_peer_nolock without the bridge lock\n");
	}
	if (!bridge->chan || bridge->chan != chan || !bridge->peer) {
		return NULL;
	}
	return ao2_bump(bridge->peer);
}
