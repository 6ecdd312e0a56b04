/*
 * Links against vesk-parent: a parent on the loopback that knows one
 * satellite ("sat1" / "s3cret"), channels attached to its endpoint, and
 * waits that poll a condition with a generous limit.
 */
#ifndef VESK_TEST_LINK_FIXTURE_H
#define VESK_TEST_LINK_FIXTURE_H

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/host_clock.h"
#include "vesk-parent/parent.h"
#include "proto/satellite.h"
#include "trunk/trunk_fixture.h"

class link_test : public trunk_test {
protected:
	void SetUp() override
	{
		trunk_test::SetUp();
		standin::set_verbosity(4);
		ASSERT_TRUE(parent.start());
		ep = make_endpoint("127.0.0.1", parent.port(), "sat1", "s3cret");
	}

	void TearDown() override
	{
		trunk_test::TearDown();
		parent.stop();
		standin::clock_real();
		standin::set_verbosity(0);
	}

	static vesk_parent::Options parent_options()
	{
		vesk_parent::Options o;
		o.clock_ms = host_clock_ms;
		o.secrets["sat1"] = "s3cret";
		o.secrets["sat2"] = "other";
		o.roster = false;
		return o;
	}

	/* A channel on section and tg attached to the parent's endpoint. */
	svx_pvt *attach(const char *section, uint32_t tg)
	{
		svx_pvt *p = channel(section, tg);
		EXPECT_EQ(trunk_attach(p, &ep, section), 0);
		return p;
	}

	/* The trunk of ep made without its worker, so that channels attached
	 * next are all there before it connects; start it with
	 * trunk_start_worker. */
	svx_trunk *trunk_without_worker()
	{
		svx_mutex_guard g(&svx_trunks_lock);
		return trunk_create(&ep);
	}

	/* Polls pred every 5 ms for up to timeout_ms of real time. */
	static bool wait(const std::function<bool()> &pred, int timeout_ms = 15000)
	{
		const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
		while (!pred()) {
			if (std::chrono::steady_clock::now() >= until) {
				return false;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return true;
	}

	static bool wait_log(const std::string &text, int timeout_ms = 15000)
	{
		return wait([&] { return standin::log_has(text); }, timeout_ms);
	}

	/* Connection conn_id of t is up and the parent has its first NodeList
	 * (on the parent's connection number parent_conn, by default the same). */
	bool wait_up(svx_trunk *t, unsigned conn_id = 1, int parent_conn = 0)
	{
		const int pc = parent_conn ? parent_conn : (int) conn_id;
		return wait([&] { return t->connected && t->conn_id >= conn_id; }) &&
			wait([&] { return count_from(pc, SS_MSG_NODE_LIST) > 0; });
	}

	/* Frames of one type that connection conn sent the parent. */
	size_t count_from(int conn, uint16_t type)
	{
		size_t n = 0;
		for (const auto &r : parent.received()) {
			n += r.conn == conn && r.type == type;
		}
		return n;
	}

	/* Moves a frozen clock forward in small steps, letting the worker and
	 * the parent run after each, so the Heartbeats both send when quiet
	 * keep the link alive even on a loaded machine. */
	static void advance_live(int64_t ms, int64_t step = 1000)
	{
		for (int64_t done = 0; done < ms; done += step) {
			standin::clock_advance_ms(std::min(step, ms - done));
			std::this_thread::sleep_for(std::chrono::milliseconds(60));
		}
	}

	/* f() evaluated under t's nodes_lock, for fields the worker writes. */
	template <class F>
	static auto locked(svx_trunk *t, F f)
	{
		svx_mutex_guard g(&t->nodes_lock);
		return f();
	}

	/* f() evaluated under t's tcp_lock, for what the senders share. */
	template <class F>
	static auto locked_tcp(svx_trunk *t, F f)
	{
		svx_mutex_guard g(&t->tcp_lock);
		return f();
	}

	/* Rest briefly in real time, for checks that something does not happen. */
	static void settle(int ms = 400) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

	vesk_parent::Parent parent{parent_options()};
	svx_endpoint ep{};
};

#endif
