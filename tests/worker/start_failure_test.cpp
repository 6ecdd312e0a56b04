/*
 * A worker thread that cannot be started fails the attach.  Thread creation
 * is made to fail by a pthread_create of this executable's own, which the
 * host's thread call reaches before the C library's.  Built without
 * sanitizers only: they bring pthread_create interceptors of their own.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "trunk/trunk_fixture.h"

namespace {

std::atomic<bool> refuse_threads{false};
/* Run once by the next refused creation, before it fails: another call
 * reaching the same endpoint at that moment. */
std::function<void()> while_refusing;

}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
	using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
	static create_fn real = (create_fn) dlsym(RTLD_NEXT, "pthread_create");
	if (refuse_threads) {
		std::function<void()> f;
		f.swap(while_refusing);
		if (f) {
			f();
		}
		return EAGAIN;
	}
	return real(thread, attr, start, arg);
}

namespace {

using StartFailure = trunk_test;

TEST_F(StartFailure, AttachFailsAndLeavesNoTrunk)
{
	const svx_endpoint e = make_endpoint("127.0.0.1", 1, "sat1", "s3cret");
	svx_pvt *p = channel("club", 240);
	refuse_threads = true;
	const int r = trunk_attach(p, &e, "club");
	refuse_threads = false;
	EXPECT_EQ(r, -1);
	EXPECT_TRUE(standin::log_has("VESK/club: cannot start worker thread\n"));
	EXPECT_EQ(p->trunk, nullptr);
	trunk_reap(1);
	EXPECT_EQ(trunk_count(), 0);

	/* Threads back: the next call to the endpoint gets its worker. */
	ASSERT_EQ(trunk_attach(p, &e, "club"), 0);
	EXPECT_TRUE(p->trunk->thread_started);
}

}  // namespace

namespace {

/* A second call that reached the new trunk while its worker failed to
 * start would be left on a trunk without a link: it must get a working
 * trunk (or a refusal) instead. */
TEST_F(StartFailure, ACallArrivingMeanwhileIsNotLeftWithoutALink)
{
	const svx_endpoint e = make_endpoint("127.0.0.1", 1, "sat1", "s3cret");
	svx_pvt *first = channel("club", 240);
	svx_pvt *second = channel("club2", 240);
	std::thread arriving;
	std::atomic<int> second_result{1};
	while_refusing = [&] {
		refuse_threads = false; /* only the first creation fails */
		arriving = std::thread([&] { second_result = trunk_attach(second, &e, "club2"); });
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	};
	refuse_threads = true;
	EXPECT_EQ(trunk_attach(first, &e, "club"), -1);
	refuse_threads = false;
	arriving.join();
	EXPECT_EQ(first->trunk, nullptr);
	if (second_result == 0) {
		ASSERT_NE(second->trunk, nullptr);
		EXPECT_TRUE(second->trunk->thread_started) << "attached to a trunk that has a worker";
		EXPECT_EQ(second->trunk->refs, 1);
	} else {
		EXPECT_EQ(second->trunk, nullptr);
	}
}

}  // namespace
