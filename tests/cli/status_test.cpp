/* "vesk status": the JSON document, read back with a real JSON parser, in
 * every state it reports; ordinary values byte for byte. */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_fixture.h"

namespace {

using json = nlohmann::json;

// Fixture that runs "vesk status" and keeps the raw text in raw_ for byte-for-byte checks next to
// parsed ones.
class Status : public cli_test {
protected:
	/* Runs the command and parses its output; fails the test on bad JSON. */
	json status()
	{
		standin::CliResult r = standin::cli("vesk status");
		EXPECT_EQ(r.result, RESULT_SUCCESS);
		raw_ = r.output;
		EXPECT_FALSE(raw_.empty());
		// Checked after the empty test above; the document must end in a newline.
		EXPECT_EQ(raw_.back(), '\n');
		// Non-throwing parse: bad JSON becomes a discarded value and fails the test through the
		// check below instead of aborting it.
		json doc = json::parse(raw_, nullptr, false);
		EXPECT_FALSE(doc.is_discarded()) << "not JSON: " << raw_;
		return doc;
	}
	std::string raw_;
};

// Only club, byid and the ";;"-disabled old appear as trunks; nohost, noid, emptyid, the
// single-";" section and the disabled [settings] are all left out of the status document.
const char *const kConf =
	"[settings]\n"
	"max_dialout = 4\n"
	"[club]\n"
	"host = relay.example\n"
	"satellite_id = pbx\n"
	"standing = yes\n"
	"[byid]\n"
	"host = other.example\n"
	"port = 5303\n"
	"login = node7\n"
	"[nohost]\n"
	"satellite_id = x\n"
	"[noid]\n"
	"host = relay.example\n"
	"[emptyid]\n"
	"host = relay.example\n"
	"satellite_id =\n"
	"login = fallback\n"
	";;[old]\n"
	";; host = relay4\n"
	";;port= 5301\n"
	";;standing = yes\n"
	";[single]\n"
	";host = nowhere\n"
	";;[settings]\n"
	";;host = reserved\n";

TEST_F(Status, NoChannelsConfiguredAndCommentedOutSectionsByteForByte)
{
	conf_.conf(kConf);
	status();
	// club has no port line and reports 5300; the disabled section keeps its host, port and
	// standing values and is marked disabled.
	EXPECT_EQ(raw_,
		"{\"channels\":0,\"trunks\":["
		"{\"section\":\"club\",\"host\":\"relay.example\",\"port\":5300,\"standing\":true,\"live\":false,"
		"\"connected\":false,\"nodes\":0,\"filter\":\"\",\"disabled\":false},"
		"{\"section\":\"byid\",\"host\":\"other.example\",\"port\":5303,\"standing\":false,\"live\":false,"
		"\"connected\":false,\"nodes\":0,\"filter\":\"\",\"disabled\":false},"
		"{\"section\":\"old\",\"host\":\"relay4\",\"port\":5301,\"standing\":true,\"live\":false,"
		"\"connected\":false,\"nodes\":0,\"filter\":\"\",\"disabled\":true}"
		"],\"talkers\":[]}\n");
}

TEST_F(Status, NoConfigurationStillGivesAWellFormedDocument)
{
	// With no vesk.conf the document still has all three keys, with empty arrays.
	json doc = status();
	EXPECT_EQ(doc["channels"], 0);
	EXPECT_TRUE(doc["trunks"].empty());
	EXPECT_TRUE(doc["talkers"].empty());
}

TEST_F(Status, LiveAndHeldDownTrunksWithTheirChannels)
{
	conf_.conf(kConf);
	int peer = -1;
	const svx_endpoint e = make_endpoint("relay.example", 5300, "pbx", "s");
	svx_trunk *t = socket_trunk(e, &peer);
	t->connected = 1;
	svx_pvt *a = listed("club", 240);
	svx_pvt *b = listed("club", 91);
	ASSERT_EQ(trunk_attach(a, &e, "club"), 0);
	ASSERT_EQ(trunk_attach(b, &e, "club"), 0);
	/* A second endpoint, held down by the operator and so not connected. */
	const svx_endpoint other = make_endpoint("other.example", 5303, "node7", "s");
	svx_trunk *held = socket_trunk(other, &peer);
	svx_pvt *c = listed("byid", 262);
	ASSERT_EQ(trunk_attach(c, &other, "byid"), 0);
	// Holding byid down leaves its trunk live but not connected, as the byid checks below expect.
	ASSERT_EQ(standin::cli("vesk down byid").result, RESULT_SUCCESS);
	EXPECT_TRUE(held->held_down);

	json doc = status();
	EXPECT_EQ(doc["channels"], 3);
	// Trunks follow file order: club, byid, then the disabled old.
	ASSERT_EQ(doc["trunks"].size(), 3u);
	json club = doc["trunks"][0];
	EXPECT_EQ(club["section"], "club");
	EXPECT_EQ(club["live"], true);
	EXPECT_EQ(club["connected"], true);
	EXPECT_EQ(club["nodes"], 2);
	// Both club channels share one trunk, so the filter holds both TGs in attach order.
	EXPECT_EQ(club["filter"], "240,91");
	json byid = doc["trunks"][1];
	EXPECT_EQ(byid["live"], true);
	EXPECT_EQ(byid["connected"], false);
	EXPECT_EQ(byid["nodes"], 1);
	EXPECT_EQ(byid["filter"], "262");
	EXPECT_EQ(doc["trunks"][2]["disabled"], true);
	EXPECT_TRUE(doc["talkers"].empty());
}

TEST_F(Status, TalkersAreListedOnceWhetherSendingReceivingOrBoth)
{
	svx_pvt *idle = listed("idle", 1);
	svx_pvt *tx = listed("tx", 2);
	svx_pvt *rx = listed("rx", 3);
	svx_pvt *both = listed("both", 4);
	(void) idle;
	// keyed marks a channel as sending and rx_talker as receiving; the idle channel has neither
	// and is not listed.
	tx->keyed = 1;
	rx->rx_talker = 1;
	both->keyed = 1;
	both->rx_talker = 1;

	json doc = status();
	EXPECT_EQ(doc["channels"], 4);
	EXPECT_EQ(doc["talkers"], json::parse(R"([
		{"section":"tx","tg":2,"callsign":"sip-tg2","tx":true,"rx":false},
		{"section":"rx","tg":3,"callsign":"sip-tg3","tx":false,"rx":true},
		{"section":"both","tg":4,"callsign":"sip-tg4","tx":true,"rx":true}])"));
	// Also checked as raw text, pinning the key order and compact form of one talker entry.
	EXPECT_NE(raw_.find("{\"section\":\"tx\",\"tg\":2,\"callsign\":\"sip-tg2\",\"tx\":true,\"rx\":false}"),
		std::string::npos);
}

TEST_F(Status, QuotesBackslashesAndControlCharactersStayInsideTheirStrings)
{
	const std::string host = "re\"lay\\x";
	// Section names and hosts carry quotes and backslashes, both in a live section and in a
	// ";;"-disabled one.
	conf_.conf("[q\"uo\\te]\nhost = " + host + "\nsatellite_id = pbx\n;;[d\"is\\abled]\n;;host = a\"b\n");
	int peer = -1;
	const svx_endpoint e = make_endpoint(host.c_str(), 5300, "pbx", "s");
	svx_trunk *t = socket_trunk(e, &peer);
	ast_copy_string(t->monitor, "9\"1,\\2", sizeof(t->monitor));
	svx_pvt *p = listed("q\"uo\\te", 240);
	// The trunk is attached under the name "q", yet the status entry shows the conf section name.
	ASSERT_EQ(trunk_attach(p, &e, "q"), 0);
	ast_copy_string(p->node, "N0\"CALL\\\t", sizeof(p->node));
	p->keyed = 1;

	json doc = status();
	ASSERT_EQ(doc["trunks"].size(), 2u);
	EXPECT_EQ(doc["trunks"][0]["section"], "q\"uo\\te");
	EXPECT_EQ(doc["trunks"][0]["host"], host);
	// The monitor text comes first, then the attached channel's TG 240, each escaped correctly
	// inside the string.
	EXPECT_EQ(doc["trunks"][0]["filter"], "9\"1,\\2,240");
	EXPECT_EQ(doc["trunks"][1]["section"], "d\"is\\abled");
	EXPECT_EQ(doc["trunks"][1]["host"], "a\"b");
	ASSERT_EQ(doc["talkers"].size(), 1u);
	EXPECT_EQ(doc["talkers"][0]["section"], "q\"uo\\te");
	// A tab in the node name must come back intact, so control characters are escaped too.
	EXPECT_EQ(doc["talkers"][0]["callsign"], "N0\"CALL\\\t");
}

TEST_F(Status, TextThatIsNotUtf8IsReadAsLatin1AndUtf8StaysAsItIs)
{
	// One section name has a byte that is not UTF-8 on its own, the host is valid UTF-8, and the
	// second section name holds a three-byte encoded surrogate.
	conf_.conf("[caf\xe9]\nhost = Z\xc3\xbcrich\nsatellite_id = pbx\n[bad\xed\xa0\x80]\nhost = h\nlogin = x\n");
	json doc = status();
	ASSERT_EQ(doc["trunks"].size(), 2u);
	// A byte that does not start valid UTF-8 is re-encoded as two bytes, reading it as Latin-1.
	EXPECT_EQ(doc["trunks"][0]["section"], "caf\xc3\xa9");
	EXPECT_EQ(doc["trunks"][0]["host"], "Z\xc3\xbcrich");
	EXPECT_NE(raw_.find("\"host\":\"Z\xc3\xbcrich\""), std::string::npos) << "valid UTF-8 is copied byte for byte";
	/* An encoded surrogate is no character: each byte is taken as Latin-1. */
	EXPECT_EQ(doc["trunks"][1]["section"], "bad\xc3\xad\xc2\xa0\xc2\x80");
}

}  // namespace
