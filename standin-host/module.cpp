/* The module registry.  A module's shared object registers its record
 * from its constructor while the host has it open with dlopen, and
 * unregisters it from its destructor when the host closes it; the
 * module's undefined host symbols resolve against this library, which the
 * process has already loaded.  User references (one per channel) keep a
 * module from being unloaded. */
#include <dlfcn.h>
#include <pthread.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/module.h"
}
#include "channel_object.h"
#include "host_log.h"
#include "standin/host.h"
#include "recursive_mutex.h"

using standin_impl::host_log;

struct ast_module_user {
	struct ast_channel *chan;
};

struct ast_module {
	const struct ast_module_info *info = nullptr;
	std::string name;
	std::string path;       /* the shared object it came from, if any */
	void *handle = nullptr; /* its dlopen handle while open */
	bool running = false;   /* load() succeeded and no unload() since */
	std::vector<struct ast_module_user *> users;
	/* References a forced unload took back: returning one later is not
	 * an error, as in the host. */
	std::vector<struct ast_module_user *> dropped;
};

namespace {

using standin::init_recursive_mutex;
using standin::ScopedLock;

struct Registry {
	pthread_mutex_t lock;
	std::vector<struct ast_module *> modules;
	Registry()
	{
		init_recursive_mutex(&lock);
	}
};

Registry &registry()
{
	static Registry *r = new Registry;
	return *r;
}

class Guard : public ScopedLock {
public:
	Guard() : ScopedLock(registry().lock) {}
};

/* Loads and unloads run one at a time. */
pthread_mutex_t ops_lock = PTHREAD_MUTEX_INITIALIZER;

/* The record registered by the constructor of the object this thread is
 * opening right now. */
thread_local struct ast_module *registered_while_opening = nullptr;
thread_local bool opening = false;

bool is_live_locked(const struct ast_module *mod)
{
	const auto &mods = registry().modules;
	return std::find(mods.begin(), mods.end(), mod) != mods.end();
}

std::string base_name(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* A record by module name, by file name ("chan_x.so") or by path. */
struct ast_module *find_locked(const std::string &name)
{
	for (struct ast_module *m : registry().modules) {
		if (!strcasecmp(m->name.c_str(), name.c_str()) || (!m->path.empty() &&
			(m->path == name || !strcasecmp(base_name(m->path).c_str(), name.c_str()) ||
			 !strcasecmp((m->name + ".so").c_str(), name.c_str())))) {
			return m;
		}
	}
	return nullptr;
}

/* Closes the object; its destructor normally removes the record.  An
 * object the loader keeps resident leaves its record behind, stopped, to
 * be found again when the same object is opened next time. */
void close_object(struct ast_module *mod, void *handle)
{
	{
		Guard g;
		if (is_live_locked(mod)) {
			mod->running = false;
		}
	}
	if (handle && dlclose(handle)) {
		host_log(__LOG_WARNING, "Error closing module: %s\n", dlerror());
	}
}

}  // namespace

extern "C" void ast_module_register(const struct ast_module_info *info)
{
	if (!info) {
		return;
	}
	auto *mod = new struct ast_module;
	mod->info = info;
	mod->name = info->name ? info->name : "";
	/* The record is the module's; the host fills in its self handle. */
	const_cast<struct ast_module_info *>(info)->self = mod;
	Guard g;
	if (opening) {
		registered_while_opening = mod;
	}
	registry().modules.push_back(mod);
}

extern "C" void ast_module_unregister(const struct ast_module_info *info)
{
	if (!info) {
		return;
	}
	struct ast_module *gone = nullptr;
	{
		Guard g;
		auto &mods = registry().modules;
		for (auto it = mods.begin(); it != mods.end(); ++it) {
			if ((*it)->info == info) {
				gone = *it;
				mods.erase(it);
				break;
			}
		}
	}
	if (!gone) {
		return;
	}
	if (!gone->users.empty()) {
		host_log(__LOG_ERROR, "Module '%s' unregistered with %zu user reference(s) outstanding\n",
			gone->name.c_str(), gone->users.size());
	}
	for (struct ast_module_user *u : gone->users) {
		delete u;
	}
	const_cast<struct ast_module_info *>(info)->self = nullptr;
	delete gone;
}

extern "C" struct ast_module_user *__ast_module_user_add(struct ast_module *mod, struct ast_channel *chan)
{
	if (!mod) {
		return NULL;
	}
	Guard g;
	if (!is_live_locked(mod)) {
		host_log(__LOG_ERROR, "User reference asked of an unknown module\n");
		return NULL;
	}
	auto *u = new ast_module_user{chan};
	mod->users.push_back(u);
	return u;
}

extern "C" void __ast_module_user_remove(struct ast_module *mod, struct ast_module_user *u)
{
	if (!mod || !u) {
		return;
	}
	Guard g;
	if (!is_live_locked(mod)) {
		host_log(__LOG_ERROR, "User reference returned to an unknown module\n");
		return;
	}
	auto it = std::find(mod->users.begin(), mod->users.end(), u);
	auto gone = std::find(mod->dropped.begin(), mod->dropped.end(), u);
	if (it == mod->users.end() && gone != mod->dropped.end()) {
		mod->dropped.erase(gone);
		return;
	}
	if (it == mod->users.end()) {
		host_log(__LOG_ERROR, "Module '%s': user reference returned twice or never taken\n", mod->name.c_str());
		return;
	}
	mod->users.erase(it);
	delete u;
}

namespace standin {

namespace {

ModuleResult start(struct ast_module *mod, void *handle)
{
	const struct ast_module_info *info = mod->info;
	if (info->buildopt_sum && *info->buildopt_sum && strcmp(info->buildopt_sum, AST_BUILDOPT_SUM)) {
		host_log(__LOG_WARNING, "Module '%s' was not compiled with the same compile-time options as this host.\n",
			mod->name.c_str());
		close_object(mod, handle);
		return ModuleResult::Declined;
	}
	if (!info->load) {
		host_log(__LOG_WARNING, "Module '%s' has no load function\n", mod->name.c_str());
		close_object(mod, handle);
		return ModuleResult::Failure;
	}
	enum ast_module_load_result res = info->load();
	if (res == AST_MODULE_LOAD_SUCCESS) {
		Guard g;
		mod->running = true;
		return ModuleResult::Success;
	}
	if (res == AST_MODULE_LOAD_FAILURE) {
		host_log(__LOG_WARNING, "Module '%s' could not be loaded.\n", mod->name.c_str());
		close_object(mod, handle);
		return ModuleResult::Failure;
	}
	host_log(__LOG_NOTICE, "Module '%s' declined to load.\n", mod->name.c_str());
	close_object(mod, handle);
	return ModuleResult::Declined;
}

}  // namespace

ModuleResult module_load(const std::string &what)
{
	ScopedLock ops(ops_lock);
	bool is_file = what.find('/') != std::string::npos ||
		(what.size() > 3 && what.compare(what.size() - 3, 3, ".so") == 0);
	if (!is_file) {
		/* A record that registered itself without being opened by the host
		 * (its object is part of the process). */
		struct ast_module *mod;
		{
			Guard g;
			mod = find_locked(what);
		}
		if (!mod) {
			host_log(__LOG_WARNING, "No module named '%s'\n", what.c_str());
			return ModuleResult::NotFound;
		}
		if (mod->running) {
			host_log(__LOG_WARNING, "Module '%s' already running\n", what.c_str());
			return ModuleResult::Failure;
		}
		return start(mod, nullptr);
	}

	opening = true;
	registered_while_opening = nullptr;
	void *handle = dlopen(what.c_str(), RTLD_NOW | RTLD_LOCAL);
	opening = false;
	struct ast_module *mod = registered_while_opening;
	registered_while_opening = nullptr;
	if (!handle) {
		host_log(__LOG_WARNING, "Error loading module '%s': %s\n", what.c_str(), dlerror());
		return ModuleResult::Failure;
	}
	{
		Guard g;
		if (!mod) {
			/* Still resident from an earlier load: its constructor did not run
			 * again, but its record is there. */
			for (struct ast_module *m : registry().modules) {
				if (m->handle == handle) {
					mod = m;
				}
			}
		}
		if (mod && mod->running) {
			host_log(__LOG_WARNING, "Module '%s' already running\n", mod->name.c_str());
			dlclose(handle);
			return ModuleResult::Failure;
		}
		if (mod) {
			mod->handle = handle;
			mod->path = what;
		}
	}
	if (!mod) {
		host_log(__LOG_WARNING, "Module '%s' did not register itself during load\n", what.c_str());
		dlclose(handle);
		return ModuleResult::Failure;
	}
	return start(mod, handle);
}

ModuleResult module_unload(const std::string &name, bool force)
{
	ScopedLock ops(ops_lock);
	struct ast_module *mod;
	void *handle = nullptr;
	std::vector<struct ast_channel *> in_use;
	{
		Guard g;
		mod = find_locked(name);
		if (!mod || !mod->running) {
			host_log(__LOG_WARNING, "Unload failed, '%s' could not be found\n", name.c_str());
			return ModuleResult::NotFound;
		}
		if (!mod->users.empty()) {
			if (!force) {
				host_log(__LOG_WARNING, "Soft unload failed, '%s' has use count %zu\n", mod->name.c_str(),
					mod->users.size());
				return ModuleResult::Busy;
			}
			host_log(__LOG_WARNING, "Warning:  Forcing removal of module '%s' with use count %zu\n",
				mod->name.c_str(), mod->users.size());
		}
		/* Forced: every channel holding a reference is asked to hang up
		 * and the references are dropped; the hang-ups happen later, on
		 * the threads that own those channels. */
		for (struct ast_module_user *u : mod->users) {
			if (u->chan) {
				ao2_ref(u->chan, +1);
				in_use.push_back(u->chan);
			}
			mod->dropped.push_back(u);
			delete u;
		}
		mod->users.clear();
		handle = mod->handle;
	}
	for (struct ast_channel *chan : in_use) {
		ast_softhangup(chan, AST_SOFTHANGUP_APPUNLOAD);
		ao2_ref(chan, -1);
	}
	if (mod->info->unload && mod->info->unload()) {
		host_log(__LOG_WARNING, "Firm unload failed for %s\n", mod->name.c_str());
		return ModuleResult::Failure;
	}
	close_object(mod, handle);
	return ModuleResult::Success;
}

int module_usecount(const std::string &name)
{
	Guard g;
	struct ast_module *mod = find_locked(name);
	return mod ? static_cast<int>(mod->users.size()) : -1;
}

bool module_running(const std::string &name)
{
	Guard g;
	struct ast_module *mod = find_locked(name);
	return mod && mod->running;
}

bool module_registered(const std::string &name)
{
	Guard g;
	return find_locked(name) != nullptr;
}

}  // namespace standin
