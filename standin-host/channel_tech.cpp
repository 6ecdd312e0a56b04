/* The registry of channel technologies. */
#include <pthread.h>
#include <strings.h>

#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/channel.h"
}
#include "channel_object.h"
#include "host_log.h"

using standin_impl::host_log;

namespace {

// Every read and change of techs happens under this lock, so technologies can be registered,
// unregistered and looked up from any thread.
pthread_mutex_t techs_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<const struct ast_channel_tech *> *techs = new std::vector<const struct ast_channel_tech *>;

// First technology whose type matches, ignoring case; the caller must hold techs_lock.
const struct ast_channel_tech *find_locked(const char *type)
{
	for (const struct ast_channel_tech *t : *techs) {
		if (!strcasecmp(t->type, type)) {
			return t;
		}
	}
	return nullptr;
}

}  // namespace

// Refuses a null technology, an empty type, or a type equal to a registered one ignoring case, so
// "sip" is refused after "SIP". The struct is kept by pointer, not copied, and must stay valid
// until unregistered.
extern "C" int ast_channel_register(const struct ast_channel_tech *tech)
{
	if (!tech || ast_strlen_zero(tech->type)) {
		host_log(__LOG_WARNING, "Cannot register a channel technology without a type\n");
		return -1;
	}
	pthread_mutex_lock(&techs_lock);
	if (find_locked(tech->type)) {
		pthread_mutex_unlock(&techs_lock);
		host_log(__LOG_WARNING, "Already have a handler for type '%s'\n", tech->type);
		return -1;
	}
	techs->push_back(tech);
	pthread_mutex_unlock(&techs_lock);
	return 0;
}

// Matches by pointer, not by type, and ignores a technology that was never registered. Channels
// still using it are caught later by live_tech.
extern "C" void ast_channel_unregister(const struct ast_channel_tech *tech)
{
	pthread_mutex_lock(&techs_lock);
	for (auto it = techs->begin(); it != techs->end(); ++it) {
		if (*it == tech) {
			techs->erase(it);
			break;
		}
	}
	pthread_mutex_unlock(&techs_lock);
}

extern "C" const struct ast_channel_tech *ast_get_channel_tech(const char *name)
{
	if (ast_strlen_zero(name)) {
		return NULL;
	}
	pthread_mutex_lock(&techs_lock);
	const struct ast_channel_tech *t = find_locked(name);
	pthread_mutex_unlock(&techs_lock);
	return t;
}

namespace standin_impl {

// Compares the channel's technology by pointer with every registered one. A stale one is logged
// once and cleared from the channel, so later calls return nullptr without logging. The message
// names tech_type because the unregistered struct cannot be read.
const struct ast_channel_tech *live_tech(struct ast_channel *chan, const char *what)
{
	const struct ast_channel_tech *tech = chan ? chan->tech : nullptr;
	if (!tech) {
		return nullptr;
	}
	pthread_mutex_lock(&techs_lock);
	bool registered = false;
	for (const struct ast_channel_tech *t : *techs) {
		registered = registered || t == tech;
	}
	pthread_mutex_unlock(&techs_lock);
	if (!registered) {
		host_log(__LOG_ERROR, "%s on %s: technology %s is no longer registered; its module's code may be gone\n",
			what, chan->name.c_str(), chan->tech_type.c_str());
		chan->tech = nullptr;
		return nullptr;
	}
	return tech;
}

}  // namespace standin_impl
