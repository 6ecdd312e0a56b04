/*
 * TG lists as a parent reads them: a satellite's filter and a standing
 * section's monitor list.
 */
#ifndef VESK_PROTO_TG_LIST_H
#define VESK_PROTO_TG_LIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*! 1 when tg is in a TG list as the parent reads one: comma-separated
 * tokens, each an exact number, a decimal prefix ending in "*" ("24*"), or
 * an inclusive range ("2427-2438").  An empty or NULL list matches nothing. */
int svx_tg_list_has(const char *list, uint32_t tg);

#ifdef __cplusplus
}
#endif

#endif
