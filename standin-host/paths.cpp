/* Host directories. */
#include <pthread.h>
#include <stdlib.h>

#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/paths.h"
}
#include "standin/host.h"

namespace {

const char *initial_config_dir()
{
	const char *env = getenv("VESK_CONFIG_DIR");
	return (env && *env) ? env : "/etc/asterisk";
}

pthread_mutex_t paths_lock = PTHREAD_MUTEX_INITIALIZER;

/* Every directory text ever set, so that none is freed under a reader. */
std::vector<std::string *> *kept_dirs = new std::vector<std::string *>;

}  // namespace

const char *ast_config_AST_CONFIG_DIR = initial_config_dir();

namespace standin {

void set_config_dir(const std::string &dir)
{
	/* Earlier texts are kept: another thread may still be reading one. */
	pthread_mutex_lock(&paths_lock);
	kept_dirs->push_back(new std::string(dir));
	ast_config_AST_CONFIG_DIR = kept_dirs->back()->c_str();
	pthread_mutex_unlock(&paths_lock);
}

std::string config_dir()
{
	pthread_mutex_lock(&paths_lock);
	std::string dir = ast_config_AST_CONFIG_DIR;
	pthread_mutex_unlock(&paths_lock);
	return dir;
}

}  // namespace standin
