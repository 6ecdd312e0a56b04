/* vesk-node's manager interface answers a manager client as the real host
 * does: banner, Login, Command, Ping, Logoff, errors, ActionID. */
#include <gtest/gtest.h>

#include "panel/programs.h"

namespace {

const char kSection[] = "[alpha]\nhost = 127.0.0.1\nport = 9\nsatellite_id = alpha\nsecret = x\ntg = 2620\n";

class NodeAmi : public ::testing::Test {
protected:
	void SetUp() override
	{
		dir_.write("vesk.conf", kSection);
		node_ = std::make_unique<Node>(dir_.path(), "sleep 3600\n");
		ASSERT_GT(node_->ami_port(), 0) << node_->output();
	}
	NodeDir dir_;
	std::unique_ptr<Node> node_;
};

TEST_F(NodeAmi, WrongCredentialsAreRefusedAndTheSessionEnds)
{
	struct Case {
		const char *what;
		const char *login;
	} cases[] = {
		{"wrong secret", "Username: panel\r\nSecret: guess\r\n"},
		{"unknown user", "Username: root\r\nSecret: ami-s3cret\r\n"},
		{"no secret", "Username: panel\r\n"},
	};
	for (const Case &c : cases) {
		AmiSession s(node_->ami_port());
		EXPECT_EQ(s.banner(), "Asterisk Call Manager/11.0.0\r\n") << c.what;
		EXPECT_EQ(s.ask(std::string("Action: Login\r\nActionID: 7\r\n") + c.login + "\r\n"),
			"Response: Error\r\nActionID: 7\r\nMessage: Authentication failed\r\n\r\n")
			<< c.what;
		EXPECT_TRUE(s.closed_by_peer()) << c.what;
	}
	EXPECT_EQ(node_->output().find("ami-s3cret"), std::string::npos) << "a secret was printed";
	EXPECT_EQ(node_->output().find("guess"), std::string::npos) << "a secret was printed";
}

TEST_F(NodeAmi, CommandAnswersWithTheConsoleOutputLineByLine)
{
	AmiSession s(node_->ami_port());
	s.banner();
	EXPECT_EQ(s.ask("Action: Command\r\nCommand: vesk status\r\n\r\n"),
		"Response: Error\r\nMessage: Permission denied\r\n\r\n");
	EXPECT_EQ(s.ask("Action: Login\r\nUsername: panel\r\nSecret: ami-s3cret\r\n\r\n"),
		"Response: Success\r\nMessage: Authentication accepted\r\n\r\n");

	/* One Output line per console line; the last line feed dropped. */
	EXPECT_EQ(s.ask("Action: Command\r\nActionID: a-1\r\nCommand: vesk status\r\n\r\n"),
		"Response: Success\r\nActionID: a-1\r\nMessage: Command output follows\r\n"
		"Output: {\"channels\":0,\"trunks\":[{\"section\":\"alpha\",\"host\":\"127.0.0.1\",\"port\":9,"
		"\"standing\":false,\"live\":false,\"connected\":false,\"nodes\":0,\"filter\":\"\",\"disabled\":false}],"
		"\"talkers\":[]}\r\n\r\n");
	const std::string usage = s.ask("Action: Command\r\nCommand: vesk eq alpha\r\n\r\n");
	EXPECT_EQ(usage.rfind("Response: Error\r\nMessage: Command output follows\r\nOutput: Usage: vesk eq <section> clear\r\n"
		"Output:        vesk eq <section> set", 0), 0u) << usage;
	const std::string none = s.ask("Action: Command\r\nCommand: dial VESK/alpha\r\n\r\n");
	EXPECT_NE(none.find("Response: Error\r\n"), std::string::npos) << none;
	EXPECT_NE(none.find("Output: No such command 'dial VESK/alpha'"), std::string::npos) << none;
	EXPECT_EQ(s.ask("Action: Command\r\n\r\n"), "Response: Error\r\nMessage: No command provided\r\n\r\n");

	const std::string ping = s.ask("Action: Ping\r\nActionID: p\r\n\r\n");
	EXPECT_EQ(ping.rfind("Response: Success\r\nActionID: p\r\nPing: Pong\r\nTimestamp: ", 0), 0u) << ping;
	EXPECT_EQ(s.ask("Action: Originate\r\n\r\n"), "Response: Error\r\nMessage: Invalid/unknown command: Originate. "
		"Use Action: ListCommands to show available commands.\r\n\r\n");
	EXPECT_EQ(s.ask("Action: Logoff\r\nActionID: bye\r\n\r\n"),
		"Response: Goodbye\r\nActionID: bye\r\nMessage: Thanks for all the fish.\r\n\r\n");
	EXPECT_TRUE(s.closed_by_peer());
}

TEST(NodeAmiSettings, NoManagerWithoutAnEnabledManagerConf)
{
	NodeDir dir;
	dir.write("vesk.conf", kSection);
	dir.write("manager.conf", "[general]\nenabled = no\nport = 0\n\n[panel]\nsecret = x\n");
	NodeRun r = run_node(dir.path(), "vesk status\n");
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(r.out.find("manager listening"), std::string::npos) << r.out;
}

}  // namespace
