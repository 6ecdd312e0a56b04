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

namespace standin_impl {

struct ConfigCategory {
	std::string name;
	struct ast_variable *root = nullptr;
	struct ast_variable *last = nullptr;
	~ConfigCategory();
};

}  // namespace standin_impl

struct ast_config {
	std::string filename;  /* what each variable's file field points at */
	std::vector<std::unique_ptr<standin_impl::ConfigCategory>> categories;
};

namespace standin_impl {

/* Parses .conf text into config.  False (with an error logged naming
 * file and line) when a line is neither a header, a key/value pair, a
 * comment nor blank, when a key comes before any category, or when a
 * header is not closed. */
bool config_parse(struct ast_config *config, const std::string &text);

}  // namespace standin_impl

#endif
