/* Dial-plan services: call origination. */
#ifndef _ASTERISK_PBX_H
#define _ASTERISK_PBX_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"

AST_STANDIN_BEGIN_C

struct ast_channel;
struct ast_format_cap;
struct ast_variable;
struct ast_assigned_ids;

/*! How long ast_pbx_outgoing_exten waits. */
enum ast_pbx_outgoing_sync {
	AST_OUTGOING_NO_WAIT = 0,       /*!< return once the channel is requested */
	AST_OUTGOING_WAIT = 1,          /*!< return once it answered (or failed) */
	AST_OUTGOING_WAIT_COMPLETE = 2, /*!< dial and run the dial plan on this thread */
};

/*! Whether context holds exten at priority (c and callerid may be NULL).
 * Non-zero when it does. */
int ast_exists_extension(struct ast_channel *c, const char *context, const char *exten,
	int priority, const char *callerid);

/*! Originates a call on technology type to addr and, once answered, sends it
 * to context/exten/priority.  The channel is requested on the calling
 * thread; the call, the wait for the answer and the dial plan run on a
 * dialing thread.  Returns 0 once the channel was requested (asynchronous)
 * or answered (synchronous), non-zero on failure; *reason is set to 0 and
 * written with the outcome only when synchronous. */
int ast_pbx_outgoing_exten(const char *type, struct ast_format_cap *cap, const char *addr,
	int timeout, const char *context, const char *exten, int priority, int *reason,
	int synchronous, const char *cid_num, const char *cid_name, struct ast_variable *vars,
	const char *account, struct ast_channel **locked_channel, int early_media,
	const struct ast_assigned_ids *assignedids);

AST_STANDIN_END_C

#endif
