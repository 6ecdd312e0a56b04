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

/*! Originates a call on technology type to addr and, once answered, sends it
 * to context/exten/priority.  Asynchronous when synchronous is 0.  Returns 0
 * when the call was started, non-zero on failure. */
int ast_pbx_outgoing_exten(const char *type, struct ast_format_cap *cap, const char *addr,
	int timeout, const char *context, const char *exten, int priority, int *reason,
	int synchronous, const char *cid_num, const char *cid_name, struct ast_variable *vars,
	const char *account, struct ast_channel **locked_channel, int early_media,
	const struct ast_assigned_ids *assignedids);

AST_STANDIN_END_C

#endif
