/* The rest of the driving interface: counts, console, reset. */
extern "C" {
#include "asterisk.h"
#include "asterisk/channel.h"
}
#include "channel_object.h"
#include "cli_console.h"
#include "format_object.h"
#include "standin/host.h"

namespace standin {

void originations_forget();

// Any value outside the five listed cases maps to "?".
const char *to_string(ModuleResult r)
{
	switch (r) {
	case ModuleResult::Success: return "success";
	case ModuleResult::Declined: return "declined";
	case ModuleResult::Busy: return "busy";
	case ModuleResult::Failure: return "failure";
	case ModuleResult::NotFound: return "not found";
	}
	return "?";
}

bool tech_registered(const std::string &type)
{
	return ast_get_channel_tech(type.c_str()) != nullptr;
}

int live_format_caps()
{
	return standin_impl::live_format_caps();
}

int live_channels()
{
	return standin_impl::live_channels();
}

// The console output is moved out of the run result rather than copied.
CliResult cli(const std::string &line)
{
	standin_impl::CliRun run = standin_impl::cli_run(line);
	return CliResult{run.found, run.result, std::move(run.output)};
}

std::vector<std::string> cli_commands()
{
	return standin_impl::cli_commands();
}

std::vector<std::string> cli_complete(const std::string &line)
{
	return standin_impl::cli_complete(line);
}

// Originations are waited for before they are forgotten; then the log is cleared, verbosity goes
// to 0, the clock to real time and the version is reset.
void reset()
{
	originations_wait();
	originations_forget();
	log_clear();
	set_verbosity(0);
	clock_real();
	reset_version();
}

}  // namespace standin
