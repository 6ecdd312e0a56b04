/*
 * The label index: two fixed tables, the one in use and a spare that a
 * rescan fills and then swaps in, so lookups never wait for a walk over the
 * path and nothing is allocated.
 *
 * Locks (POSIX mutexes: this layer runs without the host):
 *   build_lock  serialises walks and swaps; held while the catalogue reads
 *               the table in use, so it cannot be replaced under it;
 *   table_lock  guards which table is in use; held only to look a label up
 *               or to swap.  Taken inside build_lock, never the other way.
 */
#include "audio/ladspa_index.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <string.h>

#include "audio/ladspa.h"
#include "audio/ladspa_path.h"

#define SVX_LADSPA_INDEX_LABELS 512 /* labels kept; later ones are neither listed nor loaded */
#define SVX_LADSPA_INDEX_PATH 2048

namespace {

struct entry {
	char label[SVX_LADSPA_LABEL_LEN];
	const LADSPA_Descriptor *desc;
	void *lib;   /* the table's own reference, shared by its entries */
};

struct table {
	bool built;
	char path[SVX_LADSPA_INDEX_PATH];  /* the search path it was built from */
	entry entries[SVX_LADSPA_INDEX_LABELS];
	int count;
	void *libs[SVX_LADSPA_INDEX_LABELS];  /* libraries with at least one entry */
	int nlibs;
};

table tables[2];
table *in_use = &tables[0];
pthread_mutex_t build_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;

struct mutex_hold {
	pthread_mutex_t *m;
	explicit mutex_hold(pthread_mutex_t *mutex) : m(mutex) { pthread_mutex_lock(m); }
	~mutex_hold() { pthread_mutex_unlock(m); }
	mutex_hold(const mutex_hold &) = delete;
	mutex_hold &operator=(const mutex_hold &) = delete;
};

const entry *find(const table *t, const char *label)
{
	for (int i = 0; i < t->count; i++) {
		if (!strcmp(t->entries[i].label, label)) {
			return &t->entries[i];
		}
	}
	return nullptr;
}

/* The library lib, opened once more: a reference of our own
 * that outlives the walker's. */
void *reference(void *lib, int extra_flags)
{
	struct link_map *lm = nullptr;
	if (dlinfo(lib, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !lm->l_name) {
		return nullptr;
	}
	return dlopen(lm->l_name, RTLD_NOW | extra_flags);
}

bool offers_new_label(const table *t, LADSPA_Descriptor_Function fn)
{
	for (unsigned long i = 0;; i++) {
		const LADSPA_Descriptor *d = fn(i);
		if (!d) {
			return false;
		}
		if (svx_ladspa_usable(d) && !find(t, d->Label)) {
			return true;
		}
	}
}

/* Adds the usable, not yet known labels of one library and keeps it open
 * when it gave any.  The walk closes its own handle afterwards. */
int add_library(void *lib, LADSPA_Descriptor_Function fn, void *ctx)
{
	table *t = (table *)ctx;
	if (t->count >= SVX_LADSPA_INDEX_LABELS || !offers_new_label(t, fn)) {
		return 0;
	}
	void *own = reference(lib, 0);
	if (!own) {
		return 0;
	}
	t->libs[t->nlibs++] = own;
	for (unsigned long i = 0; t->count < SVX_LADSPA_INDEX_LABELS; i++) {
		const LADSPA_Descriptor *d = fn(i);
		if (!d) {
			break;
		}
		if (!svx_ladspa_usable(d) || find(t, d->Label)) {
			continue;
		}
		entry *e = &t->entries[t->count++];
		memcpy(e->label, d->Label, strlen(d->Label) + 1);
		e->desc = d;
		e->lib = own;
	}
	return 0;
}

void close_all(table *t)
{
	for (int i = 0; i < t->nlibs; i++) {
		dlclose(t->libs[i]);
	}
	t->nlibs = 0;
	t->count = 0;
	t->built = false;
}

/* Fills the spare table from path and swaps it in; build_lock is held. */
void rebuild(const char *path)
{
	table *spare = in_use == &tables[0] ? &tables[1] : &tables[0];
	close_all(spare);
	memcpy(spare->path, path, strlen(path) + 1);
	svx_ladspa_walk(add_library, spare);
	spare->built = true;
	{
		mutex_hold swap(&table_lock);
		in_use = spare;
	}
	/* Instances hold references of their own: closing ours is safe. */
	close_all(spare == &tables[0] ? &tables[1] : &tables[0]);
}

/* Makes sure the table in use was built from the current search path. */
void ensure_current()
{
	char path[SVX_LADSPA_INDEX_PATH];
	svx_ladspa_search_path(path, sizeof(path));
	{
		mutex_hold look(&table_lock);
		if (in_use->built && !strcmp(in_use->path, path)) {
			return;
		}
	}
	mutex_hold build(&build_lock);
	if (in_use->built && !strcmp(in_use->path, path)) {
		return; /* another thread has just built it */
	}
	rebuild(path);
}

}  // namespace

extern "C" int svx_ladspa_usable(const LADSPA_Descriptor *d)
{
	if (!d || !d->Label || strlen(d->Label) >= SVX_LADSPA_LABEL_LEN || !d->PortDescriptors ||
		!d->instantiate || !d->connect_port) {
		return 0;
	}
	int ain = 0, aout = 0;
	for (unsigned long j = 0; j < d->PortCount; j++) {
		LADSPA_PortDescriptor pd = d->PortDescriptors[j];
		if (LADSPA_IS_PORT_AUDIO(pd) && LADSPA_IS_PORT_INPUT(pd)) {
			ain++;
		} else if (LADSPA_IS_PORT_AUDIO(pd) && LADSPA_IS_PORT_OUTPUT(pd)) {
			aout++;
		}
	}
	return ain > 0 && aout > 0;
}

extern "C" int svx_ladspa_lookup(const char *label, void **lib, const LADSPA_Descriptor **desc)
{
	if (!label || !*label || !lib || !desc) {
		return 0;
	}
	ensure_current();
	mutex_hold look(&table_lock);
	const entry *e = find(in_use, label);
	if (!e) {
		return 0;
	}
	/* A reference for the caller, so a rescan may close the table's. */
	void *own = reference(e->lib, RTLD_NOLOAD);
	if (!own) {
		return 0;
	}
	*lib = own;
	*desc = e->desc;
	return 1;
}

extern "C" void svx_ladspa_index_prepare(void)
{
	ensure_current();
}

extern "C" void svx_ladspa_index_rescan(void)
{
	char path[SVX_LADSPA_INDEX_PATH];
	svx_ladspa_search_path(path, sizeof(path));
	mutex_hold build(&build_lock);
	rebuild(path);
}

extern "C" void svx_ladspa_index_each(void (*visit)(const LADSPA_Descriptor *d, void *ctx), void *ctx)
{
	if (!visit) {
		return;
	}
	ensure_current();
	mutex_hold build(&build_lock);
	for (int i = 0; i < in_use->count; i++) {
		visit(in_use->entries[i].desc, ctx);
	}
}
