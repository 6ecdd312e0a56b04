/* The core's side of a channel request: the technology's requester gets
 * the best audio format the core can bridge to (plus the requested formats
 * of other media), and a request no translator can serve is refused
 * before the requester runs. */
#include <stdlib.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/causes.h"
#include "asterisk/channel.h"
#include "asterisk/format_cap.h"
#include "asterisk/strings.h"
}
#include "channel_object.h"
#include "format_object.h"
#include "host_log.h"

using standin_impl::host_log;

namespace standin_impl {

struct ast_channel *core_request(const struct ast_channel_tech *tech, const char *type,
	struct ast_format_cap *request_cap, const struct ast_assigned_ids *assignedids,
	const struct ast_channel *requestor, const char *addr, int *cause)
{
	int local_cause = 0;
	int &why = cause ? *cause : local_cause;
	if (!tech || !tech->requester) {
		host_log(__LOG_WARNING, "No channel type registered for '%s'\n", type);
		why = AST_CAUSE_NOSUCHDRIVER;
		return nullptr;
	}
	if (!request_cap) {
		host_log(__LOG_ERROR, "Channel request for %s/%s without formats\n", type, addr ? addr : "");
		why = AST_CAUSE_FAILURE;
		return nullptr;
	}
	bool wants_audio = false;
	for (const auto &f : request_cap->formats) {
		wants_audio = wants_audio || f.first->type == AST_MEDIA_TYPE_AUDIO;
	}
	struct ast_format *best = nullptr;
	if (wants_audio) {
		best = tech->capabilities ? best_audio_choice(request_cap, tech->capabilities) : nullptr;
		if (!best) {
			struct ast_str *tech_codecs = ast_str_create(384);
			struct ast_str *request_codecs = ast_str_create(384);
			host_log(__LOG_WARNING, "No translator path exists for channel type %s (native %s) to %s\n", type,
				ast_format_cap_get_names(tech->capabilities, &tech_codecs),
				ast_format_cap_get_names(request_cap, &request_codecs));
			free(tech_codecs); /* what ast_free does */
			free(request_codecs);
			why = AST_CAUSE_BEARERCAPABILITY_NOTAVAIL;
			return nullptr;
		}
	}
	struct ast_format_cap *joint = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	if (!joint) {
		ao2_cleanup(best);
		return nullptr;
	}
	for (const auto &f : request_cap->formats) {
		if (f.first->type != AST_MEDIA_TYPE_AUDIO) {
			ast_format_cap_append(joint, f.first, f.second);
		}
	}
	if (best) {
		ast_format_cap_append(joint, best, 0);
		ao2_ref(best, -1);
	}
	struct ast_channel *chan;
	{
		RequesterScope scope;
		chan = tech->requester(type, joint, assignedids, requestor, addr, &why);
	}
	ao2_ref(joint, -1);
	if (chan) {
		chan->on_release = nullptr; /* returned locked: reported below */
	}
	check_returned_unlocked(chan, "requester");
	return chan;
}

}  // namespace standin_impl
