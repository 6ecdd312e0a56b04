/*
 * A request that fails half-way leaves nothing behind: for every resource
 * the driver takes while it builds a channel, the test makes that one
 * fail (the calls are wrapped at link time, -Wl,--wrap) and checks the
 * result, the cause, the log, the channel, trunk and node tables, the
 * host's channels and the process's descriptors against before; and that
 * the next request, without the fault, works.
 */
#include "call_fixture.h"

#include <dirent.h>
#include <errno.h>
#include <opus.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>

#include <atomic>

#include "asterisk/smoother.h"
#include "asterisk/timing.h"
#include "support/case_name.h"

using namespace call_test;

namespace {

enum class fault { none, pipe, encoder, decoder, smoother, timer, channel, worker };

std::atomic<fault> armed{fault::none};

/* True once for the armed fault f: the wrapped call then fails. */
bool fire(fault f)
{
	fault want = f;
	return armed.compare_exchange_strong(want, fault::none);
}

}  // namespace

extern "C" {

int __real_pipe(int fds[2]);
int __wrap_pipe(int fds[2])
{
	if (fire(fault::pipe)) {
		errno = EMFILE;
		return -1;
	}
	return __real_pipe(fds);
}

OpusEncoder *__real_opus_encoder_create(opus_int32 fs, int channels, int application, int *error);
OpusEncoder *__wrap_opus_encoder_create(opus_int32 fs, int channels, int application, int *error)
{
	if (fire(fault::encoder)) {
		*error = OPUS_ALLOC_FAIL;
		return NULL;
	}
	return __real_opus_encoder_create(fs, channels, application, error);
}

OpusDecoder *__real_opus_decoder_create(opus_int32 fs, int channels, int *error);
OpusDecoder *__wrap_opus_decoder_create(opus_int32 fs, int channels, int *error)
{
	if (fire(fault::decoder)) {
		*error = OPUS_ALLOC_FAIL;
		return NULL;
	}
	return __real_opus_decoder_create(fs, channels, error);
}

struct ast_smoother *__real_ast_smoother_new(int bytes);
struct ast_smoother *__wrap_ast_smoother_new(int bytes)
{
	return fire(fault::smoother) ? NULL : __real_ast_smoother_new(bytes);
}

struct ast_timer *__real_ast_timer_open(void);
struct ast_timer *__wrap_ast_timer_open(void)
{
	return fire(fault::timer) ? NULL : __real_ast_timer_open();
}

struct ast_channel *__real___ast_channel_alloc(int needqueue, int state, const char *cid_num,
	const char *cid_name, const char *acctcode, const char *exten, const char *context,
	const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor, enum ama_flags amaflag,
	struct ast_endpoint *endpoint, const char *file, int line, const char *function, const char *name_fmt, ...);
struct ast_channel *__wrap___ast_channel_alloc(int needqueue, int state, const char *cid_num,
	const char *cid_name, const char *acctcode, const char *exten, const char *context,
	const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor, enum ama_flags amaflag,
	struct ast_endpoint *endpoint, const char *file, int line, const char *function, const char *name_fmt, ...)
{
	if (fire(fault::channel)) {
		return NULL;
	}
	/* The name is formatted here: a variadic call cannot be passed on. */
	char name[256];
	va_list ap;
	va_start(ap, name_fmt);
	vsnprintf(name, sizeof(name), name_fmt, ap);
	va_end(ap);
	return __real___ast_channel_alloc(needqueue, state, cid_num, cid_name, acctcode, exten, context,
		assignedids, requestor, amaflag, endpoint, file, line, function, "%s", name);
}

int __real_ast_pthread_create_stack(pthread_t *thread, pthread_attr_t *attr, void *(*start_routine)(void *),
	void *data, size_t stacksize, const char *file, const char *caller, int line, const char *start_fn);
int __wrap_ast_pthread_create_stack(pthread_t *thread, pthread_attr_t *attr, void *(*start_routine)(void *),
	void *data, size_t stacksize, const char *file, const char *caller, int line, const char *start_fn)
{
	if (fire(fault::worker)) {
		return EAGAIN;
	}
	return __real_ast_pthread_create_stack(thread, attr, start_routine, data, stacksize, file, caller, line,
		start_fn);
}

}  // extern "C"

namespace {

::testing::Environment *const driver = ::testing::AddGlobalTestEnvironment(new DriverEnvironment);

/* Everything a failed request must leave as it found it: which record
 * sits in which slot of the channel table, which trunk in which slot of
 * the trunk table, and each trunk's node slots, counts and filter. */
struct Tables {
	std::vector<const void *> channels, trunks, nodes;
	std::vector<int> counts;
	std::vector<std::string> filters;

