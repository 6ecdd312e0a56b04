/* DTMF commands from the caller's keypad: key-up, key-down and mid-call
 * TG selection. */
#include "host_api.h"

#include <string.h>

#include "mutex_guard.h"
#include "channel/channel.h"
#include "channel/clock.h"
#include "channel/internal.h"
#include "config/access.h"
#include "config/config.h"
#include "trunk/filter.h"

namespace {

int ends_with(const char *digits, const char *seq)
{
	size_t n = strlen(digits);
	size_t m = strlen(seq);
	return m && m <= n && !strcmp(digits + n - m, seq);
}

/* The TG-selection command prefix<digits>#; digits must all be digits. */
void select_tg(struct ast_channel *chan, svx_pvt *p)
{
	const size_t prefix = strlen(p->cmd_select_tg);
	const size_t n = strlen(p->digits);
	if (!prefix || n <= prefix + 1 || strncmp(p->digits, p->cmd_select_tg, prefix)) {
		return;
	}
	const char *number = p->digits + prefix;
	const size_t len = n - prefix - 1;
	if (strspn(number, "0123456789") < len) {
		return; /* not a selection: the digits stay */
	}
	uint32_t tg = 0;
	if (svx_parse_tg(number, len, &tg) && tg && tg != p->tg && svx_select_allowed(p, tg)) {
		svx_tx_end_for_tg_change(chan, p);
		svx_set_tg(p, tg);
		ast_verb(3, "VESK/%s: mid-call TG select -> %u\n", p->section, tg);
	}
	p->digits[0] = '\0';
}

/* Collects one digit and acts on the command it completes. */
void take_digit(struct ast_channel *chan, svx_pvt *p, char digit)
{
	if (p->digits[0] && svx_ms_since(p->last_digit) > SVX_DIGIT_GAP_MS) {
		p->digits[0] = '\0';
	}
	p->last_digit = svx_clock_now();
	size_t n = strlen(p->digits);
	if (n >= sizeof(p->digits) - 1) {
		memmove(p->digits, p->digits + 1, n);
		n--;
	}
	p->digits[n] = digit;
	p->digits[n + 1] = '\0';

	if (ends_with(p->digits, p->ptt_up)) {
		p->digits[0] = '\0';
		svx_ptt(chan, p, 1);
	} else if (ends_with(p->digits, p->ptt_dn)) {
		p->digits[0] = '\0';
		svx_ptt(chan, p, 0);
	} else if (digit == '#') {
		select_tg(chan, p);
	}
}

}  // namespace

int svx_select_allowed(const svx_pvt *p, uint32_t tg)
{
	struct ast_config *cfg = svx_config_load();
	int ok = 0;
	if (cfg) {
		ok = svx_access_check(cfg, p->section, "sip2tg", p->caller[0] ? p->caller : NULL, tg);
		ast_config_destroy(cfg);
	}
	if (!ok) {
		ast_log(LOG_NOTICE, "VESK/%s: SIP->TG denied by access list (ext '%s', tg %u)\n", p->section,
			p->caller[0] ? p->caller : "?", tg);
	}
	return ok;
}

int svx_digit_end(struct ast_channel *chan, char digit, unsigned int duration)
{
	/* The host calls this without the channel lock, and from other threads
	 * too (the manager's PlayDTMF, another channel's SendDTMF) while this
	 * channel's own thread writes, reads or hangs up.  Under the lock none
	 * of those runs until the digit has acted, and the record is read
	 * under it: a hang-up may have taken it away. */
	svx_channel_guard lock(chan);
	auto *p = static_cast<svx_pvt *>(ast_channel_tech_pvt(chan));
	if (p) {
		take_digit(chan, p, digit);
	}
	return 0;
}
