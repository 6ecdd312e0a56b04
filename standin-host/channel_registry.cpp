/* Every live channel, findable by name from the moment it is allocated,
 * as in the host's channel storage; and the check that a driver's
 * requester makes a channel whole before other threads can take it. */
#include <pthread.h>
#include <strings.h>

#include <set>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/channel.h"
}
#include "channel_object.h"
#include "host_log.h"

using standin_impl::host_log;

namespace {

pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
std::set<struct ast_channel *> *registry = new std::set<struct ast_channel *>;

/* Set while a technology's requester runs on this thread. */
thread_local bool in_requester = false;

/* A reference on an object whose last one may be going right now. */
bool try_ref(standin_impl::AoObject *o)
{
	int n = o->refs.load();
	while (n > 0) {
		if (o->refs.compare_exchange_weak(n, n + 1)) {
			return true;
		}
	}
	return false;
}

/* Runs as the requester's thread lets go of a new channel: from here on
 * any thread may lock it and use it, so its driver must have finished. */
void check_whole_on_release(standin_impl::AoObject *o)
{
	auto *chan = static_cast<struct ast_channel *>(o);
	chan->on_release = nullptr;
	const char *missing = !chan->tech ? "its technology" : !chan->tech_pvt ? "its private data" : nullptr;
	if (missing) {
		host_log(__LOG_ERROR, "%s unlocked by its requester before it set %s; other threads see it from then on\n",
			chan->name.c_str(), missing);
	}
}

}  // namespace

namespace standin_impl {

void channel_publish(struct ast_channel *chan)
{
	if (in_requester) {
		chan->on_release = check_whole_on_release;
	}
	pthread_mutex_lock(&registry_lock);
	registry->insert(chan);
	pthread_mutex_unlock(&registry_lock);
}

void channel_unpublish(struct ast_channel *chan)
{
	pthread_mutex_lock(&registry_lock);
	registry->erase(chan);
	pthread_mutex_unlock(&registry_lock);
}

RequesterScope::RequesterScope() : outer_(in_requester)
{
	in_requester = true;
}

RequesterScope::~RequesterScope()
{
	in_requester = outer_;
}

}  // namespace standin_impl

extern "C" struct ast_channel *ast_channel_get_by_name(const char *search)
{
	if (ast_strlen_zero(search)) {
		return NULL;
	}
	struct ast_channel *found = NULL;
	pthread_mutex_lock(&registry_lock);
	for (struct ast_channel *chan : *registry) {
		if ((!strcasecmp(chan->name.c_str(), search) || chan->uniqueid == search) && try_ref(chan)) {
			found = chan;
			break;
		}
	}
	pthread_mutex_unlock(&registry_lock);
	return found;
}
