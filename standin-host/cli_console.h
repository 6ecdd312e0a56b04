/* Inside the host: running console lines. */
#ifndef VESK_HOST_CLI_CONSOLE_H
#define VESK_HOST_CLI_CONSOLE_H

#include <string>
#include <vector>

namespace standin_impl {

struct CliRun {
	bool found = false;  /* a registered command matched */
	int result = 0;      /* RESULT_SUCCESS, RESULT_SHOWUSAGE or RESULT_FAILURE */
	std::string output;  /* what the handler printed, then the usage or failure line */
};

CliRun cli_run(const std::string &line);
std::vector<std::string> cli_complete(const std::string &line);
std::vector<std::string> cli_commands();

}  // namespace standin_impl

#endif
