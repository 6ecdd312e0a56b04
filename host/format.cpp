/* The built-in media formats.  Formats are compared by identity; the
 * built-in ones live as long as the process. */
#include <strings.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/format.h"
#include "asterisk/format_cache.h"
}
#include "format_object.h"

namespace {

// immortal makes an unbalanced release of a built-in format be logged and ignored; nothing deletes
// these objects.
struct ast_format *builtin(const char *name, unsigned int rate)
{
	auto *f = new ast_format;
	f->name = name;
	f->sample_rate = rate;
	f->immortal = true;
	return f;
}

}  // namespace

// Each built-in is made during static initialization, with slin, ulaw and alaw at 8000 Hz and
// slin16 at 16000 Hz.
struct ast_format *ast_format_slin = builtin("slin", 8000);
struct ast_format *ast_format_slin16 = builtin("slin16", 16000);
struct ast_format *ast_format_ulaw = builtin("ulaw", 8000);
struct ast_format *ast_format_alaw = builtin("alaw", 8000);

namespace standin_impl {

// The match ignores case, so "ULAW" gives ast_format_ulaw; an unknown name gives nullptr.
struct ast_format *format_by_name(const std::string &name)
{
	for (struct ast_format *f : {ast_format_slin, ast_format_slin16, ast_format_ulaw, ast_format_alaw}) {
		if (!strcasecmp(f->name.c_str(), name.c_str())) {
			return f;
		}
	}
	return nullptr;
}

}  // namespace standin_impl

extern "C" const char *ast_format_get_name(const struct ast_format *format)
{
	// A null format gives "" rather than a null pointer.
	return format ? format->name.c_str() : "";
}

extern "C" unsigned int ast_format_get_sample_rate(const struct ast_format *format)
{
	return format ? format->sample_rate : 0;
}

// Two distinct objects with the same name and rate also compare equal. Two nulls give NOT_EQUAL,
// and SUBSET is never returned.
extern "C" enum ast_format_cmp_res ast_format_cmp(const struct ast_format *format1, const struct ast_format *format2)
{
	if (format1 && format1 == format2) {
		return AST_FORMAT_CMP_EQUAL;
	}
	if (format1 && format2 && format1->name == format2->name && format1->sample_rate == format2->sample_rate) {
		return AST_FORMAT_CMP_EQUAL;
	}
	return AST_FORMAT_CMP_NOT_EQUAL;
}
