/* Format capability sets.  Each set holds a reference on its formats;
 * the number of live sets is counted so tests can find leaks. */
#include <atomic>
#include <new>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/format_cap.h"
#include "asterisk/strings.h"
}
#include "format_object.h"
#include "host_log.h"

using standin_impl::host_log;

namespace {

// Sets allocated minus sets destroyed; atomic so updates from several threads are not lost.
std::atomic<int> live_caps{0};

// Installed as each set's destroy hook by __ast_format_cap_alloc; releases the one reference per
// entry taken in append, then frees the set and lowers the live count.
void destroy_cap(standin_impl::AoObject *o)
{
	auto *cap = static_cast<struct ast_format_cap *>(o);
	for (auto &f : cap->formats) {
		ao2_ref(f.first, -1);
	}
	delete cap;
	live_caps.fetch_sub(1);
}

}  // namespace

namespace standin_impl {

int live_format_caps()
{
	return live_caps.load();
}

}  // namespace standin_impl

// The flags and caller location go unused; a failed allocation returns NULL without touching the
// live count.
extern "C" struct ast_format_cap *__ast_format_cap_alloc(enum ast_format_cap_flags flags, const char *tag,
	const char *file, int line, const char *func)
{
	auto *cap = new (std::nothrow) ast_format_cap;
	if (!cap) {
		return NULL;
	}
	cap->destroy = destroy_cap;
	live_caps.fetch_add(1);
	return cap;
}

// A null set or format is logged, naming which is missing, and fails with -1. Search and insert
// run under the set's lock; a format already present (same pointer) only gets new framing and no
// new reference, so each entry owns exactly one reference.
extern "C" int __ast_format_cap_append(struct ast_format_cap *cap, struct ast_format *format, unsigned int framing,
	const char *tag, const char *file, int line, const char *func)
{
	if (!cap || !format) {
		host_log(__LOG_ERROR, "ast_format_cap_append: missing %s (%s:%d)\n", cap ? "format" : "capability set",
			file ? file : "?", line);
		return -1;
	}
	ao2_lock(cap);
	for (auto &f : cap->formats) {
		if (f.first == format) {
			/* Already there: only the framing changes. */
			f.second = framing;
			ao2_unlock(cap);
			return 0;
		}
	}
	ao2_ref(format, +1);
	cap->formats.emplace_back(format, framing);
	ao2_unlock(cap);
	return 0;
}

extern "C" size_t ast_format_cap_count(const struct ast_format_cap *cap)
{
	return cap ? cap->formats.size() : 0;
}

// Valid positions are 0 to count-1; anything else, e.g. 2 in a two-entry set, or a null set gives
// NULL.
extern "C" struct ast_format *ast_format_cap_get_format(const struct ast_format_cap *cap, int position)
{
	if (!cap || position < 0 || static_cast<size_t>(position) >= cap->formats.size()) {
		return NULL;
	}
	/* The caller gets its own reference, as from the host. */
	struct ast_format *f = cap->formats[static_cast<size_t>(position)].first;
	ao2_ref(f, +1);
	return f;
}

// Returns 1 as soon as any pair of entries compares equal under ast_format_cmp; a null set on
// either side gives 0.
extern "C" int ast_format_cap_iscompatible(const struct ast_format_cap *cap1, const struct ast_format_cap *cap2)
{
	if (!cap1 || !cap2) {
		return 0;
	}
	for (const auto &a : cap1->formats) {
		for (const auto &b : cap2->formats) {
			if (ast_format_cmp(a.first, b.first) == AST_FORMAT_CMP_EQUAL) {
				return 1;
			}
		}
	}
	return 0;
}

// Rewrites *buf rather than appending, e.g. "(ulaw|alaw)", or "(nothing)" for a null or empty set;
// with no buffer it returns an empty string.
extern "C" const char *ast_format_cap_get_names(const struct ast_format_cap *cap, struct ast_str **buf)
{
	if (!buf || !*buf) {
		return "";
	}
	ast_str_set(buf, 0, "(");
	if (!cap || cap->formats.empty()) {
		ast_str_append(buf, 0, "nothing)");
		return ast_str_buffer(*buf);
	}
	for (size_t i = 0; i < cap->formats.size(); ++i) {
		ast_str_append(buf, 0, "%s%s", i ? "|" : "", cap->formats[i].first->name.c_str());
	}
	ast_str_append(buf, 0, ")");
	return ast_str_buffer(*buf);
}

namespace standin_impl {

// Both sets must be non-null. Among shared audio formats it keeps the tech's with the highest
// sample rate, first found on a tie: requested {ulaw, slin16} against tech {slin, ulaw, slin16}
// gives slin16 (16000 over 8000).
struct ast_format *best_audio_choice(const struct ast_format_cap *requested, const struct ast_format_cap *tech)
{
	struct ast_format *best = nullptr;
	for (const auto &r : requested->formats) {
		for (const auto &t : tech->formats) {
			if (r.first->type == AST_MEDIA_TYPE_AUDIO && ast_format_cmp(r.first, t.first) == AST_FORMAT_CMP_EQUAL &&
				(!best || best->sample_rate < t.first->sample_rate)) {
				best = t.first;
			}
		}
	}
	/* No common format: the first of the technology's that translates to
	 * a requested one. */
	for (const auto &t : tech->formats) {
		// Picks only while nothing is chosen, since every match tests !best: requested {alaw}
		// against tech {g729, slin} skips g729 as untranslatable and picks slin.
		for (const auto &r : requested->formats) {
			if (!best && t.first->type == AST_MEDIA_TYPE_AUDIO && r.first->type == AST_MEDIA_TYPE_AUDIO &&
				t.first->translatable && r.first->translatable) {
				best = t.first;
			}
		}
	}
	if (best) {
		ao2_ref(best, +1);
	}
	return best;
}

}  // namespace standin_impl
