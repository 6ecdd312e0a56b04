/* NodeList and ClientStatus objects, node names and node-info files. */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "proto/buf.h"
#include "proto/satellite.h"
#include "support/case_name.h"
#include "support/conf_dir.h"
#include "trunk/nodeinfo.h"
#include "trunk_fixture.h"

namespace {

using json = nlohmann::json;

// Its id pbx1 appears as sat_id inside node_info and in the log prefix checked below.
const svx_endpoint sat = make_endpoint("localhost", 1, "pbx1", "s");
// A path that never exists, so channels use the plain node-info template.
const char *const no_file = "/nonexistent/node_info.json";

/* The NodeList the trunk sends now, parsed back with the module's parser. */
std::vector<ss_peer_node> sent_node_list(svx_trunk *t, int peer)
{
	// Sends the list, then reads the single frame the trunk wrote to the peer socket.
	trunk_send_node_list(t, 1);
	uint16_t type = 0;
	std::string payload;
	EXPECT_TRUE(read_frame(peer, &type, &payload));
	EXPECT_EQ(type, SS_MSG_NODE_LIST);
	// There is room for 40 nodes; a negative parse result is clamped to an empty list, after the
	// EXPECT has recorded the failure.
	std::vector<ss_peer_node> nodes(40);
	int n = ss_parse_peer_node_list(reinterpret_cast<const uint8_t *>(payload.data()), payload.size(),
		nodes.data(), nodes.size());
	EXPECT_GE(n, 0);
	nodes.resize(n < 0 ? 0 : n);
	return nodes;
}

class NodeList : public trunk_test {
protected:
	conf_dir files;
	int peer = -1;
	svx_trunk *t = nullptr;

