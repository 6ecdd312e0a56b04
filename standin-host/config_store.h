/* Inside the host: the in-memory form of a loaded configuration. */
#ifndef VESK_HOST_CONFIG_STORE_H
#define VESK_HOST_CONFIG_STORE_H

#include <deque>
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
	bool is_template = false;   /* "[name](!)": only there to be inherited from */
	struct ast_variable *root = nullptr;
	struct ast_variable *last = nullptr;
	~ConfigCategory();
};

}  // namespace standin_impl

struct ast_config {
	std::string filename;  /* the file asked for */
	std::deque<std::string> files;  /* every file read; variables' file fields point here */
	std::vector<std::unique_ptr<standin_impl::ConfigCategory>> categories;
	standin_impl::ConfigCategory *current = nullptr;  /* where an included file's keys go */
	int include_level = 0;
};

namespace standin_impl {

/* Reads the file at path (absolute, or relative to the configuration
 * directory) into config as the host's loader does: "[name]" headers with
 * "(!)" templates, "(base,...)" inheritance and "(+)" additions, key = value
 * and key => value lines, "+=" appends, ";" comments with "\;" escapes,
 * ";-- ... --;" block comments, and #include / #tryinclude directives
 * (#exec is refused).  Lines without "=" or without a key are warned about
 * and skipped.  False (after a warning naming file and line) when the file
 * is invalid: an unclosed header, a key outside any category, a missing
 * base category or included file. */
bool config_parse_file(struct ast_config *config, const std::string &path, const std::string &text);

}  // namespace standin_impl

#endif
