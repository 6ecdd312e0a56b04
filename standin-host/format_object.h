/* Inside the host: formats and capability sets. */
#ifndef VESK_HOST_FORMAT_OBJECT_H
#define VESK_HOST_FORMAT_OBJECT_H

#include <string>
#include <utility>
#include <vector>

#include "ao2_object.h"
extern "C" {
#include "asterisk.h"
#include "asterisk/format.h"
#include "asterisk/format_cap.h"
}

struct ast_format : standin_impl::AoObject {
	std::string name;
	unsigned int sample_rate = 0;
	enum ast_media_type type = AST_MEDIA_TYPE_AUDIO;
	/* The host has a translator to and from signed linear. */
	bool translatable = true;
};

struct ast_format_cap : standin_impl::AoObject {
	/* Each format with its framing (ms), in the order appended. */
	std::vector<std::pair<struct ast_format *, unsigned int>> formats;
};

namespace standin_impl {

/* The built-in format of that name ("slin", "slin16", "ulaw", "alaw"), or
 * nullptr. */
struct ast_format *format_by_name(const std::string &name);

/* The audio format the core hands a technology's requester for a
 * request in these formats (the requested one when the technology has it,
 * the best sample rate first; otherwise one the host translates), or
 * nullptr when no translation path exists.  A new reference. */
struct ast_format *best_audio_choice(const struct ast_format_cap *requested, const struct ast_format_cap *tech);

/* A new capability set of every built-in audio format. */
struct ast_format_cap *all_audio_formats();

/* Capability sets alive right now. */
int live_format_caps();

}  // namespace standin_impl

#endif
