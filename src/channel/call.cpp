/* Call set-up and teardown: answer, hang-up, destroy and channel options. */
#include "host_api.h"

#include <errno.h>
#include <unistd.h>

#include "audio/audio.h"
#include "audio/codec.h"
#include "channel/channel.h"
#include "channel/internal.h"
#include "trunk/trunk.h"

int svx_call(struct ast_channel *chan, const char *addr, int timeout)
{
	enum ast_channel_state state = ast_channel_state(chan);
	if (state != AST_STATE_DOWN && state != AST_STATE_RESERVED) {
		ast_log(LOG_WARNING, "svx_call on %s: neither down nor reserved\n", ast_channel_name(chan));
		return -1;
	}
	ast_setstate(chan, AST_STATE_UP);
	ast_queue_control(chan, AST_CONTROL_ANSWER);
	auto *p = static_cast<svx_pvt *>(ast_channel_tech_pvt(chan));
	if (p && p->timer) {
		/* Paces play-out until the caller writes. */
		ast_timer_set_rate(p->timer, SVX_TIMER_PACE_RATE);
		p->timer_pacing = 1;
	}
	return 0;
}

int svx_hangup(struct ast_channel *chan)
{
	auto *p = static_cast<svx_pvt *>(ast_channel_tech_pvt(chan));
	if (!p) {
		return 0;
	}
	if (p->tx_talker) {
		svx_talk_end(p);
	}
	svx_destroy(p);
	ast_channel_tech_pvt_set(chan, NULL);
	ast_setstate(chan, AST_STATE_DOWN);
	return 0;
}

void svx_destroy(svx_pvt *p)
{
	/* Out of the channel table before the trunk can go: the show command
	 * reaches trunks through that table. */
	svx_channel_table_remove(p);
	trunk_detach(p);
	svx_audio_free(&p->rx_audio);
	svx_audio_free(&p->tx_audio);
	svx_rxq_clear(p);
	if (p->dsp) {
		ast_dsp_free(p->dsp);
	}
	svx_encoder_free(p->enc);
	svx_decoder_free(p->dec);
	for (int &fd : p->pipe) {
		if (fd >= 0) {
			close(fd);
			fd = -1;
		}
	}
	if (p->smoother) {
		ast_smoother_free(p->smoother);
	}
	if (p->timer) {
		ast_timer_close(p->timer);
	}
	if (p->module_ref) {
		ast_module_user_remove(p->module_ref);
	}
	svx_pvt_free(p);
}

int svx_setoption(struct ast_channel *chan, int option, void *data, int datalen)
{
	if (!data || datalen <= 0) {
		errno = EINVAL;
		return -1;
	}
	auto *p = static_cast<svx_pvt *>(ast_channel_tech_pvt(chan));
	switch (option) {
	case AST_OPTION_TONE_VERIFY:
	case AST_OPTION_DIGIT_DETECT:
		/* 0 is off, anything else on. */
		if (p) {
			p->dtmf_detect = *static_cast<const unsigned char *>(data) != 0;
		}
		return 0;
	default:
		/* Unknown options, the format offers above all, must be refused:
		 * accepting one tells the host we convert that format ourselves. */
		return -1;
	}
}

int svx_send_digit_begin(struct ast_channel *chan, char digit)
{
	return 0;
}

int svx_send_text(struct ast_channel *chan, const char *text)
{
	return 0;
}
