/* Link control from the console: words, usage, messages and results of
 * settg, revert, down and up, and what they do to channels and trunks. */
#include <gtest/gtest.h>

#include <poll.h>

#include "cli/cli_fixture.h"
#include "cli/usage.h"
#include "support/case_name.h"
#include "trunk/filter.h"

namespace {

using Link = cli_test;

// One endpoint for every test in this file, so channels attached with it land on one shared trunk;
// the sharing, filter and "[shared trunk]" expectations below rely on that.
const svx_endpoint club = make_endpoint("localhost", 1, "pbx", "secret");

// Returns the trunk's TG filter as text by copying it into a 256-byte buffer through
// trunk_filter_copy, so tests can compare it with a plain string such as "240,262".
std::string filter_of(svx_trunk *t)
{
	char f[256];
	trunk_filter_copy(t, f, sizeof(f));
	return f;
}

/* True when the peer of a shut-down socket sees the end of the stream. */
bool peer_sees_eof(int fd)
{
	struct pollfd p = {fd, POLLIN, 0};
	char c;
	// Waits up to 5000 ms for the socket to become readable; a read of zero bytes is an orderly
	// end of stream, so a timeout or an arriving data byte both give false.
	return poll(&p, 1, 5000) == 1 && read(fd, &c, 1) == 0;
}

// Only commands starting with "vesk " are kept, and their order is compared too, so a command
// registered in another position fails this test even if the set of words is right.
TEST_F(Link, RegistersTheEightCommandsInOrder)
{
	std::vector<std::string> want = {"vesk show", "vesk ladspa list", "vesk status", "vesk settg", "vesk revert",
		"vesk down", "vesk up", "vesk eq"};
	std::vector<std::string> got;
	for (const std::string &c : standin::cli_commands()) {
		// rfind from position 0 can only match at the start, so this is a prefix test.
		if (c.rfind("vesk ", 0) == 0) {
			got.push_back(c);
		}
	}
	EXPECT_EQ(got, want);
	// The handlers return no candidates even after a full command word and a blank.
	EXPECT_TRUE(standin::cli_complete("vesk settg ").empty()) << "handlers offer no completion";
}

struct usage_case {
	const char *what; /* the console line */
	const char *usage;
};

// Each parameter is a console line with too few or too many words, paired with the usage text the
// command must print back.
class WrongWordCount : public cli_test, public ::testing::WithParamInterface<usage_case> {};

TEST_P(WrongWordCount, ShowsTheUsage)
{
	// Without this channel a lookup failure could hide the usage check; with it, RESULT_SHOWUSAGE
	// can only come from the word count.
	listed("club", 240); /* the section exists: only the word count is wrong */
	standin::CliResult r = standin::cli(GetParam().what);
	ASSERT_TRUE(r.found);
	EXPECT_EQ(r.result, RESULT_SHOWUSAGE);
	// The whole output must be the usage text alone, with no "Command ... failed." line added.
	EXPECT_EQ(r.output, GetParam().usage);
}

// Each command gets one line a word short and one a word long; for eq, "vesk eq club" is one word
// short and "vesk eq club frob" is judged wrong as well.
INSTANTIATE_TEST_SUITE_P(Commands, WrongWordCount,
	::testing::Values(usage_case{"vesk settg club", SVX_USAGE_SETTG}, usage_case{"vesk settg club 1 2", SVX_USAGE_SETTG},
		usage_case{"vesk revert", SVX_USAGE_REVERT}, usage_case{"vesk revert club x", SVX_USAGE_REVERT},
		usage_case{"vesk down", SVX_USAGE_DOWN}, usage_case{"vesk down club x", SVX_USAGE_DOWN},
		usage_case{"vesk up", SVX_USAGE_UP}, usage_case{"vesk up club x", SVX_USAGE_UP},
		usage_case{"vesk eq club", SVX_USAGE_EQ}, usage_case{"vesk eq club frob", SVX_USAGE_EQ}),
	case_name());

struct tg_case {
	const char *what; /* the TG word */
	const char *message;
};

class BadTg : public cli_test, public ::testing::WithParamInterface<tg_case> {};

// The section "nowhere" is unknown, so a TG message in the output proves the TG was parsed and
// rejected before the section lookup.
TEST_P(BadTg, IsRefusedBeforeTheSectionIsLookedUp)
{
	/* No channel has the section: the TG is judged first. */
	standin::CliResult r = standin::cli(std::string("vesk settg nowhere ") + GetParam().what);
	EXPECT_EQ(r.result, RESULT_FAILURE);
	// On failure the console prints the handler's message, then "Command '<line>' failed." with
	// the line exactly as typed.
	EXPECT_EQ(r.output, std::string(GetParam().message) + "Command 'vesk settg nowhere " + GetParam().what +
		"' failed.\n");
}

// Zero, letters, trailing junk, an explicit sign and "00" all get the same message; values past
// 4294967295 are echoed as typed, even one far beyond 64 bits.
INSTANTIATE_TEST_SUITE_P(Words, BadTg,
	::testing::Values(tg_case{"0", "TG must be a non-zero number\n"}, tg_case{"abc", "TG must be a non-zero number\n"},
		tg_case{"240x", "TG must be a non-zero number\n"}, tg_case{"-5", "TG must be a non-zero number\n"},
		tg_case{"+5", "TG must be a non-zero number\n"}, tg_case{"00", "TG must be a non-zero number\n"},
		tg_case{"4294967296", "TG 4294967296 is above 4294967295\n"},
		tg_case{"99999999999999999999999", "TG 99999999999999999999999 is above 4294967295\n"}),
	case_name());

/* Every command fails on a section without a call or a standing link, and
 * says why: vesk.conf has no such section, or it has one with nothing up
 * to steer. */
TEST_F(Link, ASectionWithNothingUpFailsForEveryCommandAndSaysWhy)
{
	// [settings] is not an endpoint section, [idle] is a real endpoint with no channel, and
	// ";;[old]" is commented out, so each reaches a different branch of the section lookup.
	conf_.conf("[settings]\nmax_dialout=4\n"
		   "[idle]\nhost=127.0.0.1\nsatellite_id=pbx\nsecret=s\ntg=240\n"
		   ";;[old]\n;;host=127.0.0.2\n");
	// A live channel in another section, so every failure below comes from the section named, not
	// from an empty channel table.
	listed("club", 240);
	const struct {
		const char *section;
		const char *message;
	} cases[] = {
		{"other", "No such VESK section: other\n"},
		{"old", "No such VESK section: old\n"},           /* disabled with ";;" */
		{"settings", "No such VESK section: settings\n"}, /* not an endpoint section */
		{"idle", "VESK/idle: no call and no standing link, nothing to steer\n"},
		{"IDLE", "VESK/IDLE: no call and no standing link, nothing to steer\n"},
	};
	for (const auto &k : cases) {
		// Each section is tried with all four commands; the "%s" placeholder is replaced in a copy
		// of the template.
		for (std::string line : {"vesk settg %s 240", "vesk revert %s", "vesk down %s", "vesk up %s"}) {
			line.replace(line.find("%s"), 2, k.section);
			standin::CliResult r = standin::cli(line);
			EXPECT_EQ(r.result, RESULT_FAILURE) << line;
			EXPECT_EQ(r.output, std::string(k.message) + "Command '" + line + "' failed.\n");
		}
	}
}

TEST_F(Link, SettgSteersTheFirstChannelOfTheSectionAndTheTrunkFilterHoldsAll)
{
	svx_pvt *first = listed("club", 240);
	svx_pvt *second = listed("club", 262);
	ASSERT_EQ(trunk_attach(first, &club, "club"), 0);
	ASSERT_EQ(trunk_attach(second, &club, "club"), 0);
	// Cleared first so the check at the end proves that settg itself marks the filter for
	// resending.
	first->trunk->filter_dirty = 0;

	// The section is matched ignoring case, and the message uses the channel's own spelling
	// "club"; 4294967295 is the largest TG accepted.
	standin::CliResult r = standin::cli("vesk settg CLUB 4294967295");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	EXPECT_EQ(r.output, "VESK/club: TG -> 4294967295\n");
	EXPECT_EQ(first->tg, 4294967295u);
	// The node name follows the TG: "sip-tg" plus its decimal value.
	EXPECT_STREQ(first->node, "sip-tg4294967295");
	// Only the first listed channel of the section is steered; the second keeps TG 262 yet still
	// shares the trunk.
	EXPECT_EQ(second->tg, 262u);
	// The filter lists every node's TG in attach order, so the new first TG comes before the
	// second's 262.
	EXPECT_EQ(filter_of(first->trunk), "4294967295,262");
	EXPECT_TRUE(first->trunk->filter_dirty) << "the worker must send the new filter";
}

TEST_F(Link, RevertOnAHeldDownLinkChangesTheTgButLeavesTheLinkDown)
{
	svx_pvt *p = listed("club", 240);
	ASSERT_EQ(trunk_attach(p, &club, "club"), 0);
	ASSERT_EQ(standin::cli("vesk settg club 9").result, RESULT_SUCCESS);
	ASSERT_EQ(standin::cli("vesk down club").result, RESULT_SUCCESS);

	// Revert goes back to default_tg 240, fixes the node name and filter, and leaves the operator
	// hold in place.
	standin::CliResult r = standin::cli("vesk revert club");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	EXPECT_EQ(r.output, "VESK/club: TG -> default 240\n");
	EXPECT_EQ(p->tg, 240u);
	EXPECT_STREQ(p->node, "sip-tg240");
	EXPECT_EQ(filter_of(p->trunk), "240");
	EXPECT_TRUE(p->trunk->held_down);
}

TEST_F(Link, DownShutsTheSocketAndHoldsItAndUpReleasesOnTheDefaultTg)
{
	int peer = -1;
	// The returned trunk has a live socket; its other end is written to peer so the test can watch
	// what the far side sees.
	svx_trunk *t = socket_trunk(club, &peer);
	svx_pvt *a = listed("club", 240);
	ASSERT_EQ(trunk_attach(a, &club, "club"), 0);

	standin::CliResult r = standin::cli("vesk down club");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	EXPECT_EQ(r.output, "VESK/club: link DOWN (held)\n");
	EXPECT_TRUE(t->held_down);
	EXPECT_TRUE(peer_sees_eof(peer));
	// The command shuts the socket down so the peer sees end of stream, but leaves the descriptor
	// open for the worker to close.
	EXPECT_GE(t->sock, 0) << "the worker closes it, not the command";

	/* A second channel shares the trunk: both messages say so. */
	svx_pvt *b = listed("other", 262);
	// Another section on the same endpoint joins the same trunk, so a down on it warns that every
	// node on the trunk is affected.
	ASSERT_EQ(trunk_attach(b, &club, "other"), 0);
	EXPECT_EQ(standin::cli("vesk down other").output,
		"VESK/other: link DOWN (held)  [shared trunk \xE2\x80\x94 affects ALL its nodes]\n");

	// Moving club to TG 91 first shows that up also reverts the channel to its default TG; the
	// filter then reads "240,262".
	ASSERT_EQ(standin::cli("vesk settg club 91").result, RESULT_SUCCESS);
	r = standin::cli("vesk up club");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	EXPECT_EQ(r.output, "VESK/club: link UP (default TG 240)  [shared trunk]\n");
	EXPECT_FALSE(t->held_down);
	EXPECT_EQ(a->tg, 240u);
	EXPECT_EQ(filter_of(t), "240,262");
}

TEST_F(Link, DownWithAClosedSocketOnlyHolds)
{
	int peer = -1;
	svx_trunk *t = socket_trunk(club, &peer);
	{
		// The socket is closed and marked -1 under tcp_lock, the lock taken around trunk socket
		// changes.
		svx_mutex_guard g(&t->tcp_lock);
		close(t->sock);
		t->sock = -1;
	}
	svx_pvt *p = listed("club", 240);
	ASSERT_EQ(trunk_attach(p, &club, "club"), 0);
	// With no socket left, down still succeeds and sets the hold, printing the same message as
	// with a live socket.
	EXPECT_EQ(standin::cli("vesk down club").output, "VESK/club: link DOWN (held)\n");
	EXPECT_TRUE(t->held_down);
}

TEST_F(Link, ChannelWithoutATrunk)
{
	svx_pvt *p = listed("club", 240);
	// A channel with no trunk cannot be held down, so down fails.
	standin::CliResult r = standin::cli("vesk down club");
	EXPECT_EQ(r.result, RESULT_FAILURE);
	EXPECT_EQ(r.output, "VESK/club: no trunk attached\nCommand 'vesk down club' failed.\n");

	p->tg = 9;
	// Up still succeeds without a trunk: it only resets the TG from 9 to default 240, and the
	// message omits the shared-trunk note.
	r = standin::cli("vesk up club");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	EXPECT_EQ(r.output, "VESK/club: link UP (default TG 240)\n");
	EXPECT_EQ(p->tg, 240u);
}

TEST_F(Link, DownAndUpReachAStandingTrunkThatNoChannelHas)
{
	int peer = -1;
	svx_trunk *t = socket_trunk(club, &peer);
	// The trunk is named "Watch" with no channel attached, so down and up must find it through the
	// trunk list; the messages use this spelling even when typed otherwise.
	ast_copy_string(t->section, "Watch", sizeof(t->section));
	ast_copy_string(t->monitor, "91,240", sizeof(t->monitor));

	standin::CliResult r = standin::cli("vesk down watch");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	EXPECT_EQ(r.output, "VESK/Watch: link DOWN (held)\n");
	EXPECT_TRUE(t->held_down);
	EXPECT_TRUE(peer_sees_eof(peer));

	r = standin::cli("vesk up WATCH");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	// For a standing trunk, up names the TGs of its monitor text instead of a default TG.
	EXPECT_EQ(r.output, "VESK/Watch: link UP (standing, TGs '91,240')\n");
	EXPECT_FALSE(t->held_down);

	/* settg and revert still need a channel, and say so. */
	for (const char *line : {"vesk settg watch 240", "vesk revert watch"}) {
		r = standin::cli(line);
		EXPECT_EQ(r.result, RESULT_FAILURE) << line;
		EXPECT_EQ(r.output, std::string("VESK/Watch: no call up; a standing link has no TG of its own to switch\n") +
			"Command '" + line + "' failed.\n");
	}
}

}  // namespace
