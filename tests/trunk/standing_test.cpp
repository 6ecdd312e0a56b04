/* Standing trunks at start-up and the TG-to-SIP origination, against the
 * stand-in host's origination with a dial plan of the test's own. */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_api.h"

#include "support/case_name.h"
#include "support/conf_dir.h"
#include "trunk/filter.h"
#include "trunk/standing.h"
#include "trunk_fixture.h"

namespace {

/* A VESK technology of the test's own: its requester records where it ran
 * and refuses addresses of TG 777; its channels answer when called. */
struct fake_vesk {
	// The members below record the address and the calling thread of every request, in order; they
	// are guarded by m because requests may arrive on any thread.
	std::mutex m;
	std::vector<std::string> addrs;
	std::vector<std::thread::id> threads;
};
fake_vesk &fake()
{
	// A function-local static gives the requester and the tests one shared record without any
	// start-up order between them.
	static fake_vesk f;
	return f;
}

// Answering at once by setting the state to up lets the origination go on to the dial plan.
int fake_call(struct ast_channel *chan, const char *, int)
{
	ast_setstate(chan, AST_STATE_UP);
	return 0;
}
int fake_hangup(struct ast_channel *)
{
	return 0;
}
// The declaration comes first because fake_tech names fake_request before its body.
struct ast_channel *fake_request(const char *, struct ast_format_cap *, const struct ast_assigned_ids *,
	const struct ast_channel *, const char *addr, int *cause);

// The capabilities are left NULL here; the Ring test fills them in before registering and clears
// them after unregistering.
struct ast_channel_tech fake_tech = {
	"VESK", "test leg", NULL, 0, fake_request, NULL, NULL, NULL, NULL, NULL, fake_call, fake_hangup,
};

struct ast_channel *fake_request(const char *, struct ast_format_cap *, const struct ast_assigned_ids *ids,
	const struct ast_channel *requestor, const char *addr, int *cause)
{
	{
		std::lock_guard<std::mutex> g(fake().m);
		fake().addrs.push_back(addr);
		fake().threads.push_back(std::this_thread::get_id());
	}
	// Any address naming TG 777 is refused with a congestion cause, which gives the case in which
	// the host cannot create the channel.
	if (strstr(addr, "/777/")) {
		*cause = AST_CAUSE_CONGESTION;
		return NULL;
	}
	struct ast_channel *chan =
		ast_channel_alloc(1, AST_STATE_DOWN, "", "", "", "s", "default", ids, requestor, AST_AMA_NONE, "VESK/%s", addr);
	if (chan) {
		ast_channel_tech_set(chan, &fake_tech);
		ast_channel_unlock(chan);
	}
	return chan;
}

class Standing : public ::testing::Test {
protected:
	void SetUp() override
	{
		standin::reset();
		std::lock_guard<std::mutex> g(fake().m);
		fake().addrs.clear();
		fake().threads.clear();
	}
	void TearDown() override
	{
		// TearDown waits for the origination threads first, so that none of them still touches a
		// trunk while trunk_stop_all frees it.
		standin::originations_wait();
		trunk_stop_all();
		standin::reset();
	}

	// The lookup runs under svx_trunks_lock, as it does for the registry, and returns NULL when no
	// trunk has this host, port and login.
	static svx_trunk *trunk_of(const char *host, int port, const char *login)
	{
		svx_endpoint e = make_endpoint(host, port, login, "");
		svx_mutex_guard g(&svx_trunks_lock);
		return trunk_lookup(&e);
	}
	static std::string filter_of(svx_trunk *t)
	{
		char f[256];
		trunk_filter_copy(t, f, sizeof(f));
		return f;
	}

