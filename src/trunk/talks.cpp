/* Echoes of our own TalkerStarts that the parent has still to send back. */
#include "host_api.h"

#include <string.h>

#include "trunk/talks.h"

void trunk_echo_expect_locked(svx_trunk *t, unsigned conn, uint32_t tg, const char *talker)
{
	if (t->echo_count == SVX_ECHOES_DUE) {
		/* Only a parent that swallows echoes gets here: its oldest one is
		 * given up. */
		memmove(&t->echoes[0], &t->echoes[1], sizeof(t->echoes[0]) * (SVX_ECHOES_DUE - 1));
		t->echo_count--;
	}
	svx_echo_due &e = t->echoes[t->echo_count++];
	e.conn = conn;
	e.tg = tg;
	ast_copy_string(e.talker, talker ? talker : "", sizeof(e.talker));
}

int trunk_echo_take_locked(svx_trunk *t, uint32_t tg, const char *talker)
{
	const unsigned conn = t->conn_id;
	int found = 0;
	int kept = 0;
	for (int i = 0; i < t->echo_count; i++) {
		const svx_echo_due &e = t->echoes[i];
		if (e.conn != conn) {
			continue; /* its connection is gone, and the echo with it */
		}
		if (!found && e.tg == tg && !strcmp(e.talker, talker ? talker : "")) {
			found = 1;
			continue;
		}
		t->echoes[kept++] = e;
	}
	t->echo_count = kept;
	return found;
}
