/* Call origination and the dial plan's extensions.
 *
 * As in the host: the technology's requester runs on the thread that asks
 * for the origination; calling the new channel, waiting for it to answer
 * and running the dial plan happen on a dialing thread of their own.  An
 * asynchronous origination returns 0 as soon as the channel exists; a
 * synchronous one waits for the answer (or runs everything on the calling
 * thread with AST_OUTGOING_WAIT_COMPLETE) and only then writes *reason.
 * What answers the extension is the dial plan a test installs. */
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/causes.h"
#include "asterisk/channel.h"
#include "asterisk/frame.h"
#include "asterisk/pbx.h"
}
#include "channel_object.h"
#include "format_object.h"
#include "host_log.h"
#include "standin/host.h"

using standin_impl::host_log;

namespace {

struct PbxState {
	std::mutex lock;
	standin::DialPlan plan;
	std::vector<standin::Origination> record;
	std::vector<std::thread> runs;
	/* Originations between their record and their hand-over to a run:
	 * originations_wait() must not return while one is on its way. */
	int dialing = 0;
	std::condition_variable settled;
	std::set<std::pair<std::string, std::string>> extensions; /* context, exten */
};

PbxState &state()
{
	static PbxState *s = new PbxState;
	return *s;
}

/* How far a dialing thread got; the synchronous caller waits on it. */
struct Dialing {
	std::mutex m;
	std::condition_variable cv;
	bool dialed = false;
	bool answered = false;
	int cause = 0;
};

/* The host's old originate reasons, from the dial outcome. */
int dial_reason(bool answered, int cause)
{
	if (answered) {
		return AST_CONTROL_ANSWER;
	}
	switch (cause) {
	case AST_CAUSE_USER_BUSY:
		return AST_CONTROL_BUSY;
	case AST_CAUSE_CALL_REJECTED:
	case 27: /* destination out of order */
	case 38: /* network out of order */
	case 41: /* temporary failure */
	case 42: /* switch congestion */
	case AST_CAUSE_CONGESTION:
		return AST_CONTROL_CONGESTION;
	case 26: /* answered elsewhere */
	case AST_CAUSE_NO_ANSWER:
		return AST_CONTROL_RINGING;
	default:
		return 0;
	}
}

/* Answered: the channel is up, or its driver queued an answer (left in
 * the queue for whoever reads the channel). */
bool is_answered(struct ast_channel *chan)
{
	standin_impl::object_lock(chan);
	bool up = chan->state == AST_STATE_UP;
	for (const struct ast_frame *f : chan->queue) {
		up = up || (f->frametype == AST_FRAME_CONTROL && f->subclass.integer == AST_CONTROL_ANSWER);
	}
	standin_impl::object_unlock(chan);
	return up;
}

bool hung_up(struct ast_channel *chan)
{
	standin_impl::object_lock(chan);
	bool gone = chan->hangup_queued;
	standin_impl::object_unlock(chan);
	return gone;
}

/* Waits up to timeout_ms for the answer; false on time-out or hang-up. */
bool wait_answer(struct ast_channel *chan, int timeout_ms)
{
	const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
	for (;;) {
		if (is_answered(chan)) {
			return true;
		}
		if (hung_up(chan) || std::chrono::steady_clock::now() >= end) {
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
}

/* The dialing thread's work: call, wait for the answer, run the dial plan.
 * Whatever the dial plan leaves in chan is hung up at the end. */
void dial_and_run(standin::DialPlan plan, standin::Channel chan, standin::Origination o,
	std::shared_ptr<Dialing> d)
{
	struct ast_channel *c = chan.get();
	const struct ast_channel_tech *tech = standin_impl::live_tech(c, "call");
	int res = -1;
	if (tech && tech->call) {
		standin_impl::CallbackLock lock(c, "call");
		res = tech->call(c, o.addr.c_str(), o.timeout);
	}
	bool answered = false;
	if (res) {
		host_log(__LOG_NOTICE, "Unable to call channel %s\n", ast_channel_name(c));
	} else {
		answered = wait_answer(c, o.timeout);
		if (!answered) {
			host_log(__LOG_NOTICE, "Channel %s was not answered within %d ms\n", ast_channel_name(c), o.timeout);
		}
	}
	{
		std::lock_guard<std::mutex> g(d->m);
		d->dialed = true;
		d->answered = answered;
		d->cause = answered ? 0 : (ast_channel_hangupcause(c) ? ast_channel_hangupcause(c) : AST_CAUSE_NO_ANSWER);
	}
	d->cv.notify_all();
	if (!answered) {
		return;
	}
	if (!plan) {
		host_log(__LOG_NOTICE, "No dial plan for %s@%s; hanging up %s\n", o.exten.c_str(), o.context.c_str(),
			ast_channel_name(c));
		return;
	}
	plan(chan, o);
}

}  // namespace

extern "C" int ast_exists_extension(struct ast_channel *c, const char *context, const char *exten, int priority,
	const char *callerid)
{
	if (!context || !exten || priority < 1) {
		return 0;
	}
	std::lock_guard<std::mutex> g(state().lock);
	return state().extensions.count({context, exten}) ? 1 : 0;
}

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
		state().record.push_back(o);
		plan = state().plan;
		state().dialing++;
	}
	struct Settle {
		~Settle()
		{
			std::lock_guard<std::mutex> g(state().lock);
			state().dialing--;
			state().settled.notify_all();
		}
	} settle;
	int my_reason;
	if (!reason) {
		reason = &my_reason;
	}
	*reason = 0;
	if (locked_channel) {
		*locked_channel = NULL;
	}

