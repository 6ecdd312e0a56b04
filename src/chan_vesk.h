/*
 * chan_vesk - PBX to SVXReflector bridge channel driver.
 *
 * What the module entry shares with the rest of the module.
 */
#ifndef CHAN_VESK_H
#define CHAN_VESK_H

#include "host_api.h"

/*! The channel type, as in dial strings VESK/<section>. */
#define SVX_TECH_TYPE "VESK"

/*! The VESK technology record.  Its capability set (signed linear only)
 * exists while the module is loaded. */
extern struct ast_channel_tech svx_tech;

#endif
