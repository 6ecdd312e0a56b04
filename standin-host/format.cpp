/* The built-in media formats.  Formats are compared by identity; the
 * built-in ones live as long as the process. */
#include <strings.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/format.h"
#include "asterisk/format_cap.h"
#include "asterisk/format_cache.h"
}
#include "format_object.h"

namespace {

// Builds a built-in format on the heap, audio and translatable unless told otherwise, and marks it
// immortal. Nothing here frees it, so the pointers below stay valid for the life of the process.
struct ast_format *builtin(const char *name, unsigned int rate, enum ast_media_type type = AST_MEDIA_TYPE_AUDIO,
	bool translatable = true)
{
	auto *f = new ast_format;
	f->name = name;
	f->sample_rate = rate;
	f->type = type;
	f->translatable = translatable;
	f->immortal = true;
	return f;
}

}  // namespace

struct ast_format *ast_format_slin = builtin("slin", 8000);
struct ast_format *ast_format_slin16 = builtin("slin16", 16000);
struct ast_format *ast_format_ulaw = builtin("ulaw", 8000);
struct ast_format *ast_format_alaw = builtin("alaw", 8000);
// g729 and h264 are not translatable, so best_audio_choice never picks either as a translation
// fallback; h264 is also video, which keeps it out of every audio choice.
struct ast_format *ast_format_g729 = builtin("g729", 8000, AST_MEDIA_TYPE_AUDIO, false);
struct ast_format *ast_format_h264 = builtin("h264", 90000, AST_MEDIA_TYPE_VIDEO, false);

namespace standin_impl {

// Linear, case-insensitive search over the six built-ins, so "ULAW" yields ast_format_ulaw; no
// reference is taken, unlike best_audio_choice.
struct ast_format *format_by_name(const std::string &name)
{
	for (struct ast_format *f : {ast_format_slin, ast_format_slin16, ast_format_ulaw, ast_format_alaw,
		     ast_format_g729, ast_format_h264}) {
		if (!strcasecmp(f->name.c_str(), name.c_str())) {
			return f;
		}
	}
	return nullptr;
}

// h264 is left out, so the set holds the five audio formats, each referenced once by the append;
// if allocation fails, the loop appends nothing and NULL comes back.
struct ast_format_cap *all_audio_formats()
{
	struct ast_format_cap *cap = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	for (struct ast_format *f : {ast_format_slin, ast_format_slin16, ast_format_ulaw, ast_format_alaw,
		     ast_format_g729}) {
		if (cap) {
			ast_format_cap_append(cap, f, 0);
		}
	}
	return cap;
}

}  // namespace standin_impl

extern "C" const char *ast_format_get_name(const struct ast_format *format)
{
	return format ? format->name.c_str() : "";
}

extern "C" unsigned int ast_format_get_sample_rate(const struct ast_format *format)
{
	return format ? format->sample_rate : 0;
}

extern "C" enum ast_media_type ast_format_get_type(const struct ast_format *format)
{
	return format ? format->type : AST_MEDIA_TYPE_UNKNOWN;
}

// Two null pointers are NOT_EQUAL because both tests need format1; distinct objects still match
// when name and sample rate agree.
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