	void SetUp() override
	{
		trunk_test::SetUp();
		// Each test gets a trunk on a socket whose other end is peer, where sent frames are read.
		t = socket_trunk(sat, &peer);
	}
	svx_pvt *attached(const char *section, uint32_t tg, const char *nodeinfo = no_file)
	{
		svx_pvt *p = channel(section, tg);
		// Without a nodeinfo argument a channel points at no_file, so it gets the template.
		ast_copy_string(p->nodeinfo, nodeinfo, sizeof(p->nodeinfo));
		EXPECT_EQ(trunk_attach(p, &sat, section), 0);
		return p;
	}
};

TEST_F(NodeList, IdleNodeWithoutFileUsesPlainTemplate)
{
	attached("club", 240);
	auto nodes = sent_node_list(t, peer);
	ASSERT_EQ(nodes.size(), 1u);
	EXPECT_STREQ(nodes[0].callsign, "sip-tg240");
	EXPECT_EQ(nodes[0].tg, 240u);
	EXPECT_STREQ(nodes[0].sat_id, "");
	EXPECT_STREQ(nodes[0].location, "");
	// The byte-exact string fixes the member order callsign, sw, swVer, protoVer, nodeClass, tg,
	// isTalker, sat_id; the parsed sat_id field stays "" while sat_id inside node_info is pbx1.
	EXPECT_STREQ(nodes[0].node_info,
		"{\"callsign\":\"sip-tg240\",\"sw\":\"chan_vesk_svx\",\"swVer\":\"0.2\",\"protoVer\":{\"majorVer\":2,"
		"\"minorVer\":0},\"nodeClass\":\"pbx\",\"tg\":240,\"isTalker\":false,\"sat_id\":\"pbx1\"}");
	EXPECT_TRUE(json::accept(nodes[0].node_info));
}

TEST_F(NodeList, LocationComesBeforeNodeClassAndTalkerShows)
{
	svx_pvt *p = attached("club", 240);
	ast_copy_string(p->node_location, "QX1ABC via Town", sizeof(p->node_location));
	// A receiving talker alone is enough to set isTalker true.
	p->rx_talker = 1;
	auto nodes = sent_node_list(t, peer);
	ASSERT_EQ(nodes.size(), 1u);
	EXPECT_STREQ(nodes[0].node_info,
		"{\"callsign\":\"sip-tg240\",\"sw\":\"chan_vesk_svx\",\"swVer\":\"0.2\",\"protoVer\":{\"majorVer\":2,"
		"\"minorVer\":0},\"nodeLocation\":\"QX1ABC via Town\",\"nodeClass\":\"pbx\",\"tg\":240,\"isTalker\":true,"
		"\"sat_id\":\"pbx1\"}");
	EXPECT_TRUE(json::accept(nodes[0].node_info));
}

TEST_F(NodeList, FileMembersExtendTheObjectWithoutTrailingCommas)
{
	// The file has trailing commas after 2 and after the array. The expected text drops both
	// commas but keeps their white space, and the file's opening brace goes, so its members follow
	// sat_id after one comma.
	std::string path = files.write("node_info.json",
		"{\n  \"nodeLocation\": \"Hilltop\",\n  \"qth\": [1, 2,\n ],\n}\n");
	svx_pvt *p = attached("club", 240, path.c_str());
	p->tx_talker = 1;
	auto nodes = sent_node_list(t, peer);
	ASSERT_EQ(nodes.size(), 1u);
	EXPECT_STREQ(nodes[0].node_info,
		"{\"callsign\":\"sip-tg240\",\"sw\":\"chan_vesk_svx\",\"swVer\":\"0.2\",\"protoVer\":{\"majorVer\":2,"
		"\"minorVer\":0},\"tg\":240,\"isTalker\":true,\"sat_id\":\"pbx1\",\"nodeLocation\": \"Hilltop\",\n"
		"  \"qth\": [1, 2\n ]\n}\n");
	json j = json::parse(nodes[0].node_info);
	EXPECT_EQ(j["qth"].size(), 2u);
	EXPECT_EQ(j["isTalker"], true);
	// When a file is read, nodeClass is not added.
	EXPECT_EQ(j.count("nodeClass"), 0u);
}

TEST_F(NodeList, ListedOrEmptyNameBecomesAslSection)
{
	attached("club", 240);
	svx_pvt *q = attached("quiet", 91);
	// An empty node name is replaced the same way as a name that is already listed.
	q->node[0] = '\0';
	attached("free", 262);
	{
		svx_mutex_guard g(&t->nodes_lock);
		// Remote names are compared without case, so SIP-TG240 clashes with club's sip-tg240 and
		// club becomes ASL-club; free's sip-tg262 is not listed and keeps its name. The lock is
		// taken while the remote list is written.
		ast_copy_string(t->remote_nodes[0], "QX9ZZZ", sizeof(t->remote_nodes[0]));
		ast_copy_string(t->remote_nodes[1], "SIP-TG240", sizeof(t->remote_nodes[1]));
		t->remote_count = 2;
	}
	auto nodes = sent_node_list(t, peer);
	ASSERT_EQ(nodes.size(), 3u);
	EXPECT_STREQ(nodes[0].callsign, "ASL-club");
	EXPECT_STREQ(nodes[1].callsign, "ASL-quiet");
	EXPECT_STREQ(nodes[2].callsign, "sip-tg262");
	for (const auto &n : nodes) {
		json j = json::parse(n.node_info);
		EXPECT_EQ(j["callsign"], n.callsign);
	}
}

TEST_F(NodeList, QuotesAndBackslashesAreEscaped)
{
	svx_trunk *odd;
	// A satellite id with a quote and a backslash checks that sat_id is escaped too.
	svx_endpoint e = make_endpoint("localhost", 2, "pbx\"1\\", "s");
	int peer2;
	odd = socket_trunk(e, &peer2);
	svx_pvt *p = channel("club", 240);
	ast_copy_string(p->nodeinfo, no_file, sizeof(p->nodeinfo));
	ast_copy_string(p->node_location, "Town \"North\" \\ 5\tkm", sizeof(p->node_location));
	ASSERT_EQ(trunk_attach(p, &e, "club"), 0);
	auto nodes = sent_node_list(odd, peer2);
	ASSERT_EQ(nodes.size(), 1u);
	EXPECT_NE(strstr(nodes[0].node_info, "\"nodeLocation\":\"Town \\\"North\\\" \\\\ 5\\tkm\","), nullptr)
		<< nodes[0].node_info;
	json j = json::parse(nodes[0].node_info);
	EXPECT_EQ(j["nodeLocation"], "Town \"North\" \\ 5\tkm");
	EXPECT_EQ(j["sat_id"], "pbx\"1\\");
}

TEST_F(NodeList, EmptyTrunkSendsNoEntries)
{
	trunk_send_node_list(t, 1);
	uint16_t type;
	std::string payload;
	ASSERT_TRUE(read_frame(peer, &type, &payload));
	EXPECT_EQ(type, SS_MSG_NODE_LIST);
	// With no channels the NodeList payload is exactly 14 zero bytes.
	EXPECT_EQ(payload, std::string(14, '\0'));
}

TEST_F(NodeList, LogsAtLevelFour)
{
	attached("club", 240);
	// Verbosity is set back to 0 afterwards, so logging at level four stays limited to this test.
	standin::set_verbosity(4);
	standin::log_clear();
	sent_node_list(t, peer);
	EXPECT_TRUE(standin::log_has("VESK[pbx1]: sent NodeList (1 node(s))\n"));
	standin::set_verbosity(0);
}

/* ---- Node-info files ---------------------------------------------------- */

struct read_case {
	const char *what;
	// For a NULL content the test reads no_file.
	const char *content; /* NULL: no file */
	int ok;
	const char *members;
};

/* Shown in place of the raw bytes of a case in test listings. */
void PrintTo(const read_case &c, std::ostream *os)
{
	*os << c.what;
}

class NodeInfoRead : public ::testing::TestWithParam<read_case> {};

TEST_P(NodeInfoRead, MembersAfterTheBrace)
{
	const read_case &c = GetParam();
	conf_dir dir;
	std::string path = c.content ? dir.write("n.json", c.content) : std::string(no_file);
	// The output is compared only on success; a failed read is checked by its return value alone.
	char out[SVX_NODEINFO_SIZE] = "untouched";
	EXPECT_EQ(nodeinfo_read(path.c_str(), out), c.ok);
	if (c.ok) {
		EXPECT_STREQ(out, c.members);
	}
}

// A read fails when nothing but white space follows the first brace. Text before the brace is
// skipped, and a comma followed only by white space up to ] or } is removed. A comma at the end of
// the text, or before \v, stays. The scan works on text, so commas inside strings are removed too.
const read_case read_cases[] = {
	{"missing file", nullptr, 0, nullptr},
	{"empty file", "", 0, nullptr},
	{"no brace", "\"a\": 1", 0, nullptr},
	{"empty object", "{ }", 0, nullptr},
	{"only white space after the brace", "{ \n\t\r", 0, nullptr},
	{"text before the brace skipped", "junk {\"a\":1}", 1, "\"a\":1}"},
	{"trailing commas removed", "{\"a\":[1,2, ],\"b\":3,\n}", 1, "\"a\":[1,2 ],\"b\":3\n}"},
	{"comma at the end of the text stays", "{\"a\":1,", 1, "\"a\":1,"},
	{"comma before another control character stays", "{\"a\":1,\v}", 1, "\"a\":1,\v}"},
	{"textual scan also touches strings", "{\"a\":\"x, }\"}", 1, "\"a\":\"x }\"}"},
};

INSTANTIATE_TEST_SUITE_P(Cases, NodeInfoRead, ::testing::ValuesIn(read_cases), case_name());

TEST(ClientStatus, WithAndWithoutFile)
{
	conf_dir dir;
	char out[SVX_NODEINFO_SIZE];
	ASSERT_EQ(nodeinfo_status_json(no_file, "sip-tg240", out), 1);
	EXPECT_STREQ(out, "{\"callsign\":\"sip-tg240\",\"sw\":\"chan_svx_vesk\",\"swVer\":\"0.2\"}");
	EXPECT_TRUE(json::accept(out));

	std::string path = dir.write("n.json", "{\"nodeLocation\":\"Hilltop\",}");
	ASSERT_EQ(nodeinfo_status_json(path.c_str(), "sip-tg240", out), 1);
	EXPECT_STREQ(out, "{\"callsign\":\"sip-tg240\",\"sw\":\"chan_svx_vesk\",\"swVer\":\"0.2\",\"nodeLocation\":\"Hilltop\"}");
	EXPECT_EQ(json::parse(out)["nodeLocation"], "Hilltop");

	// A quote in the callsign is escaped, so the result still parses.
	ASSERT_EQ(nodeinfo_status_json(no_file, "a\"b", out), 1);
	EXPECT_EQ(json::parse(out)["callsign"], "a\"b");
}

TEST(ClientStatus, TooLongIsNotSent)
{
	conf_dir dir;
	// 4070 characters of padding together with the fixed members do not fit, and the status JSON
	// is refused with 0 instead.
	std::string path = dir.write("n.json", "{\"pad\":\"" + std::string(4070, 'x') + "\"}");
	char out[SVX_NODEINFO_SIZE];
	EXPECT_EQ(nodeinfo_status_json(path.c_str(), "sip-tg240", out), 0);
}

TEST(NodeInfoJson, CutAt4095Characters)
{
	conf_dir dir;
	std::string path = dir.write("n.json", "{\"pad\":\"" + std::string(4070, 'x') + "\"}");
	char out[SVX_NODEINFO_SIZE];
	nodeinfo_json(path.c_str(), "sip-tg240", 240, 0, "pbx1", "", out);
	// The same file is accepted by nodeinfo_json but cut to 4095 characters.
	EXPECT_EQ(strlen(out), 4095u);
}

}  // namespace