	bool operator==(const Tables &o) const
	{
		return channels == o.channels && trunks == o.trunks && nodes == o.nodes && counts == o.counts &&
		       filters == o.filters;
	}
};

std::ostream &operator<<(std::ostream &os, const Tables &t)
{
	size_t used = 0;
	for (const void *c : t.channels) {
		used += c != nullptr;
	}
	return os << used << " channels, " << t.counts.size() / 2 << " trunks";
}

Tables tables()
{
	Tables s;
	{
		svx_mutex_guard g(&svx_channels_lock);
		s.channels.assign(svx_channels, svx_channels + SVX_MAX_CHANNELS);
	}
	svx_mutex_guard g(&svx_trunks_lock);
	for (svx_trunk *t : svx_trunks) {
		s.trunks.push_back(t);
		if (t) {
			svx_mutex_guard n(&t->nodes_lock);
			s.nodes.insert(s.nodes.end(), t->nodes, t->nodes + SVX_TRUNK_NODES);
			s.counts.push_back(t->node_count);
			s.counts.push_back(t->refs);
			svx_mutex_guard f(&t->filter_lock);
			s.filters.push_back(t->filter);
		}
	}
	return s;
}

/* The process's open descriptors. */
int open_fds()
{
	int n = 0;
	DIR *d = opendir("/proc/self/fd");
	while (d && readdir(d)) {
		n++;
	}
	if (d) {
		closedir(d);
	}
	return n;
}

struct FaultCase {
	const char *what;
	fault point;
	std::string dial;   /* club rides the fixture's trunk, far makes a new one */
	std::string log;
};

std::ostream &operator<<(std::ostream &os, const FaultCase &c)
{
	return os << c.what;
}

class AllocFault : public CallTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AllocFault, FailsWithoutCauseAndLeavesEveryTableAsItWas)
{
	const FaultCase &c = GetParam();
	dial("club2"); /* a channel and a node already there */
	trunk_reap(1);
	standin::log_clear();
	const Tables before = tables();
	const int live = standin::live_channels();
	const int fds = open_fds();

	armed = c.point;
	int cause = 0;
	standin::Channel ch = standin::request("VESK/" + c.dial, "", {}, &cause);
	EXPECT_EQ(armed.load(), fault::none) << "the request reached the fault";
	armed = fault::none;
	EXPECT_FALSE(ch);
	EXPECT_EQ(cause, 0);
	EXPECT_TRUE(standin::log_contains(c.log)) << c.log;
	EXPECT_EQ(tables(), before);
	EXPECT_EQ(standin::live_channels(), live);
	trunk_reap(1); /* a trunk made for the request: its worker is gone */
	EXPECT_EQ(open_fds(), fds) << "no descriptor left open";

	standin::Channel again = standin::request("VESK/" + c.dial, "", {}, &cause);
	EXPECT_TRUE(again) << "the next request works";
}

INSTANTIATE_TEST_SUITE_P(EveryResource, AllocFault,
	::testing::Values(
		FaultCase{"PipeOnTheSharedTrunk", fault::pipe, "club", "VESK/club: pipe() failed\n"},
		FaultCase{"PipeForANewTrunk", fault::pipe, "far/91", "VESK/far/91: pipe() failed\n"},
		FaultCase{"Encoder", fault::encoder, "club/2620", "VESK/club/2620: codec init failed\n"},
		FaultCase{"Decoder", fault::decoder, "far", "VESK/far: codec init failed\n"},
		FaultCase{"SmootherOnTheSharedTrunk", fault::smoother, "club", "VESK/club: cannot create a smoother\n"},
		FaultCase{"SmootherForANewTrunk", fault::smoother, "far", "VESK/far: cannot create a smoother\n"},
		FaultCase{"TimerOnTheSharedTrunk", fault::timer, "club", "VESK/club: cannot open a timer\n"},
		FaultCase{"TimerForANewTrunk", fault::timer, "far", "VESK/far: cannot open a timer\n"},
		FaultCase{"HostChannelOnTheSharedTrunk", fault::channel, "club",
			"VESK/club: unable to allocate channel\n"},
		FaultCase{"HostChannelForANewTrunk", fault::channel, "far", "VESK/far: unable to allocate channel\n"},
		FaultCase{"WorkerOfANewTrunk", fault::worker, "far/91", "VESK/far/91: cannot start worker thread\n"}),
	case_name());

}  // namespace
