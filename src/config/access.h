/*
 * Access rules: which extensions may reach which talk groups.
 *
 * A section's keys whose names start with "access_" each hold one rule
 * "direction ext-pattern tg-pattern action"; the first matching rule
 * decides and no match allows.
 */
#ifndef VESK_CONFIG_ACCESS_H
#define VESK_CONFIG_ACCESS_H

#include "host_api.h"

/*! Evaluates the rules of section for direction ("sip2tg" or "tg2sip"),
 * extension ext (may be NULL) and tg.  Returns 1 to allow, 0 to deny. */
int svx_access_check(struct ast_config *cfg, const char *section, const char *direction,
	const char *ext, unsigned int tg);

/*! 1 when pattern (empty, "any", a range "lo-hi" or exact text) matches
 * value (may be NULL), else 0. */
int svx_access_match(const char *pattern, const char *value);

#endif
