/* The configuration loader: reads a .conf file from the configuration
 * directory and answers lookups on it. */
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

extern "C" {
#include "asterisk.h"
#include "asterisk/config.h"
#include "asterisk/paths.h"
}
#include "config_store.h"
#include "host_log.h"

using standin_impl::ConfigCategory;
using standin_impl::host_log;

namespace {

/* What each (file, requester) pair saw at its last load, for
 * CONFIG_FLAG_FILEUNCHANGED. */
struct Seen {
	time_t mtime;
	long mtime_ns;
	off_t size;
};
pthread_mutex_t seen_lock = PTHREAD_MUTEX_INITIALIZER;
std::map<std::string, Seen> *seen = new std::map<std::string, Seen>;

bool is_status(const struct ast_config *config)
{
	return config == CONFIG_STATUS_FILEMISSING || config == CONFIG_STATUS_FILEUNCHANGED ||
		config == CONFIG_STATUS_FILEINVALID;
}

/* The category a lookup means, as the host finds it: the one whose name
 * text was handed out by ast_category_browse when that very pointer comes
 * back, else the first category of that name (ignoring case) that is not a
 * template.  A later category of the same name is never consulted. */
ConfigCategory *find_category(const struct ast_config *config, const char *name)
{
	if (is_status(config) || !name) {
		return nullptr;
	}
	for (const auto &cat : config->categories) {
		if (cat->name.c_str() == name) {
			return cat.get();
		}
	}
	for (const auto &cat : config->categories) {
		if (!cat->is_template && !strcasecmp(cat->name.c_str(), name)) {
			return cat.get();
		}
	}
	return nullptr;
}

/* The first category from index i on that browsing shows (no template). */
char *shown_from(struct ast_config *config, size_t i)
{
	for (; i < config->categories.size(); ++i) {
		if (!config->categories[i]->is_template) {
			return &config->categories[i]->name[0];
		}
	}
	return nullptr;
}

const char *find_value(const ConfigCategory *cat, const char *variable)
{
	for (const struct ast_variable *v = cat->root; v; v = v->next) {
		if (!strcasecmp(v->name, variable)) {
			return v->value;
		}
	}
	return nullptr;
}

}  // namespace

extern "C" struct ast_config *ast_config_load2(const char *filename, const char *who_asked, struct ast_flags flags)
{
	if (ast_strlen_zero(filename)) {
		return CONFIG_STATUS_FILEMISSING;
	}
	std::string path = filename[0] == '/' ? std::string(filename)
		: std::string(ast_config_AST_CONFIG_DIR) + "/" + filename;

	struct stat st;
	if (stat(path.c_str(), &st)) {
		if (errno != ENOENT) {
			host_log(__LOG_WARNING, "Cannot read '%s': %s\n", path.c_str(), strerror(errno));
		}
		return CONFIG_STATUS_FILEMISSING;
	}
	if (!S_ISREG(st.st_mode)) {
		host_log(__LOG_WARNING, "'%s' is not a regular file\n", path.c_str());
		return CONFIG_STATUS_FILEMISSING;
	}

	std::string key = path + '\n' + (who_asked ? who_asked : "");
	Seen now{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
	pthread_mutex_lock(&seen_lock);
	auto it = seen->find(key);
	bool unchanged = it != seen->end() && it->second.mtime == now.mtime &&
		it->second.mtime_ns == now.mtime_ns && it->second.size == now.size;
	pthread_mutex_unlock(&seen_lock);
	if ((flags.flags & CONFIG_FLAG_FILEUNCHANGED) && unchanged) {
		return CONFIG_STATUS_FILEUNCHANGED;
	}

	std::ifstream in(path, std::ios::binary);
	if (!in) {
		host_log(__LOG_WARNING, "Cannot open '%s': %s\n", path.c_str(), strerror(errno));
		return CONFIG_STATUS_FILEMISSING;
	}
	std::ostringstream text;
	text << in.rdbuf();

	auto *config = new (std::nothrow) ast_config;
	if (!config) {
		return CONFIG_STATUS_FILEMISSING;
	}
	config->filename = path;
	if (!standin_impl::config_parse_file(config, path, text.str())) {
		delete config;
		return CONFIG_STATUS_FILEINVALID;
	}
	pthread_mutex_lock(&seen_lock);
	(*seen)[key] = now;
	pthread_mutex_unlock(&seen_lock);
	return config;
}

extern "C" void ast_config_destroy(struct ast_config *config)
{
	if (!is_status(config)) {
		delete config;
	}
}

extern "C" char *ast_category_browse(struct ast_config *config, const char *prev_name)
{
	if (is_status(config)) {
		return nullptr;
	}
	if (!prev_name) {
		return shown_from(config, 0);
	}
	auto &cats = config->categories;
	/* The name text handed out before identifies its category exactly, even
	 * when two categories share a name; any other text is looked up. */
	size_t i = 0;
	for (; i < cats.size(); ++i) {
		if (cats[i]->name.c_str() == prev_name) {
			break;
		}
	}
	if (i == cats.size()) {
		for (i = 0; i < cats.size(); ++i) {
			if (!strcasecmp(cats[i]->name.c_str(), prev_name)) {
				break;
			}
		}
	}
	return i < cats.size() ? shown_from(config, i + 1) : nullptr;
}

extern "C" const char *ast_variable_retrieve(struct ast_config *config, const char *category, const char *variable)
{
	if (is_status(config) || !variable) {
		return nullptr;
	}
	if (category) {
		ConfigCategory *cat = find_category(config, category);
		return cat ? find_value(cat, variable) : nullptr;
	}
	/* Without a category every one is searched in file order, templates
	 * included. */
	for (const auto &cat : config->categories) {
		if (const char *value = find_value(cat.get(), variable)) {
			return value;
		}
	}
	return nullptr;
}

extern "C" struct ast_variable *ast_variable_browse(const struct ast_config *config, const char *category_name)
{
	ConfigCategory *cat = find_category(config, category_name);
	return cat ? cat->root : nullptr;
}
