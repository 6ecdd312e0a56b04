/* Hang-up causes (Q.850 numbering). */
#ifndef _ASTERISK_CAUSES_H
#define _ASTERISK_CAUSES_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#define AST_CAUSE_UNALLOCATED 1
#define AST_CAUSE_NORMAL_CLEARING 16
#define AST_CAUSE_USER_BUSY 17
#define AST_CAUSE_NO_USER_RESPONSE 18
#define AST_CAUSE_NO_ANSWER 19
#define AST_CAUSE_CALL_REJECTED 21
#define AST_CAUSE_CONGESTION 34
#define AST_CAUSE_FAILURE 38
/* BUSY is an alias with the same value 17 as USER_BUSY, so a switch cannot list both as cases. */
#define AST_CAUSE_BUSY AST_CAUSE_USER_BUSY

#endif
