/*
 * The module loaded from its shared object against vesk-parent: a parent
 * on the loopback that knows satellite "sat1" / "s3cret", a vesk.conf
 * written with the parent's port, the parent's events kept, and waits
 * with generous limits.  Channels are the test's; they are hung up before
 * the module is unloaded.
 */
#ifndef VESK_TEST_E2E_FIXTURE_H
#define VESK_TEST_E2E_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asterisk.h"
#include "asterisk/channel.h"
#include "audio/codec.h"
#include "support/host_clock.h"
#include "vesk-parent/parent.h"
#include "proto/satellite.h"
#include "standin/host.h"
#include "support/conf_dir.h"

class e2e_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		standin::reset();
		standin::set_verbosity(4);
		parent.on_event([this](const std::string &line) {
			std::lock_guard<std::mutex> g(events_lock_);
			events_.push_back(line);
		});
		ASSERT_TRUE(parent.start());
	}

	void TearDown() override
	{
		channels.clear();
		standin::originations_wait();
		if (loaded_) {
			EXPECT_EQ(standin::module_unload("chan_vesk"), standin::ModuleResult::Success);
		}
		parent.stop();
		standin::reset();
	}

	/* The endpoint lines of a section on the parent. */
	std::string endpoint() const
	{
		return "host=127.0.0.1\nport=" + std::to_string(parent.port()) + "\nsatellite_id=sat1\npassword=s3cret\n";
	}

	/* Writes vesk.conf and loads the module. */
	void load(const std::string &conf_text)
	{
		conf.conf(conf_text);
		ASSERT_EQ(standin::module_load(CHAN_VESK_SO), standin::ModuleResult::Success);
		loaded_ = true;
	}

	bool saw_event(const std::string &line)
	{
		std::lock_guard<std::mutex> g(events_lock_);
		for (const std::string &e : events_) {
			if (e == line) {
				return true;
			}
		}
		return false;
	}

	bool wait_event(const std::string &line, int timeout_ms = 15000)
	{
		return parent.wait_for([&] { return saw_event(line); }, timeout_ms);
	}

	/* `vesk status` through the console, parsed (discarded when not JSON). */
	static nlohmann::json status()
	{
		return nlohmann::json::parse(standin::cli("vesk status").output, nullptr, false);
	}

	/* Waits until the status lists (on) or no longer lists (off) a received
	 * talker on a channel of section. */
	bool wait_rx_talker(const std::string &section, bool on, int timeout_ms = 15000)
	{
		return parent.wait_for([&] {
			bool rx = false;
			const nlohmann::json doc = status();
			for (const auto &t : doc["talkers"]) {
				rx = rx || (t["section"] == section && t["rx"] == true);
			}
			return rx == on;
		}, timeout_ms);
	}

	/* samples cut into 20 ms blocks, each Opus-coded at bitrate (bit/s) as
	 * the module codes it. */
	static std::vector<std::string> opus_packets(const std::vector<int16_t> &samples, int bitrate)
	{
		std::vector<std::string> packets;
		svx_encoder *enc = svx_encoder_new(bitrate, 5);
		for (size_t i = 0; i + 160 <= samples.size(); i += 160) {
			uint8_t pkt[512];
			const int len = svx_encode(enc, &samples[i], pkt, sizeof(pkt));
			packets.emplace_back((const char *) pkt, (size_t) std::max(len, 0));
		}
		svx_encoder_free(enc);
		return packets;
	}

	/* The parent talks sent (20 ms blocks) on tg to the channel of section
	 * whose caller writes with play(n), Opus-coded as the module codes it. */
	bool talk_in_bursts(uint32_t tg, const std::string &section, const std::vector<int16_t> &sent,
		const std::function<void(int)> &play)
	{
		return talk_packets_in_bursts(tg, section, opus_packets(sent, 16000), play);
	}

	/* The parent talks packets on tg to the channel of section whose
	 * caller writes with play(n): in bursts of 15 packets, which the
	 * channel's queue holds whole, each followed by a TalkerStop and a
	 * fresh TalkerStart that show when the link worker has queued it all;
	 * between bursts the caller writes writes_between times (12: the queue
	 * grows by 3 a burst), the rest is left to the test.
	 * False when the worker did not keep up in time. */
	bool talk_packets_in_bursts(uint32_t tg, const std::string &section, const std::vector<std::string> &packets,
		const std::function<void(int)> &play, int writes_between = 12)
	{
		const size_t per_burst = 15;
		bool ok = true;
		parent.talker_start(tg, "FAR");
		ok = ok && wait_rx_talker(section, true);
		for (size_t at = 0; ok && at < packets.size(); at += per_burst) {
			for (size_t i = at; i < packets.size() && i < at + per_burst; i++) {
				parent.audio(tg, packets[i]);
			}
			parent.talker_stop(tg);
			ok = wait_rx_talker(section, false);
			if (ok && at + per_burst < packets.size()) {
				parent.talker_start(tg, "FAR");
				ok = wait_rx_talker(section, true);
				play(writes_between);
			}
		}
		return ok;
	}

	/* Requests and calls VESK/section with a caller number; kept in
	 * channels. */
	standin::Channel &dial(const std::string &section, const std::string &caller = "5551234")
	{
		int cause = 0;
		channels.push_back(standin::request("VESK/" + section, caller, {}, &cause));
		standin::Channel &c = channels.back();
		EXPECT_TRUE(c) << section << " cause " << cause;
		if (c) {
			EXPECT_EQ(standin::call(c), 0);
			EXPECT_EQ(ast_channel_state(c.get()), AST_STATE_UP);
		}
		return c;
	}

	/* Frames of one type the parent received, in order. */
	std::vector<vesk_parent::Received> from_sat(uint16_t type) const
	{
		std::vector<vesk_parent::Received> out;
		for (const auto &r : parent.received()) {
			if (r.type == type) {
				out.push_back(r);
			}
		}
		return out;
	}

	/* Types the parent received on connection conn, Audio and Heartbeats
	 * left out. */
	std::vector<uint16_t> signalling(int conn = 1) const
	{
		std::vector<uint16_t> out;
		for (const auto &r : parent.received()) {
			if (r.conn == conn && r.type != SS_MSG_AUDIO && r.type != SS_MSG_HEARTBEAT) {
				out.push_back(r.type);
			}
		}
		return out;
	}

	static std::string talker_of(const std::string &payload)
	{
		uint32_t tg = 0;
		char name[64] = "";
		ss_parse_peer_talker_start((const uint8_t *) payload.data(), payload.size(), &tg, name, sizeof(name));
		return name;
	}

	static std::vector<uint8_t> opus_of(const std::string &payload, uint32_t *tg)
	{
		const uint8_t *pkt = nullptr;
		size_t len = 0;
		ss_parse_peer_tg((const uint8_t *) payload.data(), payload.size(), tg);
		ss_parse_peer_audio((const uint8_t *) payload.data(), payload.size(), &pkt, &len);
		return std::vector<uint8_t>(pkt, pkt + len);
	}

	static vesk_parent::Options parent_options()
	{
		vesk_parent::Options o;
		o.clock_ms = host_clock_ms;
		o.secrets["sat1"] = "s3cret";
		o.roster = false;
		return o;
	}

	vesk_parent::Parent parent{parent_options()};
	conf_dir conf;
	std::deque<standin::Channel> channels;

private:
	bool loaded_ = false;
	std::mutex events_lock_;
	std::vector<std::string> events_;
};

#endif