	conf_dir conf_;
};

TEST_F(Standing, StartUpStartsOnlyTrueStandingSectionsWithHostAndLogin)
{
	// settings, off and absent never start and log nothing; emptyid and nohost lack a part and are
	// refused; club and twin name one endpoint; bylogin spells its keys login and password; quiet
	// has no monitor. That leaves three trunks.
	conf_.conf(
		"[settings]\nstanding = yes\nhost = h0\nsatellite_id = s\n"
		"[club]\nstanding = yes\nhost = relay.example\nsatellite_id = pbx\nsecret = s\nmonitor = 91, 240\n"
		"[bylogin]\nstanding = true\nhost = h2\nport = 5303\npriority = 3\nlogin = node7\npassword = p\n"
		"monitor = 1\t2,,3\n"
		"[off]\nstanding = no\nhost = h3\nsatellite_id = x\nmonitor = 5\n"
		"[absent]\nhost = h4\nsatellite_id = y\nmonitor = 6\n"
		"[emptyid]\nstanding = yes\nhost = h5\nsatellite_id =\nlogin = z\nmonitor = 7\n"
		"[nohost]\nstanding = yes\nsatellite_id = q\nmonitor = 8\n"
		"[quiet]\nstanding = yes\nhost = h6\nsatellite_id = w\n"
		"[twin]\nstanding = yes\nhost = relay.example\nsatellite_id = pbx\nsecret = other\nmonitor = 262\n");
	standin::set_verbosity(3);
	svx_standing_up();

	EXPECT_EQ(trunk_count(), 3);
	/* Two sections on one endpoint share a trunk; the later one names it. */
	svx_trunk *club = trunk_of("relay.example", 5300, "pbx");
	ASSERT_NE(club, nullptr);
	EXPECT_TRUE(club->standing);
	// twin joins club's trunk, which takes twin's name and monitor list but keeps the secret it
	// was created with.
	EXPECT_STREQ(club->section, "twin");
	EXPECT_STREQ(club->monitor, "262");
	EXPECT_EQ(filter_of(club), "262");
	EXPECT_STREQ(club->password, "s") << "the first section's secret stays";
	EXPECT_TRUE(club->thread_started);
	EXPECT_TRUE(club->running);

	svx_trunk *bylogin = trunk_of("h2", 5303, "node7");
	ASSERT_NE(bylogin, nullptr);
	EXPECT_EQ(bylogin->priority, 3u);
	EXPECT_STREQ(bylogin->password, "p");
	// The tab, the comma and the empty item in "1\t2,,3" all come out as the plain list "1,2,3".
	EXPECT_EQ(filter_of(bylogin), "1,2,3");

	svx_trunk *quiet = trunk_of("h6", 5300, "w");
	ASSERT_NE(quiet, nullptr);
	EXPECT_EQ(filter_of(quiet), "");

	EXPECT_TRUE(standin::log_has("VESK[club]: standing trunk up (TGs '91,240')\n"));
	EXPECT_TRUE(standin::log_has("VESK[bylogin]: standing trunk up (TGs '1,2,3')\n"));
	EXPECT_FALSE(standin::log_contains("VESK[twin]: standing trunk up")) << "nothing new was started";
	EXPECT_TRUE(standin::log_has("VESK[emptyid]: standing trunk needs host + satellite_id\n"));
	EXPECT_TRUE(standin::log_has("VESK[nohost]: standing trunk needs host + satellite_id\n"));
	EXPECT_TRUE(standin::log_has("VESK[quiet]: standing trunk has no 'monitor' TGs; it will ring nothing\n"));
	for (const char *name : {"settings", "off", "absent"}) {
		EXPECT_FALSE(standin::log_contains(std::string("VESK[") + name + "]")) << name;
	}
}

TEST_F(Standing, NoConfigurationStartsNothingSilently)
{
	// Without any configuration file nothing starts and not even a warning is logged.
	svx_standing_up();
	EXPECT_EQ(trunk_count(), 0);
	EXPECT_TRUE(standin::log_lines().empty());
}

/* ---- TG-to-SIP origination ---- */

const char *const kRingConf =
	"[watch]\nstanding = yes\nhost = relay.example\nsatellite_id = pbx\nmonitor = 240\n"
	"access_1 = tg2sip any 262 deny\n"
	"[radio]\nstanding = yes\nhost = relay.example\nsatellite_id = pbx2\nmonitor = 240\npbx_context = radio-in\n"
	"[tg_to_sip]\n240 = 1001\n262 = 2002\n300 = 3003\n500 =\n777 = 7007\n";

struct ring_case {
	const char *what;
	const char *section;
	uint32_t tg;
	const char *talker;
	// Whether the host was asked to originate, that is, whether the fake requester was called.
	bool requested;        /* the host was asked to originate */
	// Whether the dial plan callback received the answered call.
	bool rings;            /* the dial plan got the call */
	const char *log;       /* the one line logged, "" for none */
	// The context and caller name are compared only for cases that got as far as a request.
	const char *context;
	const char *cid_name;
};

class Ring : public Standing, public ::testing::WithParamInterface<ring_case> {};

TEST_P(Ring, OriginatesOrLeavesTheOriginationList)
{
	const ring_case &c = GetParam();
	conf_.conf(kRingConf);
	svx_standing_up();
	/* The host bridges only to technologies that name their formats. */
	fake_tech.capabilities = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	ast_format_cap_append(fake_tech.capabilities, ast_format_slin, 0);
	ASSERT_EQ(ast_channel_register(&fake_tech), 0);
	standin::add_extension("from-internal", "1001");
	standin::add_extension("radio-in", "1001");
	standin::add_extension("from-internal", "2002");
	standin::add_extension("from-internal", "7007");
	struct answered {
		standin::Origination o;
		std::string number, name, channel;
		std::thread::id thread;
	};
	std::mutex m;
	std::vector<answered> calls;
	standin::set_dial_plan([&](standin::Channel &chan, const standin::Origination &o) {
		struct ast_party_caller *id = ast_channel_caller(chan.get());
		std::lock_guard<std::mutex> g(m);
		calls.push_back({o, id->id.number.str ? id->id.number.str : "", id->id.name.str ? id->id.name.str : "",
			ast_channel_name(chan.get()), std::this_thread::get_id()});
		return 0;
	});
	// The radio section uses login pbx2; every other case is on watch's pbx trunk.
	svx_trunk *t = trunk_of("relay.example", 5300, strcmp(c.section, "radio") ? "pbx" : "pbx2");
	ASSERT_NE(t, nullptr);
	{
		/* As the worker leaves it: the TG entered, another one ringing. */
		svx_mutex_guard g(&t->nodes_lock);
		// The list stands for the worker's state: the TG that became active at slot 0 and a TG 91
		// that is already ringing at slot 1.
		t->orig_tgs[0] = (int) c.tg;
		t->orig_tgs[1] = 91;
		t->orig_count = 2;
	}
	standin::log_clear();
	standin::set_verbosity(3);

	// The call is made on the test thread, and originations_wait then joins whatever threads the
	// origination started.
	svx_originate_tg2sip(t, c.tg, c.talker);
	standin::originations_wait();
	ast_channel_unregister(&fake_tech);
	ao2_cleanup(fake_tech.capabilities);
	fake_tech.capabilities = NULL;

	{
		svx_mutex_guard g(&t->nodes_lock);
		if (c.rings) {
			EXPECT_EQ(t->orig_count, 2) << "listed until its TalkerStop";
		} else {
			// A TG that does not ring leaves the list, and the last entry moves into its place:
			// [tg, 91] becomes [91].
			ASSERT_EQ(t->orig_count, 1);
			EXPECT_EQ(t->orig_tgs[0], 91) << "the last entry takes the freed place";
		}
	}
	/* The section's own lines (the trunk's worker logs under its login):
	 * the ringing line when it got that far, then the one message of the
	 * case. */
	const std::string prefix = std::string("VESK[") + c.section + "]";
	std::vector<standin::LogLine> ours;
	for (const standin::LogLine &l : standin::log_lines()) {
		if (l.text.rfind(prefix, 0) == 0) {
			ours.push_back(l);
		}
	}
	// Expected lines: one "ringing" line if the host was asked, plus the case's own message if it
	// has one.
	ASSERT_EQ(ours.size(), (c.requested ? 1u : 0u) + (*c.log ? 1u : 0u));
	if (*c.log) {
		EXPECT_EQ(ours.back().text, c.log);
	}
	EXPECT_EQ(standin::originations().size(), c.requested ? 1u : 0u);
	ASSERT_EQ(calls.size(), c.rings ? 1u : 0u);
	if (c.requested) {
		/* Requested on the calling (worker's) thread, as the host does. */
		std::lock_guard<std::mutex> g(fake().m);
		ASSERT_EQ(fake().threads.size(), 1u);
		EXPECT_EQ(fake().threads[0], std::this_thread::get_id());
		// The leg address is section/TG/svxin, for example "watch/240/svxin".
		EXPECT_EQ(fake().addrs[0], std::string(c.section) + "/" + std::to_string(c.tg) + "/svxin");
	}
	if (c.rings) {
		const answered &a = calls[0];
		EXPECT_EQ(a.o.type, "VESK");
		EXPECT_EQ(a.o.addr, std::string(c.section) + "/" + std::to_string(c.tg) + "/svxin");
		EXPECT_EQ(a.o.context, c.context);
		EXPECT_EQ(a.o.exten, "1001");
		EXPECT_EQ(a.o.priority, 1);
		EXPECT_EQ(a.o.timeout, 30000);
		EXPECT_FALSE(a.o.synchronous);
		// The caller number is the TG, and the name is the talker, or "SVX" when the talker is
		// empty.
		EXPECT_EQ(a.number, std::to_string(c.tg));
		EXPECT_EQ(a.name, c.cid_name);
		EXPECT_NE(a.thread, std::this_thread::get_id()) << "the dial plan runs on a thread of its own";
	}
	if (c.requested) {
		EXPECT_EQ(ours[0].verbose_level, 3);
		// For TG 777 the ringing line names 7007, because it is logged before the host refuses the
		// channel.
		EXPECT_EQ(ours[0].text, std::string("VESK[") + c.section + "]: TG " + std::to_string(c.tg) + " active ('" +
			c.cid_name + "') -> ringing " + (c.rings ? "1001" : "7007") + "@" + c.context + "\n");
	}
}

// 999 has no tg_to_sip key, 500 has an empty value, access_1 denies 262, 3003 is missing from the
// dial plan, and 7007 is refused by the fake requester.
INSTANTIATE_TEST_SUITE_P(Tg2Sip, Ring,
	::testing::Values(
		ring_case{"talker as caller name", "watch", 240, "QX7ABC", true, true, "", "from-internal", "QX7ABC"},
		ring_case{"no talker gives SVX", "watch", 240, "", true, true, "", "from-internal", "SVX"},
		ring_case{"context of the section", "radio", 240, "QX7ABC", true, true, "", "radio-in", "QX7ABC"},
		ring_case{"no tg_to_sip entry", "watch", 999, "QX7ABC", false, false, "", "", ""},
		ring_case{"empty tg_to_sip entry", "watch", 500, "QX7ABC", false, false, "", "", ""},
		ring_case{"denied by access rules", "watch", 262, "QX7ABC", false, false,
			"VESK[watch]: TG 262 -> 2002 denied by access list\n", "", ""},
		ring_case{"extension missing from the dial plan", "watch", 300, "QX7ABC", false, false,
			"VESK[watch]: TG 300 -> 3003@from-internal: no such extension in the dial plan\n", "", ""},
		ring_case{"host refuses the channel", "watch", 777, "QX7ABC", true, false,
			"VESK[watch]: originate TG 777 -> 7007 failed\n", "from-internal", "QX7ABC"}),
	case_name());

TEST_F(Standing, UnreadableConfigurationWhenRingingClearsTheTgSilently)
{
	std::string path = conf_.conf(kRingConf);
	svx_standing_up();
	svx_trunk *t = trunk_of("relay.example", 5300, "pbx");
	ASSERT_NE(t, nullptr);
	{
		svx_mutex_guard g(&t->nodes_lock);
		t->orig_tgs[0] = 240;
		t->orig_count = 1;
	}
	// With the configuration file gone by the time of ringing, the TG is removed from the list
	// with no origination and no log line.
	unlink(path.c_str());
	standin::log_clear();
	svx_originate_tg2sip(t, 240, "QX7ABC");
	EXPECT_EQ(t->orig_count, 0);
	EXPECT_TRUE(standin::originations().empty());
	EXPECT_TRUE(standin::log_lines().empty());
}

TEST_F(Standing, TgToSipLegsFindTheEndpointOfTheirStandingTrunk)
{
	conf_.conf(kRingConf);
	svx_standing_up();
	svx_endpoint e;
	// The section name is matched whatever its case ("RADIO"), and the endpoint comes from the
	// running standing trunk.
	ASSERT_EQ(svx_standing_endpoint("RADIO", &e), 0);
	EXPECT_STREQ(e.host, "relay.example");
	EXPECT_EQ(e.port, 5300);
	EXPECT_STREQ(e.login, "pbx2");
	/* The file may change later; the trunk that rang is what counts. */
	conf_.conf("[radio]\nhost = elsewhere\nsatellite_id = other\n");
	// The rewritten file names another login, but the answer still comes from the trunk; a section
	// with no standing trunk gives -1.
	ASSERT_EQ(svx_standing_endpoint("radio", &e), 0);
	EXPECT_STREQ(e.login, "pbx2");
	EXPECT_EQ(svx_standing_endpoint("nowhere", &e), -1);
}

}  // namespace
