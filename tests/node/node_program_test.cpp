/* vesk-node as a person runs it: a script in, lines and sound files out.
 * Bad input gets one clear error and the script goes on; the exit status
 * tells that something failed. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>

#include "common/audio_file.h"
#include "node/node_run.h"

namespace {

// The one dial-out section most cases share; port 9 on loopback is only a number the section
// carries, and no case here expects audio to come back from it.
const char *kSection =
	"[club]\n"
	"host = 127.0.0.1\n"
	"port = 9\n"
	"satellite_id = pbx-club\n"
	"tg = 2620\n";

// One faulty script: what names the test instance, conf and plan are written as the run's
// vesk.conf and dialplan.conf, command runs first, and error must appear somewhere in the output.
struct BadInput {
	const char *what;
	const char *conf;    /* vesk.conf */
	const char *plan;    /* dialplan.conf */
	const char *command; /* the faulty line */
	const char *error;   /* what its error line says */
};

// Fixture with no state of its own; each BadInput row becomes one test named by its what field.
class NodeBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(NodeBadInput, OneClearErrorThenGoesOn)
{
	const BadInput &b = GetParam();
	NodeDir dir;
	dir.write("vesk.conf", b.conf);
	dir.write("dialplan.conf", b.plan);
	// The faulty command runs first, then two good commands, so the test can see the script carry
	// on past the error. Where command is empty (the dial plan rows), the fault comes from
	// dialplan.conf alone.
	NodeRun r = run_node(dir.path(), std::string(b.command) + "\nchannels\nvesk show\n");
	EXPECT_FALSE(r.signalled) << r.out;
	EXPECT_EQ(r.status, 1) << r.out;
	// Prefixing a newline lets an error on the very first output line count too, so this counts
	// lines that begin with "error: ", and exactly one must.
	EXPECT_EQ(count_of("\n" + r.out, "\nerror: "), 1u) << r.out;
	EXPECT_NE(r.out.find(b.error), std::string::npos) << r.out;
	/* The commands after the faulty one still ran, and the module left cleanly. */
	EXPECT_NE(r.out.find("vesk-node> vesk show"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("unload: success"), std::string::npos) << r.out;
}

// The name generator returns each row's what, so every what must be unique and a valid test name
// (letters, digits, underscores).
INSTANTIATE_TEST_SUITE_P(Cases, NodeBadInput,
	::testing::Values(
		BadInput{"unknown_command", kSection, "", "frobnicate now", "error: unknown command 'frobnicate'"},
		BadInput{"unknown_module_command", kSection, "", "vesk frobnicate", "error: unknown command 'vesk frobnicate'"},
		BadInput{"missing_wav", kSection, "", "dial VESK/club\nplay 1 nowhere.wav", "error: cannot read ./nowhere.wav"},
		BadInput{"not_a_wav", kSection, "", "dial VESK/club\nplay 1 vesk.conf", "error: cannot read ./vesk.conf"},
		BadInput{"section_without_host", "[club]\ntg = 5\n", "", "dial VESK/club",
			"VESK/club: host, satellite_id and tg are required"},
		BadInput{"broken_configuration", "[club\nhost 127.0.0.1\n\x01\x02\n", "", "dial VESK/club",
			"error: dial VESK/club refused"},
		BadInput{"no_such_call", kSection, "", "key 7", "error: no call '7'"},
		BadInput{"bad_digit", kSection, "", "dial VESK/club\ndtmf club 9x", "error: 'x' is no DTMF digit"},
		BadInput{"dial_plan_line", kSection, "100@from-internal dance\n", "", "unknown action 'dance'"},
		BadInput{"dial_plan_missing_wav", kSection, "100@from-internal play gone.wav\n", "",
			"cannot read"}),
	[](const ::testing::TestParamInfo<BadInput> &i) { return std::string(i.param.what); });

TEST(NodeProgram, AnswersHelpAndLeavesOnQuit)
{
	NodeDir dir;
	dir.write("vesk.conf", kSection);
	// With --help and an empty script the program must still exit 0.
	NodeRun help = run_node(dir.path(), "", "--help");
	EXPECT_EQ(help.status, 0);
	EXPECT_NE(help.out.find("usage: vesk-node"), std::string::npos) << help.out;

	// The exit status is 0 only because quit stops the script before frobnicate; if quit were
	// ignored, frobnicate would fail and set status 1.
	NodeRun r = run_node(dir.path(), "help\nquit\nfrobnicate\n");
	EXPECT_EQ(r.status, 0) << "quit ends the script before the bad line\n" << r.out;
	for (const char *cmd : {"dial VESK/<section>", "hangup <chan>", "key <chan>", "dtmf <chan>", "play <chan>",
		     "record <chan>", "echo <chan>", "vesk show", "vesk status", "vesk settg"}) {
		EXPECT_NE(r.out.find(cmd), std::string::npos) << "help lists " << cmd << "\n" << r.out;
	}
}

/* A tone whose loudness steps like speech: 200 ms bursts of levels in no
 * repeating order. */
std::vector<int16_t> stepped_tone(int rate, double seconds)
{
	std::vector<int16_t> pcm(size_t(rate * seconds));
	for (size_t i = 0; i < pcm.size(); i++) {
		// The step changes every rate / 5 samples, that is every 200 ms at any rate: at 8000 Hz,
		// samples 0 to 1599 are step 0 and 1600 to 3199 are step 1.
		const int step = int(i * 5 / rate);
		// The level is a multiple of 1000 from 0 to 10000. For step 0 it is 1000 * (13 % 11) =
		// 2000.
		const double level = 1000.0 * ((step * 7919 + 13) % 11);
		pcm[i] = int16_t(level * std::sin(2 * M_PI * 440 * double(i) / rate));
	}
	return pcm;
}

TEST(NodeProgram, ReadsAnyRateAsEightKilohertz)
{
	NodeDir dir;
	dir.write("vesk.conf", kSection);
	std::string err;
	/* The same take at 8 kHz and at 44.1 kHz (written raw, then compared). */
	ASSERT_TRUE(audio_file::write_wav(dir.path() + "/at8k.wav", stepped_tone(8000, 3), &err)) << err;
	std::vector<int16_t> hi = stepped_tone(44100, 3);
	const std::string cmd = "sox -q -r 44100 -e signed -b 16 -c 1 -t raw - " + quoted(dir.path() + "/at44k.wav");
	FILE *p = popen(cmd.c_str(), "w");
	ASSERT_TRUE(p);
	// Writes two bytes per sample straight from memory; sox must be able to take that layout.
	// pclose reports sox's exit, so a missing sox fails here.
	fwrite(hi.data(), 2, hi.size(), p);
	ASSERT_EQ(pclose(p), 0) << "sox is needed (scripts/setup.sh installs it)";

	// The first compare passes only if the 44.1 kHz file is read at 8 kHz, since likeness 1.00 at
	// 0 ms needs the same timing. The second compare reads a text file, which must fail and make
	// the exit status 1.
	NodeRun r = run_node(dir.path(), "compare at8k.wav at44k.wav\ncompare at8k.wav vesk.conf\n");
	EXPECT_NE(r.out.find("likeness 1.00 at 0 ms"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("error: cannot read ./vesk.conf"), std::string::npos) << r.out;
	EXPECT_EQ(r.status, 1) << r.out;
}

}  // namespace

namespace {

/* Loudness steps in an order drawn from seed. */
std::vector<int16_t> steps(unsigned seed, double seconds)
{
	std::vector<int16_t> pcm(size_t(8000 * seconds));
	for (size_t i = 0; i < pcm.size(); i++) {
		// 1600 samples is 200 ms at 8 kHz, so the level changes every 200 ms.
		const unsigned step = unsigned(i / 1600);
		const unsigned h = (step + 1) * 2654435761u ^ seed * 40503u * 2246822519u;
		// The level is a multiple of 1000 from 0 to 12000; another seed gives another order of
		// steps.
		const double level = 1000.0 * ((h >> 13) % 13);
		pcm[i] = int16_t(level * std::sin(2 * M_PI * 440 * double(i) / 8000));
	}
	return pcm;
}

/* The take played 6 % slower, as a receiver that concealed late packets. */
std::vector<int16_t> slower(const std::vector<int16_t> &pcm)
{
	// The output is 6 % longer (32000 samples become 33920). Each output sample repeats the input
	// sample at i * 100 / 106 rounded down, so the index stays below pcm.size().
	std::vector<int16_t> out(pcm.size() * 106 / 100);
	for (size_t i = 0; i < out.size(); i++) {
		out[i] = pcm[i * 100 / 106];
	}
	return out;
}

TEST(Likeness, TellsATransferFromUnrelatedAudio)
{
	const std::vector<int16_t> said = steps(1, 4);
	// 4000 leading zeros are 500 ms at 8 kHz, which the lag check at the end expects to find
	// within 20 ms.
	std::vector<int16_t> late(4000, 0);
	late.insert(late.end(), said.begin(), said.end());
	const struct {
		const char *what;
		std::vector<int16_t> heard;
		double lo, hi;
	} cases[] = {
		{"the same take half a second late", late, 0.95, 1.0},
		{"the same take 6 % slower", slower(said), 0.9, 1.0},
		{"another take", steps(2, 4), -1.0, 0.6},
		{"silence", std::vector<int16_t>(said.size(), 0), 0.0, 0.0},
	};
	for (const auto &c : cases) {
		const audio_file::Likeness l = audio_file::compare(said, c.heard);
		EXPECT_GE(l.envelope_corr, c.lo) << c.what;
		EXPECT_LE(l.envelope_corr, c.hi) << c.what;
	}
	EXPECT_NEAR(audio_file::compare(said, late).lag_ms, 500, 20);
}

}  // namespace

namespace {

TEST(NodeProgram, CtrlCEndsALongCommandAndUnloads)
{
	NodeDir dir;
	dir.write("vesk.conf", kSection);
	int out[2];
	ASSERT_EQ(pipe(out), 0);
	pid_t pid = fork();
	if (pid == 0) {
		// stdout and stderr both go into the pipe, so the parent sees every line in the order it
		// was written.
		dup2(out[1], 1);
		dup2(out[1], 2);
		close(out[0]);
		const std::string node = build_dir() + "/bin/vesk-node";
		// -x runs the semicolon-separated commands; sleep 600 is long enough that only SIGINT can
		// end the run in time.
		execl(node.c_str(), node.c_str(), "-c", dir.path().c_str(), "-x", "dial VESK/club; sleep 600; channels",
			(char *) nullptr);
		_exit(127);
	}
	// Closing the parent's write end is what lets fgets see end of file once the child exits; if
	// it stayed open, the second read loop would never end.
	close(out[1]);
	FILE *f = fdopen(out[0], "r");
	std::string text;
	char line[512];
	while (fgets(line, sizeof(line), f)) {
		text += line;
		// SIGINT is sent only once the prompt echo shows sleep 600 has started, so Ctrl-C
		// interrupts a running command and not the dial.
		if (text.find("vesk-node> sleep 600") != std::string::npos) {
			kill(pid, SIGINT);
			break;
		}
	}
	// Reads the rest of the output until the child closes the pipe, so the hang-up and unload
	// lines are collected before waitpid.
	while (fgets(line, sizeof(line), f)) {
		text += line;
	}
	fclose(f);
	int status = 0;
	waitpid(pid, &status, 0);
	// A normal exit, not death by the signal, shows that SIGINT was handled.
	EXPECT_TRUE(WIFEXITED(status)) << text;
	EXPECT_NE(text.find("hung up (call 1)"), std::string::npos) << text;
	EXPECT_NE(text.find("unload: success"), std::string::npos) << text;
	EXPECT_EQ(text.find("vesk-node> channels"), std::string::npos) << "the script stops at Ctrl-C\n" << text;
}

}  // namespace

namespace {

TEST(Programs, EveryOneAnswersHelp)
{
	const std::string programs[] = {build_dir() + "/bin/vesk-node",
		"bash " + quoted(source_dir() + "/scripts/demo.sh")};
	for (const std::string &p : programs) {
		// 2>&1 collects help text printed to stderr as well, and pclose gives the program's exit
		// status.
		FILE *f = popen((p + " --help 2>&1").c_str(), "r");
		ASSERT_TRUE(f) << p;
		std::string text;
		char buf[512];
		while (fgets(buf, sizeof(buf), f)) {
			text += buf;
		}
		EXPECT_EQ(pclose(f), 0) << p << "\n" << text;
		// At least three newlines must appear, so a one-line usage is not enough.
		EXPECT_GE(count_of(text, "\n"), 3u) << p << " explains itself\n" << text;
	}
}

}  // namespace
