/* Loading vesk.conf, afresh for every caller. */
#include "host_api.h"

#include <strings.h>

#include "config/config.h"

// Each call loads the file afresh with empty flags and hands the caller a configuration it must
// destroy. An invalid file becomes NULL, so callers test for NULL only.
struct ast_config *svx_config_load(void)
{
	struct ast_flags flags = {0};
	struct ast_config *cfg = ast_config_load2(SVX_CONFIG_FILE, SVX_CONFIG_OWNER, flags);
	return cfg == CONFIG_STATUS_FILEINVALID ? NULL : cfg;
}

const char *svx_config_either(struct ast_config *cfg, const char *cat, const char *key,
	const char *fallback)
{
	// A key that is present wins even when its value is empty; the fallback key is read only when
	// the first is absent.
	const char *v = ast_variable_retrieve(cfg, cat, key);
	return v ? v : ast_variable_retrieve(cfg, cat, fallback);
}

int svx_config_has_section(const char *name)
{
	// Reserved category names answer 0 without loading the file.
	if (!name || svx_config_reserved(name)) {
		return 0;
	}
	struct ast_config *cfg = svx_config_load();
	int found = 0;
	// Names compare ignoring case, the loop stops at the first match, and a failed load gives 0.
	for (char *cat = cfg ? ast_category_browse(cfg, NULL) : NULL; cat && !found; cat = ast_category_browse(cfg, cat)) {
		found = !strcasecmp(cat, name);
	}
	if (cfg) {
		ast_config_destroy(cfg);
	}
	return found;
}
