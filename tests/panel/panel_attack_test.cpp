/* vesk-panel under attack, over HTTP from loopback addresses of the
 * attacker's choosing, and behind a manager that misbehaves: each attack is
 * refused or harmless, within bounded memory (the panel's peak resident
 * size, VmHWM, from /proc) while other users are served. */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "panel/fake_manager.h"
#include "panel/panel_rig.h"
#include "panel/raw_http.h"

namespace {

using nlohmann::json;

const char kConf[] = "[alpha]\nhost = 127.0.0.1\nport = 9\nsatellite_id = alpha\nsecret = x\ntg = 2620\n";
/* What the panel may grow by while it is attacked: its limits hold a few
 * megabytes at most; without them the attacks below cost hundreds. */
const long kGrowthKb = 24 * 1024;

/* Under a sanitizer a process's peak memory says nothing of its own
 * bounds (AddressSanitizer keeps freed blocks in a quarantine of up to
 * 256 MB and pads every block, ThreadSanitizer adds its shadow memory): the
 * normal build checks the bounds, a sanitizer build the rest. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define EXPECT_GROWTH_WITHIN_BOUND(kb) (void) (kb)
#else
#define EXPECT_GROWTH_WITHIN_BOUND(kb) EXPECT_LT((kb), kGrowthKb)
#endif

/* A login request as a browser would send it. */
std::string login_request(const std::string &password)
{
	const std::string body = json{{"password", password}}.dump();
	return "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
		std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class PanelAttack : public ::testing::Test {
protected:
	void SetUp() override { start(0); }
	void start(int manager_port)
	{
		rig_ = std::make_unique<PanelRig>(kConf, "sleep 3600\n", std::vector<std::pair<std::string, std::string>>{}, manager_port);
		ASSERT_GT(rig_->port, 0) << rig_->panel->output();
	}
	long peak_kb() { return proc_status(rig_->panel->pid(), "VmHWM"); }
	/* A login from address with password: the answer's status and its Retry-After. */
	std::pair<int, std::string> login_from(const std::string &address, const std::string &password)
	{
		RawHttp c(rig_->port, address);
		c.send_text(login_request(password));
		const std::string a = c.answer();
		return {RawHttp::status_of(a), RawHttp::header_of(a, "Retry-After")};
	}

	std::unique_ptr<PanelRig> rig_;
};

TEST_F(PanelAttack, AChunkedBodyOf300MbToTheLoginIsRefusedAtTheBodyLimit)
{
	const long before = peak_kb();
	RawHttp c(rig_->port);
	ASSERT_TRUE(c.send_text("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
				"Transfer-Encoding: chunked\r\n\r\n"));
	const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
	size_t chunks = 0;
	const size_t sent = c.push([&] { return chunks++ < 300 * 16 ? chunk : std::string(); });
	const std::string a = c.answer();
	EXPECT_EQ(RawHttp::status_of(a), 413) << a.substr(0, 300);
	EXPECT_LT(sent, size_t(16) << 20) << "the panel read on";
	EXPECT_GROWTH_WITHIN_BOUND(peak_kb() - before);
	EXPECT_EQ(rig_->login().status, 200) << "the panel serves on";
}

TEST_F(PanelAttack, EndlessHeaderLinesAHugeHeaderOrAHugeRequestLineAreRefusedBeforeAnyHandler)
{
	struct Case {
		const char *what;
		std::string start;
		std::string more; /* sent again and again, up to 100 MB */
		int status;
	} cases[] = {
		{"header lines without end", "GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-Pad: 1\r\n", 431},
		{"one header line of 100 MB", "GET /api/session HTTP/1.1\r\nX-Pad: ", std::string(65536, 'a'), 431},
		{"a request line of 100 MB", "GET /", std::string(65536, 'a'), 414},
	};
	const long before = peak_kb();
	for (const Case &c : cases) {
		RawHttp h(rig_->port);
		ASSERT_TRUE(h.send_text(c.start)) << c.what;
		size_t sent = 0;
		const std::string batch = [&] {
			std::string b;
			while (b.size() < 65536) {
				b += c.more;
			}
			return b;
		}();
		const size_t took = h.push([&] { return (sent += batch.size()) <= (100u << 20) ? batch : std::string(); });
		const std::string a = h.answer();
		EXPECT_EQ(RawHttp::status_of(a), c.status) << c.what << ": " << a.substr(0, 300);
		EXPECT_LT(took, size_t(16) << 20) << c.what << ": the panel read on";
	}
	EXPECT_GROWTH_WITHIN_BOUND(peak_kb() - before);
	EXPECT_EQ(rig_->get("/").status, 200) << "the panel serves on";
}

TEST_F(PanelAttack, SlowRequestsFromManyAddressesHoldNoWorkerAndEndIn408)
{
	/* Forty clients that send one header line a second, from five addresses,
	 * eight each: more than the panel has workers. */
	const long before = peak_kb();
	std::atomic<int> timed_out{0}, not_timed_out{0};
	std::vector<std::thread> slow;
	for (int a = 0; a < 5; a++) {
		for (int i = 0; i < 8; i++) {
			slow.emplace_back([&, a] {
				RawHttp c(rig_->port, "127.0.0." + std::to_string(2 + a));
				c.send_text("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
				for (int line = 0; line < 30 && !c.answer_waiting(); line++) {
					c.send_text("X-Slow: " + std::to_string(line) + "\r\n");
					std::this_thread::sleep_for(std::chrono::seconds(1));
				}
				(RawHttp::status_of(c.answer(5)) == 408 ? timed_out : not_timed_out)++;
			});
		}
	}
	std::this_thread::sleep_for(std::chrono::seconds(2));
	/* Meanwhile another user logs in, loads the page and the status. */
	ASSERT_EQ(rig_->login().status, 200);
	for (int i = 0; i < 10; i++) {
		EXPECT_EQ(rig_->get("/").status, 200) << i;
		EXPECT_EQ(rig_->get("/api/status").status, 200) << i;
	}
	for (std::thread &t : slow) {
		t.join();
	}
	EXPECT_EQ(timed_out, 40) << not_timed_out << " slow clients were not told 408 Request Timeout";
	EXPECT_GROWTH_WITHIN_BOUND(peak_kb() - before);
}

TEST_F(PanelAttack, MoreThanEightConnectionsFromOneAddressAreTurnedAwayWith429)
{
	std::vector<std::unique_ptr<RawHttp>> held;
	for (int i = 0; i < 8; i++) {
		held.push_back(std::make_unique<RawHttp>(rig_->port, "127.0.0.7"));
		ASSERT_TRUE(held.back()->ok());
	}
	/* The eighth has surely been taken once a request on it is answered. */
	ASSERT_TRUE(held.back()->send_text("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
	ASSERT_EQ(RawHttp::status_of(held.back()->answer()), 200);
	RawHttp ninth(rig_->port, "127.0.0.7");
	const std::string a = ninth.answer();
	EXPECT_EQ(RawHttp::status_of(a), 429) << a;
	EXPECT_EQ(RawHttp::header_of(a, "Retry-After"), "1") << a;
	EXPECT_EQ(rig_->get("/").status, 200) << "another address is served";
}

TEST_F(PanelAttack, WrongPasswordsFromOneAddressGet429AtOnceAndOnlyItsOwnRightPasswordEndsTheWait)
{
	const std::string guesser = "127.0.0.8";
	std::vector<int> got;
	for (int i = 0; i < 3; i++) {
		got.push_back(login_from(guesser, "guess " + std::to_string(i)).first);
	}
	EXPECT_EQ(got, (std::vector<int>{401, 401, 401})) << "two tries are free; the third begins the wait";
	/* Wait out 1 s and then 2 s, each after a wrong password. */
	for (const char *wait : {"1", "2"}) {
		const auto told = login_from(guesser, "guess");
		ASSERT_EQ(told.first, 429);
		EXPECT_EQ(told.second, wait);
		std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(wait) * 1000 + 100));
		EXPECT_EQ(login_from(guesser, "guess").first, 401);
	}
	const auto told = login_from(guesser, kPassword);
	EXPECT_EQ(told.first, 429) << "not even the right password before the wait is over";
	EXPECT_EQ(told.second, "4");

	/* Another address logs in meanwhile; that ends no wait but its own. */
	EXPECT_EQ(rig_->login().status, 200);
	EXPECT_EQ(login_from(guesser, kPassword).first, 429);
	std::this_thread::sleep_for(std::chrono::milliseconds(4100));
	EXPECT_EQ(login_from(guesser, kPassword).first, 200);
	EXPECT_EQ(login_from(guesser, "guess").first, 401) << "its own right password started it afresh";
}

TEST_F(PanelAttack, SixteenGuessingAddressesAreToldToWaitWhileTheStatusIsServed)
{
	ASSERT_EQ(rig_->login().status, 200);
	std::atomic<bool> done{false};
	std::atomic<int> wrong{0}, wait{0}, other{0};
	std::vector<std::thread> guessers;
	for (int i = 0; i < 16; i++) {
		guessers.emplace_back([&, i] {
			while (!done) {
				const int status = login_from("127.0.1." + std::to_string(1 + i), "guess").first;
				(status == 401 ? wrong : status == 429 ? wait : other)++;
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
			}
		});
	}
	for (int i = 0; i < 10; i++) {
		EXPECT_EQ(rig_->get("/api/status").status, 200) << i;
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
	}
	done = true;
	for (std::thread &t : guessers) {
		t.join();
	}
	EXPECT_EQ(other, 0);
	EXPECT_GT(wait, 0) << "no guesser was told to wait";
	/* Three guesses each before the first wait, and one now and then after. */
	EXPECT_LE(wrong, 16 * 6) << wait << " told to wait";
}

/* The panel in front of a manager that misbehaves. */
class PanelBadManager : public PanelAttack {
protected:
	void SetUp() override { start(manager_.port()); }
	FakeManager manager_;
};

TEST_F(PanelBadManager, AManagerAnsweringWithoutEndCostsBoundedMemoryAndItsLinkIsDropped)
{
	ASSERT_EQ(rig_->login().status, 200);
	const long before = peak_kb();
	manager_.set(FakeManager::Mode::endless);
	Answer a = rig_->get("/api/status");
	EXPECT_EQ(a.status, 502) << a.text;
	EXPECT_EQ(a.body["ami"], "broken");
	EXPECT_GROWTH_WITHIN_BOUND(peak_kb() - before);
	EXPECT_TRUE(rig_->panel->wait_for("lost the manager link: the manager answered with more than 4194304 bytes "
					  "to 'vesk status'"))
		<< rig_->panel->output();
}

TEST_F(PanelBadManager, ASilentManagerTimesOutWhilePagesAndTheLastStatusAreServed)
{
	manager_.set(FakeManager::Mode::answer, R"({"channels":0,"trunks":[],"talkers":[]})");
	ASSERT_EQ(rig_->login().status, 200);
	ASSERT_EQ(rig_->get("/api/status").body["ami"], "up");
	manager_.set(FakeManager::Mode::silent);
	std::vector<Answer> status(3);
	std::vector<std::thread> asking;
	for (Answer &s : status) {
		asking.emplace_back([&] {
			httplib::Client c("127.0.0.1", rig_->port);
			c.set_read_timeout(60, 0);
			auto r = c.Get("/api/status", rig_->with_session({}));
			if (r) {
				s.status = r->status;
				s.body = json::parse(r->body, nullptr, false);
			}
		});
	}
	/* The page is served while the manager keeps the status waiting. */
	EXPECT_EQ(rig_->get("/").status, 200);
	EXPECT_EQ(rig_->get("/api/sections").status, 200);
	for (std::thread &t : asking) {
		t.join();
	}
	for (const Answer &s : status) {
		EXPECT_EQ(s.status, 200) << s.body.dump();
		EXPECT_NE(s.body.value("ami", ""), "up") << s.body.dump();
		EXPECT_EQ(s.body["status"], json::parse(R"({"channels":0,"trunks":[],"talkers":[]})")) << "the last status";
		EXPECT_TRUE(s.body.contains("age_s")) << s.body.dump();
	}
	EXPECT_TRUE(rig_->panel->wait_for("lost the manager link: the manager did not answer in time (5 s) to 'vesk status'"))
		<< rig_->panel->output();
	EXPECT_EQ(rig_->panel->output().find("closed the link"), std::string::npos) << rig_->panel->output();
}

TEST_F(PanelBadManager, TheManagersReasonIsShownWhenItRefusesACommand)
{
	ASSERT_EQ(rig_->login().status, 200);
	manager_.set(FakeManager::Mode::refuse);
	Answer a = rig_->post("/api/link", {{"section", "alpha"}, {"action", "down"}});
	EXPECT_EQ(a.status, 409) << a.text;
	EXPECT_EQ(a.body["error"], "The PBX refused: Failed to parse message: line too long");
}

}  // namespace
