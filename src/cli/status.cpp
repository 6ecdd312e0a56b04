/*
 * "vesk status": one JSON document for the web panel with the channel
 * count, every configured and every commented-out section, and the
 * channels on which someone talks.  String values are JSON-escaped, so a
 * quote or backslash in a name or filter cannot break the document.
 */
#include "host_api.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "mutex_guard.h"
#include "text/json_text.h"
#include "cli/cli.h"
#include "cli/cli_entry.h"
#include "cli/held.h"
#include "cli/usage.h"
#include "config/config.h"
#include "config/numbers.h"
#include "trunk/filter.h"

namespace {

/* Length of the well-formed UTF-8 sequence at s, or 0 when there is none
 * (overlong forms and surrogates included, as JSON parsers refuse them). */
size_t utf8_sequence(const unsigned char *s)
{
	const unsigned char c = s[0];
	size_t n;
	unsigned char lo = 0x80, hi = 0xBF;
	if (c >= 0xC2 && c <= 0xDF) {
		n = 2;
	} else if (c >= 0xE0 && c <= 0xEF) {
		n = 3;
		lo = c == 0xE0 ? 0xA0 : 0x80;
		hi = c == 0xED ? 0x9F : 0xBF;
	} else if (c >= 0xF0 && c <= 0xF4) {
		n = 4;
		lo = c == 0xF0 ? 0x90 : 0x80;
		hi = c == 0xF4 ? 0x8F : 0xBF;
	} else {
		return 0;
	}
	if (s[1] < lo || s[1] > hi) {
		return 0;
	}
	for (size_t i = 2; i < n; i++) {
		if (s[i] < 0x80 || s[i] > 0xBF) {
			return 0;
		}
	}
	return n;
}

/* text as valid UTF-8 in out: well-formed sequences stay as they are, any
 * other byte is read as Latin-1, the likely encoding of an old file.  Cut
 * at a whole character when out is full. */
void as_utf8(const char *text, char *out, size_t size)
{
	size_t len = 0;
	const unsigned char *s = (const unsigned char *) (text ? text : "");
	while (*s) {
		size_t n = *s < 0x80 ? 1 : utf8_sequence(s);
		unsigned char latin1[2] = {(unsigned char) (0xC0 | (*s >> 6)), (unsigned char) (0x80 | (*s & 0x3F))};
		const unsigned char *from = n ? s : latin1;
		size_t put = n ? n : 2;
		if (len + put >= size) {
			break;
		}
		memcpy(out + len, from, put);
		len += put;
		s += n ? n : 1;
	}
	out[len] = '\0';
}

/* The document under construction; released with ast_std_free. */
class json_doc {
public:
	~json_doc() { ast_std_free(sb_.data); }
	json_doc &raw(const char *text)
	{
		svx_strbuf_append(&sb_, text);
		return *this;
	}
	json_doc &num(long long v)
	{
		char buf[24];
		snprintf(buf, sizeof(buf), "%lld", v);
		return raw(buf);
	}
	json_doc &boolean(bool v) { return raw(v ? "true" : "false"); }
	json_doc &str(const char *text)
	{
		/* Every byte takes at most two in UTF-8. */
		const size_t size = 2 * strlen(text ? text : "") + 1;
		char *utf8 = static_cast<char *>(ast_malloc(size));
		if (!utf8) {
			svx_json_str(&sb_, text);
			return *this;
		}
		as_utf8(text, utf8, size);
		svx_json_str(&sb_, utf8);
		ast_free(utf8);
		return *this;
	}
	/* "" before the first element of an array, "," before the others. */
	json_doc &element(int *count) { return raw((*count)++ ? "," : ""); }
	const char *text() const { return sb_.data ? sb_.data : ""; }

private:
	svx_strbuf sb_ = {};
};

/* One element of the trunks array. */
struct trunk_entry {
	const char *section;
	const char *host;
	int port;
	bool standing;
	bool live;
	bool connected;
	int nodes;
	const char *filter;
	bool disabled;
};

void put_trunk(json_doc &doc, int *count, const trunk_entry &t)
{
	doc.element(count).raw("{\"section\":").str(t.section);
	doc.raw(",\"host\":").str(t.host).raw(",\"port\":").num(t.port);
	doc.raw(",\"standing\":").boolean(t.standing).raw(",\"live\":").boolean(t.live);
	doc.raw(",\"connected\":").boolean(t.connected).raw(",\"nodes\":").num(t.nodes);
	doc.raw(",\"filter\":").str(t.filter).raw(",\"disabled\":").boolean(t.disabled).raw("}");
}

/* The live state of the trunk of an endpoint, if there is one. */
void find_live(const char *host, int port, const char *login, trunk_entry *out, char *filter, size_t size)
{
	svx_mutex_guard g(&svx_trunks_lock);
	for (svx_trunk *t : svx_trunks) {
		if (t && t->port == port && !strcmp(t->login, login) && !strcmp(t->host, host)) {
			out->live = true;
			out->connected = t->connected;
			svx_mutex_guard n(&t->nodes_lock);
			out->nodes = t->node_count;
			trunk_filter_copy(t, filter, size);
			return;
		}
	}
}

void put_configured(json_doc &doc, int *count)
{
	struct ast_config *cfg = svx_config_load();
	if (!cfg) {
		return;
	}
	for (char *cat = ast_category_browse(cfg, NULL); cat; cat = ast_category_browse(cfg, cat)) {
		if (svx_config_reserved(cat)) {
			continue;
		}
		const char *host = ast_variable_retrieve(cfg, cat, "host");
		const char *id = svx_config_either(cfg, cat, "satellite_id", "login");
		if (!host || !*host || !id || !*id) {
			continue;
		}
		const char *port = ast_variable_retrieve(cfg, cat, "port");
		const char *standing = ast_variable_retrieve(cfg, cat, "standing");
		char filter[SVX_FILTER_SIZE] = "";
		trunk_entry t = {cat, host, port ? svx_cfg_int(port) : SVX_DEFAULT_PORT, standing && ast_true(standing),
			false, false, 0, filter, false};
		find_live(host, t.port, id, &t, filter, sizeof(filter));
		put_trunk(doc, count, t);
	}
	ast_config_destroy(cfg);
}

struct disabled_sink {
	json_doc *doc;
	int *count;
};

void put_disabled(const svx_disabled_section *s, void *arg)
{
	auto *sink = static_cast<disabled_sink *>(arg);
	trunk_entry t = {s->name, s->host, s->port, ast_true(s->standing) != 0, false, false, 0, "", true};
	put_trunk(*sink->doc, sink->count, t);
}

void put_talkers(json_doc &doc)
{
	svx_pvt *list[SVX_MAX_CHANNELS];
	int n = svx_cli_channels_ref(list);
	int count = 0;
	for (int i = 0; i < n; i++) {
		svx_pvt *p = list[i];
		const bool tx = p->keyed != 0;
		const bool rx = p->rx_talker != 0;
		if (tx || rx) {
			/* tg and node change under the trunk's nodes_lock. */
			svx_trunk_hold hold(p);
			doc.element(&count).raw("{\"section\":").str(p->section).raw(",\"tg\":").num(p->tg);
			doc.raw(",\"callsign\":").str(p->node).raw(",\"tx\":").boolean(tx).raw(",\"rx\":").boolean(rx);
			doc.raw("}");
		}
		svx_pvt_free(p);
	}
}

}  // namespace

char *handle_svx_status(struct ast_cli_entry *e, int cmd, struct ast_cli_args *a)
{
	char *r = svx_cli_setup(e, cmd, SVX_CMD_STATUS, SVX_USAGE_STATUS);
	if (r != CLI_NOT_RUN) {
		return r;
	}
	json_doc doc;
	doc.raw("{\"channels\":").num(svx_active_channels()).raw(",\"trunks\":[");
	int trunks = 0;
	put_configured(doc, &trunks);
	char path[PATH_MAX];
	svx_config_path(path, sizeof(path));
	disabled_sink sink = {&doc, &trunks};
	svx_config_scan_disabled(path, put_disabled, &sink);
	doc.raw("],\"talkers\":[");
	put_talkers(doc);
	doc.raw("]}\n");
	ast_cli(a->fd, "%s", doc.text());
	return CLI_SUCCESS;
}
