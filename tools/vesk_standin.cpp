/*
 * vesk-standin: runs the channel driver module in the stand-in host.
 *
 *   vesk-standin [-c confdir] [-v level] module.so [console command ...]
 *
 * Loads the module, prints what the host logged and what it registered,
 * runs each console command given (e.g. "vesk show"), then unloads.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include "asterisk.h"
#include "asterisk/logger.h"
}
#include "standin/host.h"

/* Prints and forgets what was logged since the last call. */
static void flush_log()
{
	for (const standin::LogLine &l : standin::log_lines()) {
		std::printf("[%s] %s", standin::log_level_name(l.level), l.text.c_str());
		if (l.text.empty() || l.text.back() != '\n') {
			std::printf("\n");
		}
	}
	standin::log_clear();
}

static int usage(FILE *out = stderr)
{
	std::fprintf(out, "usage: vesk-standin [-c confdir] [-v level] module.so [console command ...]\n"
			  "\n"
			  "Loads the module into the stand-in host, prints what it logged and\n"
			  "registered, runs each console command given (e.g. \"vesk show\"), then\n"
			  "unloads.  vesk-node is the interactive console.\n");
	return out == stdout ? 0 : 2;
}

int main(int argc, char **argv)
{
	int verbosity = 3;
	int opt;
	if (argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
		return usage(stdout);
	}
	while ((opt = getopt(argc, argv, "c:v:h")) != -1) {
		switch (opt) {
		case 'c': standin::set_config_dir(optarg); break;
		case 'v': verbosity = std::atoi(optarg); break;
		default: return usage();
		}
	}
	if (optind >= argc) {
		return usage();
	}
	const std::string module = argv[optind++];
	standin::set_verbosity(verbosity);

	std::printf("== loading %s (configuration in %s)\n", module.c_str(), standin::config_dir().c_str());
	standin::ModuleResult r = standin::module_load(module);
	flush_log();
	std::printf("== load: %s\n", standin::to_string(r));
	if (r != standin::ModuleResult::Success) {
		return 1;
	}
	std::printf("== technology VESK registered: %s\n", standin::tech_registered("VESK") ? "yes" : "no");
	for (const std::string &c : standin::cli_commands()) {
		std::printf("== console command: %s\n", c.c_str());
	}

	int status = 0;
	for (; optind < argc; optind++) {
		std::printf("*CLI> %s\n", argv[optind]);
		standin::CliResult res = standin::cli(argv[optind]);
		std::fputs(res.output.c_str(), stdout);
		flush_log();
		if (!res.found || res.result != 0) {
			status = 1;
		}
	}

	r = standin::module_unload("chan_vesk");
	flush_log();
	std::printf("== unload: %s\n", standin::to_string(r));
	return r == standin::ModuleResult::Success ? status : 1;
}
