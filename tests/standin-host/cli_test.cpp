/* The console: registration, the handler's three kinds of call, the three
 * results, usage on show-usage, captured output, unregistration. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/cli.h"
#include "asterisk/utils.h"
}
#include "standin/host.h"

namespace {

// Counts CLI_INIT calls to handle_demo_echo only; SetUp clears it before registering, so the
// registration test sees exactly one.
std::vector<int> init_calls;
std::vector<std::string> last_argv;

// Chooses by cmd: CLI_INIT fills command and usage, CLI_GENERATE returns one completion, and any
// other value runs the command.
char *handle_demo_echo(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		init_calls.push_back(1);
		e->command = (char *) "demo echo";
		e->usage = "Usage: demo echo <words>\n       Prints the words.\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE) {
		static const char *const choices[] = {"alpha", "beta", "alpine"};
		int seen = 0;
		for (const char *c : choices) {
			// seen numbers the choices that start with a->word, and the a->n-th (from zero) is
			// returned as a copy. For example, with word "al" and n=1, alpha is match 0, beta is
			// skipped and alpine is match 1. With n=2 nothing matches, so NULL ends the list.
			if (!strncmp(c, a->word, strlen(a->word)) && seen++ == a->n) {
				return ast_strdup(c);
			}
		}
		return NULL;
	}
	last_argv.assign(a->argv, a->argv + a->argc);
	// "demo echo" alone has no words to print. Output written before CLI_SHOWUSAGE is kept, and
	// the usage text follows it.
	if (a->argc < 3) {
		ast_cli(a->fd, "partial ");
		return CLI_SHOWUSAGE;
	}
	// Words start at index 2, past the two command words; a space goes between words but not
	// before the first.
	for (int i = 2; i < a->argc; ++i) {
		ast_cli(a->fd, "%s%s", i > 2 ? " " : "", a->argv[i]);
	}
	ast_cli(a->fd, "\n");
	return CLI_SUCCESS;
}

char *handle_demo_fail(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *) "demo fail";
		e->usage = "Usage: demo fail\n";
		return NULL;
	}
	if (cmd == CLI_GENERATE) {
		return NULL;
	}
	ast_cli(a->fd, "trying\n");
	return CLI_FAILURE;
}

// Its command "demo fail hard" extends "demo fail", so running it checks that the longest
// registered command is chosen.
char *handle_demo_fail_hard(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	if (cmd == CLI_INIT) {
		e->command = (char *) "demo fail hard";
		e->usage = "Usage: demo fail hard\n";
		return NULL;
	}
	return cmd == CLI_GENERATE ? NULL : CLI_SUCCESS;
}

class HostCli : public ::testing::Test {
protected:
	void SetUp() override
	{
		standin::reset();
		init_calls.clear();
		// Registration calls each handler with CLI_INIT to learn its command, so the entries have
		// their commands before any test runs one.
		ASSERT_EQ(__ast_cli_register_multiple(entries_, ARRAY_LEN(entries_), NULL), 0);
	}
	void TearDown() override
	{
		ast_cli_unregister_multiple(entries_, ARRAY_LEN(entries_));
		EXPECT_TRUE(standin::cli_commands().empty());
	}
	// One entry per handler; command and usage are filled only when registration asks the handler.
	struct ast_cli_entry entries_[3] = {
		AST_CLI_DEFINE(handle_demo_echo, "Echo words"),
		AST_CLI_DEFINE(handle_demo_fail, "Always fails"),
		AST_CLI_DEFINE(handle_demo_fail_hard, "Longer command"),
	};
};

TEST_F(HostCli, RegistrationAsksEachHandlerForItsCommand)
{
	EXPECT_EQ(init_calls.size(), 1u);
	EXPECT_EQ(standin::cli_commands(), (std::vector<std::string>{"demo echo", "demo fail", "demo fail hard"}));
	// Registration splits the command into words in cmda, ending with NULL.
	EXPECT_STREQ(entries_[0].cmda[0], "demo");
	EXPECT_STREQ(entries_[0].cmda[1], "echo");
	EXPECT_EQ(entries_[0].cmda[2], nullptr);
	EXPECT_STREQ(entries_[0].summary, "Echo words");
}

TEST_F(HostCli, SuccessCarriesTheCapturedOutputAndTheWords)
{
	// Runs of spaces separate words, and the double quotes make "big world" one word with the
	// quotes removed.
	standin::CliResult r = standin::cli("demo   echo hello \"big world\"");
	EXPECT_TRUE(r.found);
	EXPECT_EQ(r.result, RESULT_SUCCESS);
	EXPECT_EQ(r.output, "hello big world\n");
	EXPECT_EQ(last_argv, (std::vector<std::string>{"demo", "echo", "hello", "big world"}));
	/* Each run has its own output. */
	EXPECT_EQ(standin::cli("demo echo again").output, "again\n");
}

TEST_F(HostCli, ShowUsageAppendsTheUsage)
{
	standin::CliResult r = standin::cli("demo echo");
	EXPECT_EQ(r.result, RESULT_SHOWUSAGE);
	EXPECT_EQ(r.output, "partial Usage: demo echo <words>\n       Prints the words.\n");
}

TEST_F(HostCli, FailureIsReported)
{
	standin::CliResult r = standin::cli("demo fail");
	EXPECT_EQ(r.result, RESULT_FAILURE);
	EXPECT_EQ(r.output, "trying\nCommand 'demo fail' failed.\n");
	/* The longest registered command wins. */
	r = standin::cli("demo fail hard");
	EXPECT_EQ(r.result, RESULT_SUCCESS);
}

TEST_F(HostCli, UnknownCommandIsNotFound)
{
	standin::CliResult r = standin::cli("demo nothing");
	EXPECT_FALSE(r.found);
	EXPECT_NE(r.output.find("No such command 'demo nothing'"), std::string::npos);
	// "demo" alone is only a prefix of registered commands, so it is not found.
	EXPECT_FALSE(standin::cli("demo").found);
}

TEST_F(HostCli, CompletionAsksTheHandler)
{
	EXPECT_EQ(standin::cli_complete("demo echo al"), (std::vector<std::string>{"alpha", "alpine"}));
	EXPECT_EQ(standin::cli_complete("demo echo "), (std::vector<std::string>{"alpha", "beta", "alpine"}));
	// At "demo f" completion offers the next command word, and "fail" appears once although two
	// commands start with it.
	EXPECT_EQ(standin::cli_complete("demo f"), (std::vector<std::string>{"fail"}));
}

TEST_F(HostCli, SameCommandTwiceIsRefused)
{
	struct ast_cli_entry twin[] = {AST_CLI_DEFINE(handle_demo_fail, "Twin")};
	// A second entry whose handler gives "demo fail" again is refused, and the list stays at
	// three.
	EXPECT_NE(__ast_cli_register_multiple(twin, 1, NULL), 0);
	EXPECT_EQ(standin::cli_commands().size(), 3u);
}

TEST_F(HostCli, UnregisteredCommandsAreGoneAndCanComeBack)
{
	ASSERT_EQ(ast_cli_unregister_multiple(entries_, ARRAY_LEN(entries_)), 0);
	EXPECT_TRUE(standin::cli_commands().empty());
	EXPECT_FALSE(standin::cli("demo echo x").found);
	ASSERT_EQ(__ast_cli_register_multiple(entries_, ARRAY_LEN(entries_), NULL), 0);
	EXPECT_EQ(standin::cli("demo echo x").output, "x\n");
}

}  // namespace
