/* NodeInfo and ClientStatus JSON objects and node-info files. */
#include "host_api.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "text/json_text.h"
#include "trunk/nodeinfo.h"

namespace {

bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/* A growable text that releases itself; svx_json_str escapes into it. */
struct json_text {
	// Stays empty, with data null, until the first append; len and c_str check data for that case
	// and give 0 and "" then.
	svx_strbuf sb = {};
	~json_text() { ast_std_free(sb.data); } /* grown by the C library's realloc */
	json_text &raw(const char *s)
	{
		svx_strbuf_append(&sb, s);
		return *this;
	}
	json_text &str(const char *s)
	{
		svx_json_str(&sb, s);
		return *this;
	}
	json_text &num(uint32_t v)
	{
		char n[16];
		snprintf(n, sizeof(n), "%u", v);
		return raw(n);
	}
	bool failed() const { return sb.failed != 0; }
	size_t len() const { return sb.data ? sb.len : 0; }
	const char *c_str() const { return sb.data ? sb.data : ""; }
};

}  // namespace

int nodeinfo_read(const char *path, char *out)
{
	FILE *f = path ? fopen(path, "r") : NULL;
	if (!f) {
		return 0;
	}
	char raw[SVX_NODEINFO_SIZE];
	// At most SVX_NODEINFO_SIZE - 1 bytes are read, leaving room for the terminator; a longer file
	// is taken only up to there.
	size_t n = fread(raw, 1, sizeof(raw) - 1, f);
	fclose(f);
	if (n == 0) {
		return 0;
	}
	raw[n] = '\0';

	// Text before the first opening brace is skipped.
	const char *brace = strchr(raw, '{');
	if (!brace) {
		return 0;
	}

	/* Copy the members, dropping a comma that only white space separates
	 * from the end of its object or array. */
	char members[SVX_NODEINFO_SIZE];
	size_t m = 0;
	// Example: "a":1 ,\n} keeps "a":1 \n}, since only blanks lie between that comma and the brace.
	// The copy stops at the terminator or when members is full.
	for (const char *s = brace + 1; *s && m < sizeof(members) - 1; s++) {
		if (*s == ',') {
			const char *next = s + 1;
			while (is_blank(*next)) {
				next++;
			}
			if (*next == '}' || *next == ']') {
				continue;
			}
		}
		members[m++] = *s;
	}
	members[m] = '\0';

	const char *start = members;
	while (is_blank(*start)) {
		start++;
	}
	// An object with no members, such as { }, is left with just "}" here and counts as none.
	if (!*start || *start == '}') {
		return 0;
	}
	ast_copy_string(out, start, SVX_NODEINFO_SIZE);
	return 1;
}

int nodeinfo_json(const char *path, const char *name, uint32_t tg, int is_talker,
	const char *sat_id, const char *location, char *out)
{
	char members[SVX_NODEINFO_SIZE];
	// Read first: whether the file gave members decides below how the object is closed.
	const bool have_file = nodeinfo_read(path, members);
	const char *talker = is_talker ? "true" : "false";

	json_text j;
	j.raw("{\"callsign\":").str(name)
		.raw(",\"sw\":\"chan_vesk_svx\",\"swVer\":\"0.2\",\"protoVer\":{\"majorVer\":2,\"minorVer\":0},");
	if (have_file) {
		/* The file supplies the rest of the object, closing brace included. */
		j.raw("\"tg\":").num(tg).raw(",\"isTalker\":").raw(talker)
			.raw(",\"sat_id\":").str(sat_id).raw(",").raw(members);
	} else {
		if (location && *location) {
			j.raw("\"nodeLocation\":").str(location).raw(",");
		}
		j.raw("\"nodeClass\":\"pbx\",\"tg\":").num(tg).raw(",\"isTalker\":").raw(talker)
			.raw(",\"sat_id\":").str(sat_id).raw("}");
	}
	// A failed build leaves out empty, so a half-built object is never sent.
	if (j.failed()) {
		out[0] = '\0';
		return 0;
	}
	ast_copy_string(out, j.c_str(), SVX_NODEINFO_SIZE);
	return 1;
}

int nodeinfo_status_json(const char *path, const char *name, char *out)
{
	char members[SVX_NODEINFO_SIZE];
	json_text j;
	j.raw("{\"callsign\":").str(name).raw(",\"sw\":\"chan_svx_vesk\",\"swVer\":\"0.2\"");
	if (nodeinfo_read(path, members)) {
		j.raw(",").raw(members);
	} else {
		j.raw("}");
	}
	// A text of SVX_NODEINFO_SIZE bytes or more is refused, so out never holds a cut object.
	if (j.failed() || j.len() >= SVX_NODEINFO_SIZE) {
		out[0] = '\0';
		return 0;
	}
	ast_copy_string(out, j.c_str(), SVX_NODEINFO_SIZE);
	return 1;
}

const char *nodeinfo_path(const char *configured)
{
	// A null or an empty setting both give the default path.
	return (configured && *configured) ? configured : SVX_NODEINFO_DEFAULT;
}
