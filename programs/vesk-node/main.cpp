/*
 * vesk-node: the channel driver module in the stand-in host as a small
 * console soft-PBX.  Dial sections, key up, speak and record files, watch
 * the links, and let standing sections ring extensions of a small dial
 * plan.  See --help.
 */
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <editline/readline.h>

#include "vesk-node/ami.h"
#include "vesk-node/calls.h"
#include "vesk-node/console.h"
#include "vesk-node/dial_plan.h"
#include "vesk-node/events.h"
#include "standin/host.h"

namespace {

int signal_pipe[2] = {-1, -1};

// The handler only stores a flag and writes to a pipe, both usable from a signal handler; the pipe
// byte wakes the console's poll so the stop is seen at once.
void on_signal(int)
{
	vesk_node::request_stop();
	char b = 1;
	if (write(signal_pipe[1], &b, 1) < 0) {
	}
}

void usage(FILE *out)
{
	std::fprintf(out,
		"usage: vesk-node [-c DIR] [-m MODULE] [-v LEVEL] [-x \"cmd; cmd\"] [-f SCRIPT]\n"
		"\n"
		"Runs chan_vesk in a stand-in PBX host and gives it a console: dial\n"
		"sections of vesk.conf, key up, speak and record WAV files, and let\n"
		"standing sections ring the extensions of a small dial plan.\n"
		"\n"
		"  -c DIR      configuration directory holding vesk.conf and dialplan.conf\n"
		"              (default: the current directory)\n"
		"  -m MODULE   the module to load (default: chan_vesk.so beside this program's\n"
		"              build, i.e. ../modules/chan_vesk.so)\n"
		"  -v LEVEL    host verbosity, 0..5 (default 3: links, push-to-talk, ringing)\n"
		"  -x CMDS     run these commands (separated by ';') and leave\n"
		"  -f SCRIPT   run the commands of this file, one a line, and leave\n"
		"  -h, --help  this text\n"
		"\n"
		"Without -x or -f it reads commands from the terminal (line editing and\n"
		"history); type 'help' for the commands.  Ctrl-C or quit hangs up, unloads\n"
		"the module and leaves.  In scripted mode the exit status is 1 when any\n"
		"command failed.\n"
		"\n"
		"manager.conf (optional), as the real host's: [general] enabled = yes,\n"
		"  port = 5038 (0: any free port), debug = yes (print every action); every\n"
		"  other section is a manager user with its secret.  The manager listens on\n"
		"  127.0.0.1 only and runs the host's console commands (Action: Command).\n"
		"\n"
		"dialplan.conf, one extension a line:  EXTEN@CONTEXT ACTION [FILE] [SECONDS]\n"
		"  ACTION: record FILE (answer, keep what it hears), play FILE (answer, say\n"
		"  the file), echo (answer, say back what it hears), ring (never answers).\n");
}

std::string default_module(const char *argv0)
{
	char self[4096];
	// readlink does not end the name with NUL, so its length n is used. With
	// "/opt/v/bin/vesk-node" the result is "/opt/v/bin/../modules/chan_vesk.so"; an argv0 without
	// '/' leaves dir empty, giving a path relative to the current directory.
	ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string(argv0);
	dir = dir.substr(0, dir.rfind('/') + 1);
	return dir + "../modules/chan_vesk.so";
}

/* Script lines: -x splits at ';', -f at line ends. */
std::vector<std::string> split(const std::string &text, char sep)
{
	std::vector<std::string> out;
	size_t at = 0;
	// The <= keeps a trailing empty piece: "a;b" gives "a" and "b", "a;" gives "a" and "", and ""
	// gives one empty string.
	while (at <= text.size()) {
		size_t end = text.find(sep, at);
		if (end == std::string::npos) {
			end = text.size();
		}
		out.push_back(text.substr(at, end - at));
		at = end + 1;
	}
	return out;
}

/* ---- Interactive console ------------------------------------------------ */

bool line_ready = false;
bool line_eof = false;
std::string line_text;

void on_line(char *line)
{
	// A null line means end of input and ends the console; empty lines are passed on but kept out
	// of the history.
	line_ready = true;
	if (!line) {
		line_eof = true;
		return;
	}
	line_text = line;
	if (*line) {
		add_history(line);
	}
	free(line); /* readline's allocation */
}

void print_over_prompt(const std::string &line)
{
	// Moves to column 0 and clears the prompt line, prints the event, then has readline redraw the
	// prompt with any partly typed input.
	std::printf("\r\033[K%s\n", line.c_str());
	rl_forced_update_display();
}

char *complete_word(const char *text, int state)
{
	static std::vector<std::string> words;
	static size_t at;
	// Readline calls this with state 0 for the first match and nonzero for the rest, so the list
	// and position are kept in statics between calls.
	if (!state) {
		words = vesk_node::command_words();
		at = 0;
	}
	while (at < words.size()) {
		const std::string &w = words[at++];
		if (w.compare(0, strlen(text), text) == 0) {
			return strdup(w.c_str()); /* readline frees it */
		}
	}
	return nullptr;
}

char **complete(const char *text, int start, int)
{
	// Only a line's first word is completed, and readline's default file-name completion is turned
	// off for every word.
	rl_attempted_completion_over = 1;
	return start == 0 ? rl_completion_matches(text, complete_word) : nullptr;
}

void interactive()
{
	rl_attempted_completion_function = complete;
	vesk_node::set_printer(print_over_prompt);
	rl_callback_handler_install("vesk-node> ", on_line);
	while (!vesk_node::stop_requested()) {
		// The 200 ms limit bounds how long a stop flag goes unnoticed, and each pass drains events
		// whether or not input came.
		struct pollfd p[3] = {{0, POLLIN, 0}, {vesk_node::posted_fd(), POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
		poll(p, 3, 200);
		vesk_node::drain();
		if (!(p[0].revents & (POLLIN | POLLHUP))) {
			continue;
		}
		rl_callback_read_char();
		if (!line_ready) {
			continue;
		}
		line_ready = false;
		if (line_eof) {
			std::printf("\n");
			break;
		}
		// While a command runs there is no prompt: the handler is removed and events print as
		// plain lines, and both are restored afterwards.
		rl_callback_handler_remove();
		vesk_node::set_printer(nullptr);
		bool quit = vesk_node::run_command(line_text) == vesk_node::Outcome::Quit;
		vesk_node::set_printer(print_over_prompt);
		if (quit) {
			return;
		}
		rl_callback_handler_install("vesk-node> ", on_line);
	}
	rl_callback_handler_remove();
	vesk_node::set_printer(nullptr);
}

/* Plain lines from a pipe: no prompt, no editing. */
bool plain(std::istream &in)
{
	bool ok = true;
	std::string line;
	// Any Failed outcome makes the result false; Quit stops reading without changing it.
	while (!vesk_node::stop_requested() && std::getline(in, line)) {
		vesk_node::Outcome o = vesk_node::run_command(line);
		if (o == vesk_node::Outcome::Quit) {
			break;
		}
		ok = ok && o == vesk_node::Outcome::Ok;
	}
	return ok;
}

bool scripted(const std::vector<std::string> &lines)
{
	bool ok = true;
	for (const std::string &l : lines) {
		if (vesk_node::stop_requested()) {
			break;
		}
		const size_t first = l.find_first_not_of(" \t");
		// Blank lines and '#' lines are still run but not echoed; other lines are echoed after the
		// prompt with leading blanks removed.
		if (first != std::string::npos && l[first] != '#') {
			std::printf("vesk-node> %s\n", l.c_str() + first);
		}
		vesk_node::Outcome o = vesk_node::run_command(l);
		if (o == vesk_node::Outcome::Quit) {
			break;
		}
		ok = ok && o == vesk_node::Outcome::Ok;
	}
	return ok;
}

}  // namespace

int main(int argc, char **argv)
{
	std::string conf_dir = ".", module, commands, script;
	int verbosity = 3;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		// An option that needs a value but comes last falls to the error branch and exits with
		// status 2.
		const bool has_value = i + 1 < argc;
		if (a == "-h" || a == "--help") {
			usage(stdout);
			return 0;
		} else if (a == "-c" && has_value) {
			conf_dir = argv[++i];
		} else if (a == "-m" && has_value) {
			module = argv[++i];
		} else if (a == "-v" && has_value) {
			// atoi gives 0 for a value that is not a number.
			verbosity = std::atoi(argv[++i]);
		} else if (a == "-x" && has_value) {
			commands = argv[++i];
		} else if (a == "-f" && has_value) {
			script = argv[++i];
		} else {
			std::fprintf(stderr, "vesk-node: unknown or incomplete option '%s'\n", a.c_str());
			usage(stderr);
			return 2;
		}
	}
	if (module.empty()) {
		module = default_module(argv[0]);
	}
	struct stat st;
	if (stat(conf_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
		std::fprintf(stderr, "vesk-node: no configuration directory %s\n", conf_dir.c_str());
		return 2;
	}
	std::vector<std::string> lines;
	if (!script.empty()) {
		std::ifstream in(script);
		if (!in) {
			std::fprintf(stderr, "vesk-node: cannot read script %s\n", script.c_str());
			return 2;
		}
		std::string l;
		while (std::getline(in, l)) {
			lines.push_back(l);
		}
	}
	for (const std::string &c : split(commands, ';')) {
		// split("") yields one empty piece, so nothing is added when -x was not given; -x commands
		// run after the -f script's lines.
		if (!commands.empty()) {
			lines.push_back(c);
		}
	}
	const bool is_scripted = !script.empty() || !commands.empty();

	if (pipe(signal_pipe) != 0) {
		return 1;
	}
	struct sigaction sa = {};
	sa.sa_handler = on_signal;
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
	// Writes to a closed pipe or socket then fail with an error instead of ending the process.
	signal(SIGPIPE, SIG_IGN);

	standin::set_verbosity(verbosity);
	standin::set_config_dir(conf_dir);
	// File names in commands are taken from the current directory, while the dial plan's file
	// names are taken from conf_dir.
	vesk_node::set_work_dir(".");
	bool ok = true;
	std::vector<std::string> plan_errors;
	// Dial plan errors, a missing vesk.conf and a manager that fails to start all set ok to false
	// without stopping startup; they change the exit status only in scripted mode.
	vesk_node::dial_plan_load(conf_dir + "/dialplan.conf", conf_dir, &plan_errors);
	for (const std::string &e : plan_errors) {
		std::printf("error: %s\n", e.c_str());
		ok = false;
	}
	std::string vesk_conf = conf_dir + "/vesk.conf";
	if (access(vesk_conf.c_str(), R_OK) != 0) {
		std::printf("error: no readable %s; every dial will be refused until there is one\n",
			vesk_conf.c_str());
		ok = false;
	}

	// The pump starts before the load so that the module's log lines are queued while it loads,
	// and drain then prints them.
	vesk_node::start_log_pump();
	std::printf("loading %s (configuration in %s)\n", module.c_str(), conf_dir.c_str());
	standin::ModuleResult r = standin::module_load(module);
	vesk_node::drain();
	if (r != standin::ModuleResult::Success) {
		std::printf("error: the module did not load (%s)\n", standin::to_string(r));
		vesk_node::stop_log_pump();
		vesk_node::drain();
		return 1;
	}
	std::printf("module loaded; type 'help' for the commands\n");
	const vesk_node::AmiSettings ami = vesk_node::ami_settings_load();
	if (ami.enabled) {
		std::string err;
		const int port = vesk_node::ami_start(ami, &err);
		if (port < 0) {
			std::printf("error: %s\n", err.c_str());
			ok = false;
		} else {
			std::printf("manager listening on 127.0.0.1:%d\n", port);
		}
	}
	std::fflush(stdout);

	if (is_scripted) {
		ok = scripted(lines) && ok;
	} else if (isatty(0)) {
		interactive();
	} else {
		ok = plain(std::cin) && ok;
	}

	// Teardown runs in this order: the manager, then calls placed from the console, then the dial
	// plan's answered calls, whose recordings are written, all before the module is unloaded.
	std::printf("hanging up and unloading\n");
	vesk_node::ami_stop();
	vesk_node::call_hangup_all();
	vesk_node::dial_plan_stop();
	r = standin::module_unload("chan_vesk");
	// The pump is stopped and the queue drained last, so log lines from the unload are printed.
	vesk_node::stop_log_pump();
	vesk_node::drain();
	std::printf("unload: %s\n", standin::to_string(r));
	if (r != standin::ModuleResult::Success) {
		return 1;
	}
	// The exit status is 1 when the unload failed, or in scripted mode when any startup check or
	// command failed; otherwise it is 0.
	return is_scripted && !ok ? 1 : 0;
}
