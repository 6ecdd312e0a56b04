/*
 * The configuration file vesk.conf: loading one endpoint section for a
 * call, the reserved category names, and the scan for sections that the
 * operator switched off with ";;".
 */
#ifndef VESK_CONFIG_CONFIG_H
#define VESK_CONFIG_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#include "channel/pvt.h"
#include "trunk/trunk.h"

#define SVX_CONFIG_FILE "vesk.conf"
#define SVX_CONFIG_OWNER "chan_vesk"

/*! A section found commented out with ";;". */
typedef struct svx_disabled_section {
	char name[80];
	char host[128];
	int port;             /*!< 5300 unless given */
	char standing[16];    /*!< raw text; test it with ast_true */
} svx_disabled_section;

struct ast_config;

/*! Loads vesk.conf and fills p and e from section.  tg is the TG of the
 * dial argument (0 for none), svxin marks a TG-to-SIP leg, caller is the
 * caller's number (may be NULL).  Also yields max_dialout of [settings]
 * and the "sip2tg" access verdict (1 allowed; always 1 for TG-to-SIP legs).
 * Returns 0, or -1 after logging why. */
int svx_load_section(const char *section, uint32_t tg, int svxin, const char *caller,
	svx_pvt *p, svx_endpoint *e, int *max_dialout, int *access_ok);

/*! Loads vesk.conf from the host's configuration directory; NULL when it
 * is missing or invalid.  Release it with ast_config_destroy. */
struct ast_config *svx_config_load(void);

/*! 1 for the category names that are not endpoint sections (settings,
 * callsigns, talkgroups, sip_to_tg, tg_to_sip), compared ignoring case. */
int svx_config_reserved(const char *name);

/*! 1 when vesk.conf, read now, has an endpoint section of that name
 * (compared ignoring case, as calls find their sections); 0 otherwise. */
int svx_config_has_section(const char *name);

/*! The value of key in section cat, or of fallback when key is absent.  A
 * present key wins even when empty: satellite_id over login, secret over
 * password.  NULL when neither is there. */
const char *svx_config_either(struct ast_config *cfg, const char *cat, const char *key, const char *fallback);

/*! The path of vesk.conf in the host's configuration directory. */
void svx_config_path(char *out, size_t size);

/*! Reads the raw file at path and calls emit for every disabled section
 * whose name is not reserved, in file order.  A file that cannot be opened
 * gives nothing. */
void svx_config_scan_disabled(const char *path,
	void (*emit)(const svx_disabled_section *s, void *arg), void *arg);

#endif
