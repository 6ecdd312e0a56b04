/* The version the stand-in reports: the release whose names and signatures
 * it carries, unless a test makes it report another. */
#include <pthread.h>

#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/ast_version.h"
}
#include "standin/host.h"

namespace {

const char *const kReference = "22.10.1";

pthread_mutex_t version_lock = PTHREAD_MUTEX_INITIALIZER;
const char *current = kReference;
/* Every text ever reported, so that none is freed under a reader. */
std::vector<std::string *> *kept = new std::vector<std::string *>;

}  // namespace

extern "C" const char *ast_get_version(void)
{
	pthread_mutex_lock(&version_lock);
	const char *v = current;
	pthread_mutex_unlock(&version_lock);
	return v;
}

namespace standin {

void set_version(const std::string &version)
{
	pthread_mutex_lock(&version_lock);
	kept->push_back(new std::string(version));
	current = kept->back()->c_str();
	pthread_mutex_unlock(&version_lock);
}

void reset_version()
{
	pthread_mutex_lock(&version_lock);
	current = kReference;
	pthread_mutex_unlock(&version_lock);
}

}  // namespace standin
