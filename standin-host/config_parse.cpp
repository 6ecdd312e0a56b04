/* The .conf syntax: read by the reader the module's core and the web panel
 * share (config/conf_reader.h), which follows the host's own loader, and
 * turned into the host's variable lists. */
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" {
#include "asterisk.h"
#include "asterisk/paths.h"
}
#include "config_store.h"
#include "host_log.h"

using standin_impl::host_log;

namespace standin_impl {

ConfigCategory::~ConfigCategory()
{
	struct ast_variable *v = root;
	while (v) {
		struct ast_variable *next = v->next;
		free(v);
		v = next;
	}
}

namespace {

/* One allocation holding the record, its name and its value, as the
 * host's own variables are. */
struct ast_variable *new_variable(const vesk_conf::Variable &from)
{
	size_t size = sizeof(struct ast_variable) + from.name.size() + 1 + from.value.size() + 1;
	auto *v = static_cast<struct ast_variable *>(calloc(1, size));
	if (!v) {
		return nullptr;
	}
	char *text = reinterpret_cast<char *>(v + 1);
	memcpy(text, from.name.c_str(), from.name.size() + 1);
	v->name = text;
	text += from.name.size() + 1;
	memcpy(text, from.value.c_str(), from.value.size() + 1);
	v->value = text;
	v->file = from.file->path.c_str();
	v->lineno = from.line;
	v->object = from.object ? 1 : 0;
	return v;
}

}  // namespace

bool config_parse_file(struct ast_config *config, const std::string &path, const std::string &text)
{
	vesk_conf::Options options;
	options.conf_dir = ast_config_AST_CONFIG_DIR;
	options.warn = [](vesk_conf::Level level, const std::string &line) {
		host_log(level == vesk_conf::Level::error ? __LOG_ERROR : __LOG_WARNING, "%s", line.c_str());
	};
	if (!vesk_conf::read_text(config->parsed, path, text, options)) {
		return false;
	}
	for (const auto &from : config->parsed.categories) {
		auto cat = std::make_unique<ConfigCategory>();
		cat->name = from->name;
		cat->is_template = from->is_template;
		for (const vesk_conf::Variable &var : from->vars) {
			struct ast_variable *v = new_variable(var);
			if (!v) {
				host_log(__LOG_ERROR, "Out of memory reading line %d of %s\n", var.line, var.file->path.c_str());
				return false;
			}
			(cat->last ? cat->last->next : cat->root) = v;
			cat->last = v;
		}
		config->categories.push_back(std::move(cat));
	}
	return true;
}

}  // namespace standin_impl
