/* Loading vesk.conf, afresh for every caller. */
#include "host_api.h"

#include "config/config.h"

extern "C" struct ast_config *svx_config_load(void)
{
	struct ast_flags flags = {0};
	struct ast_config *cfg = ast_config_load2(SVX_CONFIG_FILE, SVX_CONFIG_OWNER, flags);
	return cfg == CONFIG_STATUS_FILEINVALID ? NULL : cfg;
}
