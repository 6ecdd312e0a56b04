/* The module's console table, in registration order. */
#include "host_api.h"

#include "cli/cli.h"

// Each entry pairs a console handler with its one-line summary text.
struct ast_cli_entry svx_cli[] = {
	SVX_CLI_DEFINE(handle_svx_show, "Show SVXReflector channel state"),
	SVX_CLI_DEFINE(handle_svx_ladspa_list, "List installed LADSPA plugins (JSON)"),
	SVX_CLI_DEFINE(handle_svx_status, "Machine-readable VESK status (JSON)"),
	SVX_CLI_DEFINE(handle_svx_settg, "Switch a section's reflector TG live"),
	SVX_CLI_DEFINE(handle_svx_revert, "Revert a section to its default TG"),
	SVX_CLI_DEFINE(handle_svx_down, "Take a section's reflector link down"),
	SVX_CLI_DEFINE(handle_svx_up, "Bring a section's reflector link up"),
	SVX_CLI_DEFINE(handle_svx_eq, "Live per-trunk audio preview (mid-call)"),
};

// This count is taken from the array itself, so adding or removing an entry above needs no other
// edit.
const int svx_cli_count = (int) ARRAY_LEN(svx_cli);
