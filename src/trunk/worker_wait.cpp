/* The worker's waits: every one also watches the trunk's wake-up, so a
 * stop or a control change is seen at once, and its flush timer, so audio
 * frames waiting to go out together leave when due; none is longer than a
 * short slice, so durations follow the monotonic clock. */
#include "host_api.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "mutex_guard.h"
#include "trunk/mono_clock.h"
#include "trunk/worker_link.h"

int worker_wanted(const svx_trunk *t)
{
	return t->running && !t->held_down;
}

int worker_wait(svx_trunk *t, int fd, short events, int timeout_ms)
{
	struct pollfd pfd[3] = {{t->wake_fd, POLLIN, 0}, {t->flush_timer_fd, POLLIN, 0}, {fd, events, 0}};
	const int r = poll(pfd, fd >= 0 ? 3 : 2, timeout_ms);
	if (r < 0) {
		return errno == EINTR ? 0 : -1;
	}
	/* Both read empty, or they stay readable and the next poll spins. */
	for (int i = 0; i < 2; i++) {
		if (pfd[i].revents & POLLIN) {
			uint64_t count;
			ssize_t n = read(pfd[i].fd, &count, sizeof(count));
			(void) n;
		}
	}
	return fd >= 0 ? pfd[2].revents : 0;
}

int worker_pause(svx_trunk *t, int64_t ms)
{
	const int64_t until = svx_mono_ms() + ms;
	while (worker_wanted(t)) {
		const int64_t left = until - svx_mono_ms();
		if (left <= 0 || t->dial_now) {
			return 1;
		}
		worker_wait(t, -1, 0, left < SVX_WAIT_SLICE_MS ? (int) left : SVX_WAIT_SLICE_MS);
	}
	return 0;
}

void worker_close_sock(svx_trunk *t)
{
	svx_mutex_guard g(&t->tcp_lock);
	if (t->sock != -1) {
		close(t->sock);
		t->sock = -1;
	}
}
