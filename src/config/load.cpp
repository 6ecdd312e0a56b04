/* Loading vesk.conf, afresh for every caller. */
#include "host_api.h"

#include "config/config.h"

extern "C" struct ast_config *svx_config_load(void)
{
	struct ast_flags flags = {0};
	struct ast_config *cfg = ast_config_load2(SVX_CONFIG_FILE, SVX_CONFIG_OWNER, flags);
	return cfg == CONFIG_STATUS_FILEINVALID ? NULL : cfg;
}

extern "C" const char *svx_config_either(struct ast_config *cfg, const char *cat, const char *key,
	const char *fallback)
{
	const char *v = ast_variable_retrieve(cfg, cat, key);
	return v ? v : ast_variable_retrieve(cfg, cat, fallback);
}
