/* Inside the host: the in-memory form of a loaded configuration. */
#ifndef VESK_HOST_CONFIG_STORE_H
#define VESK_HOST_CONFIG_STORE_H

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/config.h"
}
#include "config/conf_reader.h"

namespace standin_impl {

/* A category as lookups see it: its variables as the host's own list. */
struct ConfigCategory {
	std::string name;
	bool is_template = false;   /* "[name](!)": only there to be inherited from */
	struct ast_variable *root = nullptr;
	struct ast_variable *last = nullptr;
	~ConfigCategory();
};

}  // namespace standin_impl

struct ast_config {
	std::string filename;  /* the file asked for */
	vesk_conf::Config parsed;  /* the files as read; variables' file fields point here */
	std::vector<std::unique_ptr<standin_impl::ConfigCategory>> categories;
};

namespace standin_impl {

/* Reads the file at path (absolute, or relative to the configuration
 * directory), whose contents are text, into config with the module core's
 * reader of the host's syntax (config/conf_reader.h), logging what it
 * warns about as the host does.  False when the host would call the file
 * invalid. */
bool config_parse_file(struct ast_config *config, const std::string &path, const std::string &text);

}  // namespace standin_impl

#endif
