/*
 * A standing section of the loaded module against vesk-parent: its link up
 * from load with the monitored TGs as the filter, a talker on a monitored
 * TG ringing the mapped extension, the answered leg carrying audio both
 * ways, and the console taking the link down and up and switching TGs.
 */
#include "e2e_fixture.h"

#include <opus.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "asterisk.h"
#include "asterisk/frame.h"
#include "channel/test_signal.h"

using namespace call_test;

namespace {

constexpr double kMinSnrDb = 15.0;

class E2eStanding : public e2e_test {
protected:
	void load_standing(const std::string &extra = "")
	{
		standin::add_extension("from-internal", "1001");
		load("[watch]\nstanding=yes\n" + extra + endpoint() +
		     "tg=240\nmonitor=91,240\ncallsign=QX7STD\ntx_hold=200\n[tg_to_sip]\n240 = 1001\n");
	}

	bool wait_linked(int conn)
	{
		return parent.wait_for([&] {
			for (const auto &s : parent.satellites()) {
				if (s.conn == conn && s.authed && s.node_lists > 0) {
					return true;
				}
			}
			return false;
		});
	}

	std::string filter_of(int conn)
	{
		for (const auto &s : parent.satellites()) {
			if (s.conn == conn) {
				return s.filter;
			}
		}
		return "?";
	}

	bool trunk_connected(const std::string &section)
	{
		const nlohmann::json doc = status();
		for (const auto &t : doc["trunks"]) {
			if (t["section"] == section) {
				return t["connected"] == true;
			}
		}
		return false;
	}

	/* Moves the host clock on in steps, leaving the worker time for a tick
	 * after each, so that heartbeats and their answers keep flowing. */
	static void advance_live(int64_t ms, int64_t step = 2000)
	{
		for (int64_t done = 0; done < ms; done += step) {
			standin::clock_advance_ms(std::min(step, ms - done));
			std::this_thread::sleep_for(std::chrono::milliseconds(30));
		}
	}
};

TEST_F(E2eStanding, LinkIsUpFromLoadWithTheMonitoredTgsAndStaysWithoutACall)
{
	load_standing();
	ASSERT_TRUE(wait_linked(1));
	/* No channel yet, so no ClientStatus. */
	const std::vector<uint16_t> start_up = {SS_MSG_HELLO, SS_MSG_FILTER, SS_MSG_NODE_LIST};
	std::vector<uint16_t> first = signalling();
	first.resize(std::min(first.size(), start_up.size()));
	EXPECT_EQ(first, start_up) << "the filter goes out right after the Hello";
	EXPECT_EQ(filter_of(1), "91,240");

	/* Two heartbeat periods with no call.  The host clock moves in 5 s
	 * jumps, each left to the worker for a while, until the beat comes;
	 * its answer, taken in before the next jump, keeps the link alive. */
	for (size_t beat = 1; beat <= 2; beat++) {
		bool beaten = false;
		for (int jump = 0; jump < 4 && !beaten; jump++) {
			standin::clock_advance_ms(5000);
			beaten = parent.wait_for([&] { return parent.count(SS_MSG_HEARTBEAT) >= beat; }, 1000);
		}
		ASSERT_TRUE(beaten) << "beat " << beat;
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
	}
	EXPECT_FALSE(saw_event("closed conn=1"));
	EXPECT_EQ(parent.accepted(), 1);
	EXPECT_TRUE(trunk_connected("watch"));
	EXPECT_EQ(status()["channels"], 0);
}

/* The rung extension, driven a write at a time by the test (steps) so
 * that it is the channel's clock: answers, records what it hears, and when
 * told keys up, says `say` and un-keys; hangs up when told. */
struct Extension {
	std::vector<int16_t> say;
	std::atomic<bool> answered{false}, talk{false}, hang_up{false}, finished{false};
	std::atomic<int> allowed{0}, done{0};
	std::mutex m;
	std::vector<int16_t> heard;
	int keys = 0, unkeys = 0;

