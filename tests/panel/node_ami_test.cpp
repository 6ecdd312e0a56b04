/* vesk-node's manager interface answers a manager client as the real host
 * does: banner, Login, Command, Ping, Logoff, errors, ActionID; and keeps
 * the host's limits against clients that flood it. */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/stat.h>

#include "panel/programs.h"

namespace {

// One trunk section, alpha, whose host and port reappear in the vesk status output checked below.
const char kSection[] = "[alpha]\nhost = 127.0.0.1\nport = 9\nsatellite_id = alpha\nsecret = x\ntg = 2620\n";

// Each test gets a fresh node, kept running by its script "sleep 3600". A port above 0 means the
// manager is listening.
class NodeAmi : public ::testing::Test {
protected:
	void SetUp() override
	{
		dir_.write("vesk.conf", kSection);
		// The node runs in dir_, where SetUp has just written vesk.conf.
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
	// A fresh session per case: after a failed log-in the node closes the connection.
	for (const Case &c : cases) {
		AmiSession s(node_->ami_port());
		EXPECT_EQ(s.banner(), "Asterisk Call Manager/11.0.0\r\n") << c.what;
		EXPECT_EQ(s.ask(std::string("Action: Login\r\nActionID: 7\r\n") + c.login + "\r\n"),
			"Response: Error\r\nActionID: 7\r\nMessage: Authentication failed\r\n\r\n")
			<< c.what;
		EXPECT_TRUE(s.closed_by_peer()) << c.what;
	}
	// Neither the right secret nor the guessed one may appear in the node's output.
	EXPECT_EQ(node_->output().find("ami-s3cret"), std::string::npos) << "a secret was printed";
	EXPECT_EQ(node_->output().find("guess"), std::string::npos) << "a secret was printed";
}

TEST_F(NodeAmi, CommandAnswersWithTheConsoleOutputLineByLine)
{
	AmiSession s(node_->ami_port());
	s.banner();
	// A Command before Login is refused. With no ActionID in the request, none is echoed.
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
	// A usage error answers Response: Error but still gives its text as Output lines. rfind(...,
	// 0) == 0 checks only the beginning.
	const std::string usage = s.ask("Action: Command\r\nCommand: vesk eq alpha\r\n\r\n");
	EXPECT_EQ(usage.rfind("Response: Error\r\nMessage: Command output follows\r\nOutput: Usage: vesk eq <section> clear\r\n"
		"Output:        vesk eq <section> set", 0), 0u) << usage;
	const std::string none = s.ask("Action: Command\r\nCommand: dial VESK/alpha\r\n\r\n");
	EXPECT_NE(none.find("Response: Error\r\n"), std::string::npos) << none;
	EXPECT_NE(none.find("Output: No such command 'dial VESK/alpha'"), std::string::npos) << none;
	// An Action: Command without a Command header has nothing to run.
	EXPECT_EQ(s.ask("Action: Command\r\n\r\n"), "Response: Error\r\nMessage: No command provided\r\n\r\n");

	const std::string ping = s.ask("Action: Ping\r\nActionID: p\r\n\r\n");
	EXPECT_EQ(ping.rfind("Response: Success\r\nActionID: p\r\nPing: Pong\r\nTimestamp: ", 0), 0u) << ping;
	// Actions other than those the node implements get the host's unknown-command answer.
	EXPECT_EQ(s.ask("Action: Originate\r\n\r\n"), "Response: Error\r\nMessage: Invalid/unknown command: Originate. "
		"Use Action: ListCommands to show available commands.\r\n\r\n");
	EXPECT_EQ(s.ask("Action: Logoff\r\nActionID: bye\r\n\r\n"),
		"Response: Goodbye\r\nActionID: bye\r\nMessage: Thanks for all the fish.\r\n\r\n");
	EXPECT_TRUE(s.closed_by_peer());
}

TEST_F(NodeAmi, ALineOver1024BytesOrAMessageOver128LinesIsRefusedAsTheHostRefusesIt)
{
	AmiSession s(node_->ami_port());
	s.banner();
	ASSERT_EQ(s.ask("Action: Login\r\nUsername: panel\r\nSecret: ami-s3cret\r\n\r\n"),
		"Response: Success\r\nMessage: Authentication accepted\r\n\r\n");
	/* 1024 bytes with the line end is the most a line may take. */
	const std::string command = "Command: vesk eq alpha clear";
	// 28 characters plus 994 spaces is 1022, and with "\r\n" the line is exactly 1024 bytes. One
	// more space, below, makes 1025 and is refused.
	const std::string fits = command + std::string(1022 - command.size(), ' ');
	EXPECT_EQ(s.ask("Action: Command\r\nActionID: fits\r\n" + fits + "\r\n\r\n"),
		"Response: Success\r\nActionID: fits\r\nMessage: Command output follows\r\n"
		"Output: vesk eq: cleared live override for [alpha]\r\n\r\n");
	const std::string refused = "Response: Error\r\nActionID: long\r\nMessage: Failed to parse message: line too long\r\n\r\n";
	EXPECT_EQ(s.ask("Action: Command\r\nActionID: long\r\n" + fits + " \r\n\r\n"), refused);
	/* A megabyte on one line is passed over, not kept. */
	EXPECT_EQ(s.ask("Action: Command\r\nActionID: long\r\n" + command + std::string(1 << 20, 'x') + "\r\n\r\n"), refused);
	// 200 filler lines plus Action and ActionID make 202 lines, over the limit of 128.
	std::string lines = "Action: Ping\r\nActionID: many\r\n";
	for (int i = 0; i < 200; i++) {
		lines += "X-Filler: " + std::to_string(i) + "\r\n";
	}
	EXPECT_EQ(s.ask(lines + "\r\n"),
		"Response: Error\r\nActionID: many\r\nMessage: Too many lines in message or allocation failure\r\n\r\n");
	/* The session goes on. */
	const std::string ping = s.ask("Action: Ping\r\nActionID: p\r\n\r\n");
	// Both refusals leave the session logged in and answering.
	EXPECT_EQ(ping.rfind("Response: Success\r\nActionID: p\r\nPing: Pong\r\n", 0), 0u) << ping;
	// The node logs the discarded message.
	EXPECT_NE(node_->output().find("AMI: discarding a message: line too long"), std::string::npos);
}

/* A manager with the host's log-in limits set low. */
class NodeAmiLimits : public ::testing::Test {
protected:
	// general is passed to the node's options as its general settings, and run_under is a command
	// prefix the node is started under. Both are used by the limit tests.
	void start(const std::string &general, const std::string &run_under = "")
	{
		dir_.write("vesk.conf", kSection);
		NodeOptions o;
		o.general = general;
		o.run_under = run_under;
		node_ = std::make_unique<Node>(dir_.path(), "sleep 3600\n", o);
		ASSERT_GT(node_->ami_port(), 0) << node_->output();
	}
	static void log_in(AmiSession *s)
	{
		EXPECT_EQ(s->ask("Action: Login\r\nUsername: panel\r\nSecret: ami-s3cret\r\n\r\n"),
			"Response: Success\r\nMessage: Authentication accepted\r\n\r\n");
	}
	// The node process's Threads count, used to see how many threads idle connections start.
	long threads() { return proc_status(node_->program().pid(), "Threads"); }

