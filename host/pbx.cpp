/* Call origination.  The channel is requested through the technology's
 * requester and called on the caller's thread; what answers the extension
 * is the dial plan a test installs.  An asynchronous origination runs the
 * dial plan on a thread of its own and returns at once. */
#include <pthread.h>

#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/channel.h"
#include "asterisk/pbx.h"
}
#include "channel_object.h"
#include "host_log.h"
#include "standin/host.h"

using standin_impl::host_log;

namespace {

// One mutex guards the dial plan, the record of originations and the pending asynchronous runs.
struct PbxState {
	std::mutex lock;
	standin::DialPlan plan;
	std::vector<standin::Origination> record;
	std::vector<std::thread> runs;
};

PbxState &state()
{
	// Allocated once and never deleted, so threads still running while the process exits never
	// find the state destroyed.
	static PbxState *s = new PbxState;
	return *s;
}

int run_dial_plan(const standin::DialPlan &plan, standin::Channel chan, const standin::Origination &o)
{
	// Without a plan the channel is logged and released when chan, held by value, goes out of
	// scope, and the result is -1.
	if (!plan) {
		host_log(__LOG_NOTICE, "No dial plan for %s@%s; hanging up %s\n", o.exten.c_str(), o.context.c_str(),
			ast_channel_name(chan.get()));
		return -1;
	}
	return plan(chan, o);
	/* Whatever the dial plan left in chan is hung up here. */
}

}  // namespace

extern "C" int ast_pbx_outgoing_exten(const char *type, struct ast_format_cap *cap, const char *addr, int timeout,
	const char *context, const char *exten, int priority, int *reason, int synchronous, const char *cid_num,
	const char *cid_name, struct ast_variable *vars, const char *account, struct ast_channel **locked_channel,
	int early_media, const struct ast_assigned_ids *assignedids)
{
	standin::Origination o;
	o.type = type ? type : "";
	o.addr = addr ? addr : "";
	o.context = context ? context : "";
	o.exten = exten ? exten : "";
	o.cid_num = cid_num ? cid_num : "";
	o.cid_name = cid_name ? cid_name : "";
	o.priority = priority;
	o.timeout = timeout;
	o.synchronous = synchronous != 0;
	standin::DialPlan plan;
	{
		std::lock_guard<std::mutex> g(state().lock);
		// Recording comes before any check, so failed originations also show in originations().
		state().record.push_back(o);
		// The plan is copied under the lock, so a set_dial_plan during this call does not change
		// which plan runs.
		plan = state().plan;
	}
	// Reset first, so early failures leave reason 0 and locked_channel NULL.
	if (reason) {
		*reason = 0;
	}
	if (locked_channel) {
		*locked_channel = NULL;
	}

	const struct ast_channel_tech *tech = ast_get_channel_tech(o.type.c_str());
	if (!tech || !tech->requester) {
		host_log(__LOG_WARNING, "Unable to request channel %s/%s\n", o.type.c_str(), o.addr.c_str());
		return -1;
	}
	int cause = 0;
	// cause reaches reason only when the request fails.
	standin::Channel chan(tech->requester(o.type.c_str(), cap, assignedids, NULL, o.addr.c_str(), &cause));
	if (!chan) {
		if (reason) {
			*reason = cause;
		}
		host_log(__LOG_WARNING, "Unable to request channel %s/%s\n", o.type.c_str(), o.addr.c_str());
		return -1;
	}
	ao2_lock(chan.get());
	standin_impl::channel_set_caller(chan.get(), o.cid_num.c_str(), o.cid_name.c_str());
	int res = tech->call ? tech->call(chan.get(), o.addr.c_str(), timeout) : -1;
	ao2_unlock(chan.get());
	if (res) {
		host_log(__LOG_NOTICE, "Unable to call channel %s\n", ast_channel_name(chan.get()));
		return -1;
	}
	// The caller gets its own reference and the channel still locked, and must unlock and release
	// it.
	if (locked_channel) {
		ao2_ref(chan.get(), +1);
		ao2_lock(chan.get());
		*locked_channel = chan.get();
	}

	if (synchronous) {
		// A non-zero result from the dial plan becomes -1.
		return run_dial_plan(plan, std::move(chan), o) ? -1 : 0;
	}
	// The thread is added while the lock is held, so originations_wait cannot miss it.
	std::lock_guard<std::mutex> g(state().lock);
	state().runs.emplace_back([plan, o](standin::Channel c) { run_dial_plan(plan, std::move(c), o); },
		std::move(chan));
	return 0;
}

namespace standin {

void set_dial_plan(DialPlan plan)
{
	std::lock_guard<std::mutex> g(state().lock);
	state().plan = std::move(plan);
}

std::vector<Origination> originations()
{
	std::lock_guard<std::mutex> g(state().lock);
	return state().record;
}

// Loops because dial plans may start further originations while it joins. A run on the calling
// thread is detached, since a thread cannot join itself.
void originations_wait()
{
	for (;;) {
		std::vector<std::thread> runs;
		{
			std::lock_guard<std::mutex> g(state().lock);
			runs.swap(state().runs);
		}
		if (runs.empty()) {
			return;
		}
		for (std::thread &t : runs) {
			if (t.get_id() == std::this_thread::get_id()) {
				t.detach();
			} else {
				t.join();
			}
		}
	}
}

// The plan and record are cleared, but runs already started are left alone.
void originations_forget()
{
	std::lock_guard<std::mutex> g(state().lock);
	state().record.clear();
	state().plan = nullptr;
}

}  // namespace standin
