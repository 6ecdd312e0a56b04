/* Timers on timerfd, as the host's preferred timing module provides them:
 * the descriptor turns readable at the set rate until the ticks are
 * acknowledged.  Ticks follow the real monotonic clock, not the movable
 * host clock: what a driver does on a tick must read the host clock. */
#include <errno.h>
#include <stdint.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "standin/host.h"

extern "C" {
#include "asterisk.h"
#include "asterisk/timing.h"
}

struct ast_timer {
	int fd = -1;
	bool continuous = false;
	unsigned rate = 0;
};

namespace {

int arm(const struct ast_timer *t, long interval_ns)
{
	struct itimerspec its = {};
	its.it_interval.tv_nsec = interval_ns % 1000000000L;
	its.it_interval.tv_sec = interval_ns / 1000000000L;
	its.it_value = its.it_interval;
	return timerfd_settime(t->fd, 0, &its, NULL);
}

/* Every arming a driver asked for: each one is a system call. */
std::atomic<unsigned long> rate_sets{0};

}  // namespace

unsigned long standin::timer_rate_sets()
{
	return rate_sets.load();
}

unsigned standin::timer_rate(const struct ast_timer *t)
{
	return t ? t->rate : 0;
}

extern "C" struct ast_timer *ast_timer_open(void)
{
	auto *t = new (std::nothrow) ast_timer;
	if (!t) {
		return NULL;
	}
	t->fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
	if (t->fd < 0) {
		delete t;
		return NULL;
	}
	return t;
}

extern "C" void ast_timer_close(struct ast_timer *handle)
{
	if (handle) {
		close(handle->fd);
		delete handle;
	}
}

extern "C" int ast_timer_fd(const struct ast_timer *handle)
{
	return handle->fd;
}

extern "C" int ast_timer_set_rate(const struct ast_timer *handle, unsigned int rate)
{
	if (rate > 1000) {
		return -1;
	}
	const_cast<struct ast_timer *>(handle)->rate = rate;
	rate_sets++;
	if (handle->continuous) {
		return 0;
	}
	return arm(handle, rate ? 1000000000L / rate : 0);
}

extern "C" int ast_timer_ack(const struct ast_timer *handle, unsigned int quantity)
{
	if (handle->continuous) {
		return 0;
	}
	uint64_t due = 0;
	ssize_t n = read(handle->fd, &due, sizeof(due));
	if (n != (ssize_t) sizeof(due) || due < quantity) {
		errno = EAGAIN;
		return -1;
	}
	return 0;
}

extern "C" int ast_timer_enable_continuous(const struct ast_timer *handle)
{
	const_cast<struct ast_timer *>(handle)->continuous = true;
	return arm(handle, 1);
}

extern "C" int ast_timer_disable_continuous(const struct ast_timer *handle)
{
	const_cast<struct ast_timer *>(handle)->continuous = false;
	return ast_timer_set_rate(handle, handle->rate);
}

extern "C" enum ast_timer_event ast_timer_get_event(const struct ast_timer *handle)
{
	return handle->continuous ? AST_TIMING_EVENT_CONTINUOUS : AST_TIMING_EVENT_EXPIRED;
}

extern "C" unsigned int ast_timer_get_max_rate(const struct ast_timer *handle)
{
	return 1000;
}

extern "C" const char *ast_timer_get_name(const struct ast_timer *handle)
{
	return "timerfd";
}