	NodeDir dir_;
	std::unique_ptr<Node> node_;
};

TEST_F(NodeAmiLimits, AConnectionThatDoesNotLogInWithinAuthtimeoutIsClosed)
{
	// A connection has one second to log in.
	start("authtimeout = 1\n");
	AmiSession idle(node_->ami_port());
	AmiSession quick(node_->ami_port());
	EXPECT_EQ(idle.banner(), "Asterisk Call Manager/11.0.0\r\n");
	quick.banner();
	log_in(&quick);
	EXPECT_TRUE(idle.closed_by_peer()) << "an idle connection stayed open";
	EXPECT_TRUE(node_->program().wait_for("AMI: a client failed to authenticate in 1 seconds"));
	/* One that logged in in time may stay as long as it likes. */
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	const std::string ping = quick.ask("Action: Ping\r\n\r\n");
	EXPECT_EQ(ping.rfind("Response: Success\r\nPing: Pong\r\n", 0), 0u) << ping;
}

TEST_F(NodeAmiLimits, ConnectionsBeyondAuthlimitThatHaveNotLoggedInAreClosedAtOnce)
{
	// At most three connections may wait for their log-in at once.
	start("authlimit = 3\n");
	std::vector<std::unique_ptr<AmiSession>> waiting;
	for (int i = 0; i < 3; i++) {
		waiting.push_back(std::make_unique<AmiSession>(node_->ami_port()));
		EXPECT_EQ(waiting.back()->banner(), "Asterisk Call Manager/11.0.0\r\n") << i;
	}
	AmiSession fourth(node_->ami_port());
	EXPECT_EQ(fourth.banner(), "") << "the host closes such a connection without a word";
	/* A session that logs in no longer counts. */
	log_in(waiting[0].get());
	AmiSession fifth(node_->ami_port());
	EXPECT_EQ(fifth.banner(), "Asterisk Call Manager/11.0.0\r\n");
}

TEST_F(NodeAmiLimits, TwoThousandIdleConnectionsStartNoMoreThreadsThanTheLimitAllows)
{
	start("");
	AmiSession panel(node_->ami_port());
	panel.banner();
	log_in(&panel);
	const long before = threads();
	ASSERT_GT(before, 0);
	std::vector<std::unique_ptr<AmiSession>> idle;
	// None of these log in, so at most authlimit of them should hold a thread.
	for (int i = 0; i < 2000; i++) {
		idle.push_back(std::make_unique<AmiSession>(node_->ami_port()));
	}
	/* The default authlimit, 50, lets that many wait for their log-in. */
	const long during = threads();
	EXPECT_LE(during, before + 50) << "threads with 2000 idle connections";
	const std::string ping = panel.ask("Action: Ping\r\n\r\n");
	EXPECT_EQ(ping.rfind("Response: Success\r\nPing: Pong\r\n", 0), 0u) << "a logged-in session is served";
	// Closing all idle sessions frees their slots. The loop retries every 100 ms, up to 50 tries,
	// about five seconds.
	idle.clear();
	/* The threads of the closed connections notice the close on their own
	 * time; until they have, a new one may still be over the limit. */
	std::string banner;
	for (int tries = 0; tries < 50 && banner.empty(); tries++) {
		if (tries) {
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		AmiSession later(node_->ami_port());
		banner = later.banner();
	}
	EXPECT_EQ(banner, "Asterisk Call Manager/11.0.0\r\n") << "the manager takes connections again";
}

TEST_F(NodeAmiLimits, AThreadThatCannotBeStartedClosesItsConnectionAndNothingElse)
{
	/* Root is exempt from the limit on processes: run as a user id of its
	 * own, which nothing else on the machine uses, allowed few threads. */
	if (geteuid() != 0) {
		GTEST_SKIP() << "needs root to run vesk-node as a user of its own";
	}
	// The directory must be readable by the unprivileged user the node runs as.
	chmod(dir_.path().c_str(), 0755);
	// The process limit of 24 is reached well before authlimit = 1000, so thread creation is what
	// fails.
	start("authlimit = 1000\n", "prlimit --nproc=24:24 setpriv --reuid=61917 --regid=61917 --clear-groups -- ");
	AmiSession panel(node_->ami_port());
	ASSERT_EQ(panel.banner(), "Asterisk Call Manager/11.0.0\r\n") << node_->output();
	log_in(&panel);
	std::vector<std::unique_ptr<AmiSession>> idle;
	for (int i = 0; i < 40; i++) {
		idle.push_back(std::make_unique<AmiSession>(node_->ami_port()));
	}
	EXPECT_TRUE(node_->program().wait_for("AMI: cannot start a thread for a new connection"))
		<< "the limit on threads was never reached:\n" << node_->output();
	const std::string status = panel.ask("Action: Command\r\nCommand: vesk status\r\n\r\n");
	// The logged-in panel session is still served after the failures.
	EXPECT_EQ(status.rfind("Response: Success\r\n", 0), 0u) << status << node_->output();
	EXPECT_GT(node_->program().pid(), 0);
	// Signal 0 only checks that the process still exists.
	EXPECT_EQ(kill(node_->program().pid(), 0), 0) << "vesk-node ended";
}

TEST(NodeAmiSettings, NoManagerWithoutAnEnabledManagerConf)
{
	NodeDir dir;
	dir.write("vesk.conf", kSection);
	// The manager is turned off in manager.conf, though a user with a secret is defined.
	dir.write("manager.conf", "[general]\nenabled = no\nport = 0\n\n[panel]\nsecret = x\n");
	// A single console command is run, and its output must not report a listening manager.
	NodeRun r = run_node(dir.path(), "vesk status\n");
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(r.out.find("manager listening"), std::string::npos) << r.out;
}

}  // namespace
