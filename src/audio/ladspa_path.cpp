/*
 * Walks the plug-in search path: every directory in order, every "*.so" in
 * it opened with immediate binding, and those exporting ladspa_descriptor
 * handed to a visitor.  The label index walks it, from whichever thread
 * first needs plug-ins, so the path is split with a re-entrant tokenizer.
 */
#include "audio/ladspa_path.h"

#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SVX_LADSPA_PATH_LEN 2048   /* search path text, terminator included */
#define SVX_LADSPA_FILE_LEN 1024   /* one library's path, terminator included */

extern "C" void svx_ladspa_search_path(char *buf, size_t size)
{
	if (!buf || size == 0) {
		return;
	}
	const char *env = getenv("LADSPA_PATH");
	if (!env || !*env) {
		snprintf(buf, size, "%s", SVX_LADSPA_DEFAULT_PATH);
		return;
	}
	int n = snprintf(buf, size, "%s:" SVX_LADSPA_DEFAULT_PATH, env);
	if (n >= 0 && (size_t)n >= size) {
		/* Cut short: the last directory name is incomplete and would name
		 * another directory, so it is dropped. */
		char *colon = strrchr(buf, ':');
		if (colon) {
			*colon = '\0';
		} else {
			buf[0] = '\0';
		}
	}
}

namespace {

bool is_candidate(const char *name)
{
	size_t len = strlen(name);
	return len >= 4 && strcmp(name + len - 3, ".so") == 0;
}

/* Visits the libraries of one directory; true when the visitor ended the walk. */
bool walk_dir(const char *dir, svx_ladspa_visitor visit, void *ctx)
{
	DIR *d = opendir(dir);
	if (!d) {
		return false;
	}
	bool stop = false;
	struct dirent *e;
	while (!stop && (e = readdir(d)) != nullptr) {
		if (!is_candidate(e->d_name)) {
			continue;
		}
		char file[SVX_LADSPA_FILE_LEN];
		int n = snprintf(file, sizeof(file), "%s/%s", dir, e->d_name);
		if (n < 0 || (size_t)n >= sizeof(file)) {
			continue; /* a cut name would be another file */
		}
		void *lib = dlopen(file, RTLD_NOW);
		if (!lib) {
			continue;
		}
		LADSPA_Descriptor_Function fn =
			(LADSPA_Descriptor_Function)dlsym(lib, "ladspa_descriptor");
		if (fn && visit(lib, fn, ctx)) {
			stop = true;
		} else {
			dlclose(lib);
		}
	}
	closedir(d);
	return stop;
}

} // namespace

extern "C" int svx_ladspa_walk(svx_ladspa_visitor visit, void *ctx)
{
	if (!visit) {
		return 0;
	}
	char path[SVX_LADSPA_PATH_LEN];
	svx_ladspa_search_path(path, sizeof(path));
	char *save = nullptr;
	for (char *dir = strtok_r(path, ":", &save); dir; dir = strtok_r(nullptr, ":", &save)) {
		if (walk_dir(dir, visit, ctx)) {
			return 1;
		}
	}
	return 0;
}