	std::vector<int16_t> recording()
	{
		std::lock_guard<std::mutex> g(m);
		return heard;
	}
	int unkeys_heard()
	{
		std::lock_guard<std::mutex> g(m);
		return unkeys;
	}
};

standin::DialPlan extension_plan(std::shared_ptr<Extension> x)
{
	return [x](standin::Channel &chan, const standin::Origination &) {
		x->answered = true;
		size_t at = 0;
		bool talking = false;
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (!x->hang_up && std::chrono::steady_clock::now() < end) {
			if (x->done.load() >= x->allowed.load()) {
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
				continue;
			}
			std::vector<int16_t> out(160, 0);
			if (x->talk && !talking && at == 0) {
				standin::radio_key(chan);
				talking = true;
			}
			if (talking) {
				std::copy(x->say.begin() + (long) at, x->say.begin() + (long) at + 160, out.begin());
				at += 160;
			}
			standin::write_voice(chan, out);
			if (talking && at >= x->say.size()) {
				standin::radio_unkey(chan);
				talking = false;
			}
			std::vector<standin::Frame> frames = standin::service(chan, 0);
			for (standin::Frame &f : standin::take_queued(chan)) {
				frames.push_back(std::move(f));
			}
			{
				std::lock_guard<std::mutex> g(x->m);
				for (const standin::Frame &f : frames) {
					if (f.is_voice()) {
						std::vector<int16_t> pcm = f.pcm();
						x->heard.insert(x->heard.end(), pcm.begin(), pcm.end());
					}
					x->keys += f.is_control(AST_CONTROL_RADIO_KEY);
					x->unkeys += f.is_control(AST_CONTROL_RADIO_UNKEY);
				}
			}
			x->done++;
		}
		x->finished = true;
		return 0;
	};
}

TEST_F(E2eStanding, ATalkerRingsTheMappedExtensionWhoseLegCarriesAudioBothWays)
{
	auto x = std::make_shared<Extension>();
	x->say = tone(1000, 8000, 160 * 50);
	standin::set_dial_plan(extension_plan(x));
	load_standing();
	ASSERT_TRUE(wait_linked(1));

	parent.talker_start(240, "FARCALL");
	ASSERT_TRUE(parent.wait_for([] { return standin::originations().size() == 1; }));
	const standin::Origination o = standin::originations()[0];
	EXPECT_EQ(o.type, "VESK");
	EXPECT_EQ(o.context, "from-internal");
	EXPECT_EQ(o.exten, "1001");
	EXPECT_EQ(o.cid_num, "240");
	EXPECT_EQ(o.cid_name, "FARCALL");
	ASSERT_TRUE(parent.wait_for([&] { return x->answered.load(); }));

	/* From here the extension's writes are the leg's clock. */
	standin::clock_freeze();
	auto step = [&](int writes) {
		for (int i = 0; i < writes; i++) {
			standin::clock_advance_ms(20);
			x->allowed++;
			ASSERT_TRUE(parent.wait_for([&] { return x->done.load() == x->allowed.load(); }));
		}
	};

	/* The far side talks; its TalkerStarts, while the TG is rung, ring
	 * nothing more. */
	const int frames = 45;
	const std::vector<int16_t> far = tone(1000, 8000, 160 * frames);
	ASSERT_TRUE(talk_in_bursts(240, "watch", far, step));
	step(21 + 5 + 10 + 10);
	EXPECT_EQ(x->unkeys_heard(), 1);
	EXPECT_EQ(standin::originations().size(), 1u);
	const double rx_snr = snr_db(far, x->recording(), 640);
	RecordProperty("rx_snr_db", std::to_string(rx_snr));
	EXPECT_GT(rx_snr, kMinSnrDb);

	/* The extension answers once the anti-echo window is over. */
	standin::clock_advance_ms(1600);
	x->talk = true;
	step(50 + 15); /* the talk and the hold */
	ASSERT_TRUE(parent.wait_for([&] { return parent.count(SS_MSG_FLUSH) == 1; }));
	const auto starts = from_sat(SS_MSG_TALKER_START);
	ASSERT_EQ(starts.size(), 1u);
	EXPECT_EQ(talker_of(starts[0].payload), "QX7STD");
	int err = 0;
	OpusDecoder *dec = opus_decoder_create(8000, 1, &err);
	std::vector<int16_t> at_parent;
	for (const auto &r : from_sat(SS_MSG_AUDIO)) {
		uint32_t tg = 0;
		std::vector<uint8_t> pkt = opus_of(r.payload, &tg);
		EXPECT_EQ(tg, 240u);
		int16_t pcm[960];
		const int n = opus_decode(dec, pkt.data(), (opus_int32) pkt.size(), pcm, 960, 0);
		ASSERT_GT(n, 0);
		at_parent.insert(at_parent.end(), pcm, pcm + n);
	}
	opus_decoder_destroy(dec);
	const double tx_snr = snr_db(x->say, at_parent, 800);
	RecordProperty("tx_snr_db", std::to_string(tx_snr));
	EXPECT_GT(tx_snr, kMinSnrDb);

	/* Hung up after the TalkerStop: the next talker rings again. */
	standin::clock_real();
	x->hang_up = true;
	ASSERT_TRUE(parent.wait_for([&] { return x->finished.load() && status()["channels"] == 0; }));
	parent.talker_start(240, "AGAIN");
	ASSERT_TRUE(parent.wait_for([] { return standin::originations().size() == 2; }));
	EXPECT_EQ(standin::originations()[1].cid_name, "AGAIN");
	x->hang_up = true;
}

TEST_F(E2eStanding, TheConsoleTakesTheLinkDownAndUpAndSwitchesTheTg)
{
	load_standing();
	ASSERT_TRUE(wait_linked(1));

	EXPECT_EQ(standin::cli("vesk down watch").output, "VESK/watch: link DOWN (held)\n");
	ASSERT_TRUE(wait_event("closed conn=1"));
	advance_live(12000);
	EXPECT_EQ(parent.accepted(), 1) << "held down: no redial";
	EXPECT_FALSE(trunk_connected("watch"));

	EXPECT_EQ(standin::cli("vesk up watch").output, "VESK/watch: link UP (standing, TGs '91,240')\n");
	ASSERT_TRUE(wait_linked(2));
	EXPECT_EQ(filter_of(2), "91,240");

	/* A call on the section, switched to another TG: the parent gets the
	 * filter with it. */
	int cause = 0;
	channels.push_back(standin::request("VESK/watch", "5551234", {}, &cause));
	ASSERT_TRUE(channels.back()) << cause;
	ASSERT_EQ(standin::call(channels.back()), 0);
	EXPECT_EQ(standin::cli("vesk settg watch 2620").output, "VESK/watch: TG -> 2620\n");
	EXPECT_TRUE(parent.wait_for([&] { return filter_of(2) == "91,240,2620"; })) << filter_of(2);
}

}  // namespace
