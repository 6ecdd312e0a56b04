/*
 * vesk-panel: the web panel of chan_vesk.  Serves one page and a small JSON
 * API on loopback, and reaches the PBX only through its manager interface
 * (a real Asterisk's AMI or vesk-node's).  See --help.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "vesk-panel/panel_config.h"
#include "vesk-panel/secrets.h"
#include "vesk-panel/server.h"

namespace {

vesk_panel::Server *running = nullptr;
// The handler only writes a byte here; the waiter thread reads it and calls server.stop() outside
// signal context.
int stop_pipe[2] = {-1, -1};

void on_signal(int)
{
	char b = 1;
	if (write(stop_pipe[1], &b, 1) < 0) {
	}
}

void usage(FILE *out)
{
	std::fprintf(out,
		"usage: vesk-panel -c FILE\n"
		"       vesk-panel --hash-password [ITERATIONS] < password\n"
		"\n"
		"Serves chan_vesk's web panel: live status, link control and the audio\n"
		"editor.  It talks to the PBX through the manager interface (AMI) with\n"
		"the credentials of FILE's [ami] section, which never reach the browser.\n"
		"\n"
		"  -c FILE          the panel's configuration (see configs/panel/vesk-panel.conf)\n"
		"  --hash-password  read a password from the first line of standard input and\n"
		"                   print the password_hash line for the configuration\n"
		"                   (PBKDF2-SHA256, %d iterations unless ITERATIONS says; the\n"
		"                   configuration takes no fewer than %d)\n"
		"  -h, --help       this text\n",
		vesk_panel::kHashIterations, vesk_panel::kLeastIterations);
}

/* The page beside an installed program (<prefix>/bin/../share/vesk-panel/www),
 * else the source tree's, for a program run from its build. */
std::string default_www()
{
	// readlink does not end the text with a NUL, so n bytes are taken as the path's length.
	char self[4096];
	const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (n > 0) {
		std::string dir(self, size_t(n));
		// Drops the program's own name, leaving its directory, e.g. /usr/bin/vesk-panel gives
		// /usr/bin.
		dir = dir.substr(0, dir.rfind('/'));
		const std::string installed = dir + "/../share/vesk-panel/www";
		struct stat st;
		if (stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
			return installed;
		}
	}
	return VESK_PANEL_WWW;
}

}  // namespace

int main(int argc, char **argv)
{
	std::string conf;
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		if (a == "-h" || a == "--help") {
			usage(stdout);
			return 0;
		} else if (a == "--hash-password") {
			// The next argument, when there is one, is read as the count; atoi gives 0 for a word
			// that is not a number, which the check below then refuses. For example,
			// "--hash-password 1000" exits with 2 because 1000 is below kLeastIterations.
			const int iterations = i + 1 < argc ? std::atoi(argv[i + 1]) : vesk_panel::kHashIterations;
			std::string pw;
			std::getline(std::cin, pw);
			// Takes off a trailing CR, so a line ended with CRLF does not put the CR into the
			// hash.
			if (!pw.empty() && pw.back() == '\r') {
				pw.pop_back();
			}
			if (pw.empty() || iterations < vesk_panel::kLeastIterations) {
				std::fprintf(stderr, "vesk-panel: give a password on standard input (and at least %d iterations)\n",
					vesk_panel::kLeastIterations);
				return 2;
			}
			std::printf("password_hash = %s\n", vesk_panel::password_hash(pw, iterations).c_str());
			return 0;
		} else if (a == "-c" && i + 1 < argc) {
			conf = argv[++i];
		} else {
			std::fprintf(stderr, "vesk-panel: unknown or incomplete option '%s'\n", a.c_str());
			usage(stderr);
			return 2;
		}
	}
	if (conf.empty()) {
		usage(stderr);
		return 2;
	}
	vesk_panel::PanelConfig config;
	std::string err;
	if (!vesk_panel::panel_config_load(conf, &config, &err)) {
		std::fprintf(stderr, "vesk-panel: %s\n", err.c_str());
		return 2;
	}
	struct stat st;
	// Only a warning: the panel still starts with a configuration that anyone can read.
	if (stat(conf.c_str(), &st) == 0 && (st.st_mode & S_IROTH)) {
		std::fprintf(stderr, "vesk-panel: warning: every user can read %s, which holds the manager secret "
			"(chmod o-r)\n", conf.c_str());
	}
	// Writing to a client that has closed its connection then fails with an error instead of
	// ending the process.
	signal(SIGPIPE, SIG_IGN);
	if (pipe(stop_pipe) != 0) {
		return 1;
	}
	// Zero-initialised, so the handler runs with no flags and an empty signal mask.
	struct sigaction sa = {};
	sa.sa_handler = on_signal;
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);

	vesk_panel::Server server(config, default_www());
	const int port = server.bind(&err);
	if (port < 0) {
		std::fprintf(stderr, "vesk-panel: %s\n", err.c_str());
		return 1;
	}
	running = &server;
	const std::string host = config.listen.find(':') != std::string::npos ? "[" + config.listen + "]" : config.listen;
	std::printf("panel listening on http://%s:%d/\n", host.c_str(), port);
	std::fflush(stdout);
	std::thread waiter([&server] {
		char b;
		if (read(stop_pipe[0], &b, 1) < 0) {
		}
		server.stop();
	});
	server.run();
	// Gives the waiter its byte so its read returns and join() does not block forever.
	on_signal(0); /* the server ended on its own: let the waiter go */
	waiter.join();
	return 0;
}
