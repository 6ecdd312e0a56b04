/* Standing trunks: sections that hold their reflector link from load on. */
#ifndef VESK_STANDING_H
#define VESK_STANDING_H

#ifdef __cplusplus
extern "C" {
#endif

/*! Reads the standing sections and starts their links.  Failures are
 * logged; the module loads regardless. */
void svx_standing_up(void);

#ifdef __cplusplus
}
#endif

#endif
