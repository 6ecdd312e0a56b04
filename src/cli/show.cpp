/* "vesk show": six lines per channel of the channel table. */
#include "host_api.h"

#include <stdarg.h>
#include <stdio.h>

#include "cli/cli.h"
#include "cli/cli_entry.h"
#include "cli/held.h"
#include "cli/usage.h"
#include "trunk/filter.h"

namespace {

const char *on_off(int v)
{
	return v ? "on" : "off";
}

/* One channel's six lines, in a fixed buffer: the console thread must
 * not fail an allocation inside a host callback.  Each field is bounded,
 * so the block always fits. */
struct block {
	char text[4096];
	size_t len = 0;
};

/* Appends printf-formatted text, cut at the end of the buffer. */
__attribute__((format(printf, 2, 3))) void appendf(block &out, const char *fmt, ...)
{
	if (out.len >= sizeof(out.text) - 1) {
		return;
	}
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(out.text + out.len, sizeof(out.text) - out.len, fmt, ap);
	va_end(ap);
	if (n > 0) {
		out.len += (size_t) n < sizeof(out.text) - out.len ? (size_t) n : sizeof(out.text) - 1 - out.len;
	}
}

/* p's block.  p's trunk is held while it is written, so p->trunk and the
 * fields the worker shares stay put; it is printed after the locks are
 * gone, so a slow console holds up no call. */
void channel_block(svx_pvt *p, block &out)
{
	out.text[0] = '\0';
	svx_trunk_hold hold(p);
	svx_trunk *t = hold.trunk();
	const char *tx = p->keyed ? "keyed" : "idle";
	char filter[SVX_FILTER_SIZE] = "";
	if (t) {
		trunk_filter_copy(t, filter, sizeof(filter));
		appendf(out, "VESK/%s: %s:%d TG %u login '%s' node '%s' \xE2\x80\x94 %s, tx %s\n", p->section, t->host,
			t->port, (uint32_t) p->tg, t->login, p->node, t->connected ? "CONNECTED" : "down", tx);
		appendf(out, "    trunk '%s' %s  (%d node%s sharing, filter='%s')\n", t->login,
			t->connected ? "connected" : "disconnected", t->node_count, t->node_count == 1 ? "" : "s", filter);
	} else {
		appendf(out, "VESK/%s: %s:%d TG %u login '%s' node '%s' \xE2\x80\x94 %s, tx %s\n", p->section, "?", 0, (uint32_t) p->tg,
			"?", p->node, "down", tx);
		appendf(out, "    trunk '%s' %s  (%d node%s sharing, filter='%s')\n", "?", "disconnected", 0, "s", "");
	}
	appendf(out, "    jitter=%dms tx_hold=%dms  rx[gain=%.0fdB agc=%s eq=%s]  tx[gain=%.0fdB agc=%s eq=%s]\n",
		p->jitter, p->tx_hold, p->rx_gain, on_off(p->rx_agc), on_off(p->rx_eq_in_force), p->tx_gain,
		on_off(p->tx_agc), on_off(p->tx_eq_in_force));
	const char *marker = "";
	if (t && t->held_down) {
		marker = "  [operator DOWN]";
	} else if (p->tg != p->default_tg) {
		/* Without a time-out nothing brings the default back by itself. */
		marker = p->tg_timeout > 0 ? "  [temp TG \xE2\x80\x94 will auto-revert]" : "  [temp TG]";
	}
	appendf(out, "    default_tg=%u tg_timeout=%ds%s\n", p->default_tg, p->tg_timeout, marker);
	appendf(out, "    txframes=%lu txbadsize=%lu(last datalen=%d) starts=%lu stops=%lu\n",
		(unsigned long) p->txframes, (unsigned long) p->txbadsize, (int) p->txbadlen, (unsigned long) p->starts,
		(unsigned long) p->stops);
	appendf(out, "    rxframes=%lu fec=%lu plc=%lu\n", (unsigned long) p->rxframes, (unsigned long) p->fec,
		(unsigned long) p->plc);
}

}  // namespace

char *handle_svx_show(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	char *r = svx_cli_setup(e, cmd, SVX_CMD_SHOW, SVX_USAGE_SHOW);
	if (r != CLI_NOT_RUN) {
		return r;
	}
	/* The channels are referenced rather than read under the table lock:
	 * their trunks are taken under svx_trunks_lock, which must not nest
	 * inside svx_channels_lock. */
	svx_pvt *list[SVX_MAX_CHANNELS];
	int n = svx_cli_channels_ref(list);
	for (int i = 0; i < n; i++) {
		block b;
		channel_block(list[i], b);
		ast_cli(a->fd, "%s", b.text);
		svx_pvt_free(list[i]);
	}
	return CLI_SUCCESS;
}
