/*
 * Runs one console line: splits it into words, treats empty and #-lines as no-ops, returns Quit
 * for quit or exit, passes lines that start with vesk to the host's CLI, and gives the rest to
 * run_host, which checks argument counts and calls into the call table, audio_file and the dial
 * plan. File names that are not absolute are taken under work_dir, set through set_work_dir. After
 * each command, posted events are drained around any error line, and the Outcome tells the caller
 * Ok, Failed or Quit.
 */
#include "vesk-node/console.h"

#include <poll.h>
#include <string.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/audio_file.h"
#include "vesk-node/calls.h"
#include "vesk-node/dial_plan.h"
#include "vesk-node/events.h"
#include "standin/host.h"

namespace vesk_node {

namespace {

std::string work_dir = ".";

// Each row feeds help, usage errors and command_words alike.
struct Command {
	const char *word;
	const char *usage;
	const char *meaning;
};

/* The host's own commands; the module's "vesk ..." follow them in help. */
const Command commands[] = {
	{"dial", "dial VESK/<section>[/<tg>] [as <number>]", "place a call to a section, optionally on a TG and from a caller number"},
	{"hangup", "hangup <chan>", "hang a call up"},
	{"channels", "channels", "list the calls (number, channel, state)"},
	{"key", "key <chan>", "the caller keys up (radio key)"},
	{"unkey", "unkey <chan>", "the caller keys down"},
	{"dtmf", "dtmf <chan> <digits>", "the caller presses keypad digits (e.g. *99, #99, 912620#)"},
	{"play", "play <chan> <file.wav>", "the caller speaks the file (any common format and rate)"},
	{"wait", "wait <chan>", "wait until the caller has said everything given to play"},
	{"record", "record <chan> <file.wav>|stop", "keep what the caller hears; written at stop, hang-up or exit"},
	{"echo", "echo <chan> [off]", "the caller says back what it hears"},
	{"compare", "compare <sent.wav> <received.wav>", "levels and likeness of two takes"},
	{"extensions", "extensions", "the dial plan's extensions"},
	{"sleep", "sleep <seconds>", "wait, printing events"},
	{"help", "help", "this list"},
	{"quit", "quit", "hang up, unload the module and leave (also exit, Ctrl-C, Ctrl-D)"},
};

/* Splits at blanks; double quotes group. */
std::vector<std::string> words(const std::string &line)
{
	// Quotes toggle grouping and are dropped; any marks a word begun even when it is empty, so ""
	// yields an empty word, and an unclosed quote runs to the line's end. Example: dial "VESK/a b"
	// gives dial and VESK/a b.
	std::vector<std::string> out;
	std::string cur;
	bool quoted = false, any = false;
	for (char ch : line) {
		if (ch == '"') {
			quoted = !quoted;
			any = true;
		} else if (!quoted && (ch == ' ' || ch == '\t')) {
			if (any) {
				out.push_back(cur);
			}
			cur.clear();
			any = false;
		} else {
			cur += ch;
			any = true;
		}
	}
	if (any) {
		out.push_back(cur);
	}
	return out;
}

std::string path_of(const std::string &file)
{
	// An empty or absolute name is kept as it is; x.wav becomes ./x.wav with the default work_dir.
	return file.empty() || file[0] == '/' ? file : work_dir + "/" + file;
}

// Always returns false so callers can return it directly; err is set only for a word in the table.
bool usage_error(const char *word, std::string *err)
{
	for (const Command &c : commands) {
		if (!strcmp(c.word, word)) {
			*err = std::string("usage: ") + c.usage;
		}
	}
	return false;
}

void help()
{
	std::printf("Host commands:\n");
	for (const Command &c : commands) {
		std::printf("  %-40s %s\n", c.usage, c.meaning);
	}
	std::printf("  <chan> is a call's number, its channel name, or its section when only one call is on it.\n");
	std::printf("Module commands (each prints its usage when its arguments are wrong):\n");
	for (const std::string &c : standin::cli_commands()) {
		std::printf("  %s\n", c.c_str());
	}
}

void sleep_printing(double seconds)
{
	// Seconds become whole milliseconds, e.g. 1.5 gives 1500.
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
	while (std::chrono::steady_clock::now() < end && !stop_requested()) {
		// Polling posted_fd for up to 100 ms per round prints events as they come and lets a stop
		// request end the sleep early.
		struct pollfd p = {posted_fd(), POLLIN, 0};
		poll(&p, 1, 100);
		drain();
	}
}

bool run_host(const std::vector<std::string> &w, std::string *err)
{
	// w is never empty here, since run_command returns on an empty line before calling.
	const std::string &cmd = w[0];
	const size_t n = w.size();
	if (cmd == "dial") {
		if (n == 2) {
			return call_dial(w[1], "", err);
		}
		// The caller-number form takes exactly four words: dial, the target, as, the number.
		if (n == 4 && w[2] == "as") {
			return call_dial(w[1], w[3], err);
		}
		return usage_error("dial", err);
	}
	if (cmd == "channels") {
		std::vector<CallInfo> all = call_list();
		if (all.empty()) {
			std::printf("no calls\n");
		}
		for (const CallInfo &c : all) {
			std::printf("%d  %-24s dialled %-20s %s%s%s%s%s\n", c.id, c.name.c_str(), c.dialled.c_str(),
				c.keyed ? "keyed" : "listening", c.echo ? ", echo" : "",
				c.recording_to.empty() ? "" : ", recording to ", c.recording_to.c_str(),
				c.ended ? ", hung up by the channel" : "");
		}
		return true;
	}
	if (cmd == "hangup") {
		return n == 2 ? call_hangup(w[1], err) : usage_error("hangup", err);
	}
	if (cmd == "key" || cmd == "unkey") {
		return n == 2 ? call_key(w[1], cmd == "key", err) : usage_error(cmd.c_str(), err);
	}
	if (cmd == "dtmf") {
		return n == 3 ? call_dtmf(w[1], w[2], err) : usage_error("dtmf", err);
	}
	if (cmd == "play") {
		if (n != 3) {
			return usage_error("play", err);
		}
		std::vector<int16_t> pcm;
		// The file is read before the call is looked up; either failure leaves its reason in err.
		if (!audio_file::read_audio(path_of(w[2]), &pcm, err) || !call_play(w[1], pcm, err)) {
			return false;
		}
		std::printf("%s: speaking %s (%.1f s, %.1f dBFS)\n", w[1].c_str(), path_of(w[2]).c_str(),
			pcm.size() / double(audio_file::kRate), audio_file::voiced_dbfs(pcm));
		return true;
	}
	if (cmd == "wait") {
		// Waits at most ten minutes, 600000 ms.
		return n == 2 ? call_wait_played(w[1], 10 * 60 * 1000, err) : usage_error("wait", err);
	}
	if (cmd == "record") {
		if (n != 3) {
			return usage_error("record", err);
		}
		return w[2] == "stop" ? call_record_stop(w[1], err) : call_record(w[1], path_of(w[2]), err);
	}
	if (cmd == "echo") {
		// No argument or "on" turns echo on, "off" turns it off; any other word is a usage error.
		if (n == 2 || (n == 3 && (w[2] == "off" || w[2] == "on"))) {
			return call_echo(w[1], n == 2 || w[2] == "on", err);
		}
		return usage_error("echo", err);
	}
	if (cmd == "compare") {
		if (n != 3) {
			return usage_error("compare", err);
		}
		std::vector<int16_t> a, b;
		if (!audio_file::read_audio(path_of(w[1]), &a, err) || !audio_file::read_audio(path_of(w[2]), &b, err)) {
			return false;
		}
		audio_file::Likeness l = audio_file::compare(a, b);
		std::printf("sent %.1f dBFS, received %.1f dBFS, likeness %.2f at %d ms\n", l.sent_dbfs,
			l.received_dbfs, l.envelope_corr, l.lag_ms);
		return true;
	}
	if (cmd == "extensions") {
		std::vector<std::string> all = dial_plan_describe();
		if (all.empty()) {
			std::printf("no extensions (the dial plan file is missing or empty)\n");
		}
		for (const std::string &e : all) {
			std::printf("%s\n", e.c_str());
		}
		return true;
	}
	if (cmd == "sleep") {
		char *end = nullptr;
		double s = n == 2 ? strtod(w[1].c_str(), &end) : -1;
		// n is tested first, so end is read only after strtod ran; the whole word must be a number
		// from 0 to 3600.
		if (n != 2 || *end || s < 0 || s > 3600) {
			return usage_error("sleep", err);
		}
		sleep_printing(s);
		return true;
	}
	if (cmd == "help") {
		help();
		return true;
	}
	*err = "unknown command '" + cmd + "' (try help)";
	return false;
}

}  // namespace

void set_work_dir(const std::string &dir)
{
	work_dir = dir;
}

std::vector<std::string> command_words()
{
	std::vector<std::string> out;
	for (const Command &c : commands) {
		out.push_back(c.word);
	}
	// exit and vesk are handled in run_command rather than in the table, so they are added by
	// hand.
	out.push_back("exit");
	out.push_back("vesk");
	return out;
}

Outcome run_command(const std::string &line)
{
	std::vector<std::string> w = words(line);
	// A line whose first word starts with # is a comment and succeeds.
	if (w.empty() || w[0][0] == '#') {
		return Outcome::Ok;
	}
	if (w[0] == "quit" || w[0] == "exit") {
		return Outcome::Quit;
	}
	bool ok;
	std::string err;
	if (w[0] == "vesk") {
		// The whole line, not its split words, goes to the host's CLI; found false means no module
		// command matched.
		standin::CliResult r = standin::cli(line);
		ok = r.found && r.result == 0;
		if (r.found) {
			std::fputs(r.output.c_str(), stdout);
		} else {
			err = "unknown command '" + line + "' (try help)";
		}
	} else {
		ok = run_host(w, &err);
	}
	drain(); /* the log lines that tell why come first */
	if (!ok && !err.empty()) {
		std::printf("error: %s\n", err.c_str());
	}
	std::fflush(stdout);
	// Prints whatever was posted after the error line, before the next prompt.
	drain();
	return ok ? Outcome::Ok : Outcome::Failed;
}

}  // namespace vesk_node
