/* Timers: file descriptors that become readable at a set rate. */
#ifndef _ASTERISK_TIMING_H
#define _ASTERISK_TIMING_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include "asterisk/compat.h"

AST_STANDIN_BEGIN_C

enum ast_timer_event {
	AST_TIMING_EVENT_EXPIRED = 1,
	AST_TIMING_EVENT_CONTINUOUS = 2,
};

struct ast_timer;

/*! A new timer, stopped; NULL when none can be made. */
struct ast_timer *ast_timer_open(void);
void ast_timer_close(struct ast_timer *handle);
/*! The descriptor to poll for the timer's ticks. */
int ast_timer_fd(const struct ast_timer *handle);
/*! Ticks per second; 0 stops the timer. */
int ast_timer_set_rate(const struct ast_timer *handle, unsigned int rate);
/*! Acknowledges quantity ticks; -1 when fewer were due. */
int ast_timer_ack(const struct ast_timer *handle, unsigned int quantity);
int ast_timer_enable_continuous(const struct ast_timer *handle);
int ast_timer_disable_continuous(const struct ast_timer *handle);
enum ast_timer_event ast_timer_get_event(const struct ast_timer *handle);
unsigned int ast_timer_get_max_rate(const struct ast_timer *handle);
const char *ast_timer_get_name(const struct ast_timer *handle);

AST_STANDIN_END_C

#endif
