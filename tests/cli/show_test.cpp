/* "vesk show": the six lines of each channel, with and without a trunk,
 * and the markers of the TG line. */
#include <gtest/gtest.h>

#include "cli/cli_fixture.h"
#include "support/case_name.h"

namespace {

using Show = cli_test;

// The host and port of this endpoint appear in the first line of each attached channel's show
// output.
const svx_endpoint club = make_endpoint("relay.example", 5300, "pbx", "secret");

TEST_F(Show, NoChannelsPrintNothing)
{
	// Extra words after "show" are accepted, and with no channel the output is empty rather than a
	// header.
	standin::CliResult r = standin::cli("vesk show extra words");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	EXPECT_EQ(r.output, "");
}

TEST_F(Show, ChannelOnAConnectedTrunkAndOneWithout)
{
	int peer = -1;
	svx_trunk *t = socket_trunk(club, &peer);
	// Set by hand, so the CONNECTED and "connected" words come from this flag, not from a
	// handshake.
	t->connected = 1;
	svx_pvt *p = listed("club", 240);
	p->jitter = 60;
	p->tx_hold = 1500;
	// Printed as "6dB": the gain is shown as a whole number.
	p->rx_gain = 6.4f;
	p->rx_agc = 1;
	p->tx_gain = -3;
	p->tx_eq_in_force = 1;
	p->keyed = 1;
	p->txframes = 12;
	p->txbadsize = 1;
	p->txbadlen = 480;
	p->starts = 2;
	p->stops = 1;
	p->rxframes = 99;
	p->fec = 3;
	p->plc = 4;
	ASSERT_EQ(trunk_attach(p, &club, "club"), 0);
	// A channel with no trunk: its endpoint fields print as "?" and 0, and its trunk line shows 0
	// nodes and an empty filter.
	listed("loose", 91);

	EXPECT_EQ(standin::cli("vesk show").output,
		"VESK/club: relay.example:5300 TG 240 login 'pbx' node 'sip-tg240' \xE2\x80\x94 CONNECTED, tx keyed\n"
		"    trunk 'pbx' connected  (1 node sharing, filter='240')\n"
		"    jitter=60ms tx_hold=1500ms  rx[gain=6dB agc=on eq=off]  tx[gain=-3dB agc=off eq=on]\n"
		"    default_tg=240 tg_timeout=0s\n"
		"    txframes=12 txbadsize=1(last datalen=480) starts=2 stops=1\n"
		"    rxframes=99 fec=3 plc=4\n"
		"VESK/loose: ?:0 TG 91 login '?' node 'sip-tg91' \xE2\x80\x94 down, tx idle\n"
		"    trunk '?' disconnected  (0 nodes sharing, filter='')\n"
		"    jitter=0ms tx_hold=0ms  rx[gain=0dB agc=off eq=off]  tx[gain=0dB agc=off eq=off]\n"
		"    default_tg=91 tg_timeout=0s\n"
		"    txframes=0 txbadsize=0(last datalen=0) starts=0 stops=0\n"
		"    rxframes=0 fec=0 plc=0\n");
}

/* The TG line alone. */
std::string tg_line(const std::string &show)
{
	size_t at = show.find("    default_tg=");
	// Cuts from the start of the default_tg line up to and including its newline; gives "" when
	// show printed no such line.
	return at == std::string::npos ? "" : show.substr(at, show.find('\n', at) + 1 - at);
}

struct marker_case {
	const char *what;
	uint32_t tg;       /* current TG; default is 240 */
	int tg_timeout;    /* seconds */
	bool held_down;
	const char *line;
};

class Marker : public cli_test, public ::testing::WithParamInterface<marker_case> {};

TEST_P(Marker, OfTheTgLine)
{
	const marker_case &c = GetParam();
	int peer = -1;
	svx_trunk *t = socket_trunk(club, &peer);
	// The hold is set before attaching so the marker reflects the trunk state the channel joins.
	t->held_down = c.held_down;
	svx_pvt *p = listed("club", 240);
	ASSERT_EQ(trunk_attach(p, &club, "club"), 0);
	p->tg = c.tg;
	p->tg_timeout = c.tg_timeout;
	EXPECT_EQ(tg_line(standin::cli("vesk show").output), c.line);
}

// Markers: none on the default TG; "[temp TG]" off default, with "will auto-revert" when
// tg_timeout is non-zero; "[operator DOWN]" replaces either when the trunk is held.
INSTANTIATE_TEST_SUITE_P(Show, Marker,
	::testing::Values(marker_case{"default TG", 240, 600, false, "    default_tg=240 tg_timeout=600s\n"},
		marker_case{"temporary TG that reverts", 91, 600, false,
			"    default_tg=240 tg_timeout=600s  [temp TG \xE2\x80\x94 will auto-revert]\n"},
		marker_case{"temporary TG without a time-out", 91, 0, false, "    default_tg=240 tg_timeout=0s  [temp TG]\n"},
		marker_case{"held down wins over a temporary TG", 91, 600, true,
			"    default_tg=240 tg_timeout=600s  [operator DOWN]\n"},
		marker_case{"held down on the default TG", 240, 0, true, "    default_tg=240 tg_timeout=0s  [operator DOWN]\n"}),
	case_name());

TEST_F(Show, TwoChannelsSharingATrunkCountInThePlural)
{
	svx_pvt *a = listed("club", 240);
	svx_pvt *b = listed("other", 262);
	ASSERT_EQ(trunk_attach(a, &club, "club"), 0);
	ASSERT_EQ(trunk_attach(b, &club, "other"), 0);
	std::string out = standin::cli("vesk show").output;
	// With two nodes the count reads "nodes" in the plural, and the filter joins both TGs in
	// attach order.
	EXPECT_NE(out.find("    trunk 'pbx' disconnected  (2 nodes sharing, filter='240,262')\n"), std::string::npos) << out;
}

}  // namespace