	/* The request, on the caller's thread. */
	const struct ast_channel_tech *tech = ast_get_channel_tech(o.type.c_str());
	int cause = 0;
	/* Without formats the dialer asks for every audio format. */
	struct ast_format_cap *all_audio = cap ? nullptr : standin_impl::all_audio_formats();
	standin::Channel chan(standin_impl::core_request(tech, o.type.c_str(), cap ? cap : all_audio, assignedids, NULL,
		o.addr.c_str(), &cause));
	ao2_cleanup(all_audio);
	if (!chan) {
		if (synchronous) {
			*reason = dial_reason(false, cause);
		}
		host_log(__LOG_WARNING, "Unable to request channel %s/%s\n", o.type.c_str(), o.addr.c_str());
		return -1;
	}
	standin_impl::object_lock(chan.get());
	standin_impl::channel_set_caller(chan.get(), o.cid_num.c_str(), o.cid_name.c_str());
	standin_impl::object_unlock(chan.get());
	struct ast_channel *dialed = chan.get();
	if (locked_channel) {
		ao2_ref(dialed, +1);
		if (!synchronous) {
			/* Holds the dialing thread off until the caller unlocks. */
			standin_impl::object_lock(dialed);
		}
	}

	auto d = std::make_shared<Dialing>();
	if (synchronous == AST_OUTGOING_WAIT_COMPLETE) {
		dial_and_run(plan, std::move(chan), o, d);
	} else {
		std::lock_guard<std::mutex> g(state().lock);
		state().runs.emplace_back(dial_and_run, plan, std::move(chan), o, d);
	}
	if (synchronous) {
		std::unique_lock<std::mutex> lk(d->m);
		d->cv.wait(lk, [&] { return d->dialed; });
		*reason = dial_reason(d->answered, d->cause);
		if (!d->answered) {
			if (locked_channel) {
				ao2_ref(dialed, -1);
			}
			return -1;
		}
		if (locked_channel) {
			standin_impl::object_lock(dialed);
		}
	}
	if (locked_channel) {
		*locked_channel = dialed;
	}
	return 0;
}

namespace standin {

void set_dial_plan(DialPlan plan)
{
	std::lock_guard<std::mutex> g(state().lock);
	state().plan = std::move(plan);
}

void add_extension(const std::string &context, const std::string &exten)
{
	std::lock_guard<std::mutex> g(state().lock);
	state().extensions.insert({context, exten});
}

std::vector<Origination> originations()
{
	std::lock_guard<std::mutex> g(state().lock);
	return state().record;
}

void originations_wait()
{
	for (;;) {
		std::vector<std::thread> runs;
		{
			std::unique_lock<std::mutex> g(state().lock);
			state().settled.wait(g, [] { return state().dialing == 0; });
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

void originations_forget()
{
	std::lock_guard<std::mutex> g(state().lock);
	state().record.clear();
	state().plan = nullptr;
	state().extensions.clear();
}

}  // namespace standin
