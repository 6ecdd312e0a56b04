/* The host clock: the time of day, which tests may freeze and move
 * forward so that time-outs pass without sleeping. */
#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/time.h"
}
#include "standin/host.h"

namespace {

/* Plain data with a static initialiser: usable from any thread at any time,
 * including while the process exits. */
pthread_mutex_t clock_lock = PTHREAD_MUTEX_INITIALIZER;
bool frozen = false;
int64_t frozen_us = 0;  /* the reading while frozen, before the offset */
int64_t offset_us = 0;  /* added to every reading */

int64_t to_us(const struct timeval &tv)
{
	return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

struct timeval from_us(int64_t us)
{
	struct timeval tv;
	int64_t sec = us / 1000000;
	int64_t rem = us % 1000000;
	if (rem < 0) {
		rem += 1000000;
		--sec;
	}
	tv.tv_sec = static_cast<time_t>(sec);
	tv.tv_usec = static_cast<suseconds_t>(rem);
	return tv;
}

int64_t real_us()
{
	struct timeval tv;
	gettimeofday(&tv, NULL);
	return to_us(tv);
}

int64_t now_us_locked()
{
	return (frozen ? frozen_us : real_us()) + offset_us;
}

}  // namespace

extern "C" struct timeval ast_tvnow(void)
{
	pthread_mutex_lock(&clock_lock);
	int64_t us = now_us_locked();
	pthread_mutex_unlock(&clock_lock);
	return from_us(us);
}

extern "C" struct timeval ast_tvadd(struct timeval a, struct timeval b)
{
	return from_us(to_us(a) + to_us(b));
}

extern "C" struct timeval ast_tvsub(struct timeval a, struct timeval b)
{
	return from_us(to_us(a) - to_us(b));
}

namespace standin {

void clock_freeze()
{
	pthread_mutex_lock(&clock_lock);
	frozen_us = now_us_locked();
	offset_us = 0;
	frozen = true;
	pthread_mutex_unlock(&clock_lock);
}

void clock_advance_ms(int64_t ms)
{
	pthread_mutex_lock(&clock_lock);
	offset_us += ms * 1000;
	pthread_mutex_unlock(&clock_lock);
}

void clock_real()
{
	pthread_mutex_lock(&clock_lock);
	frozen = false;
	offset_us = 0;
	pthread_mutex_unlock(&clock_lock);
}

bool clock_is_frozen()
{
	pthread_mutex_lock(&clock_lock);
	bool f = frozen;
	pthread_mutex_unlock(&clock_lock);
	return f;
}

}  // namespace standin
