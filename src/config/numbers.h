/*
 * Number reading for configuration values: leading decimal digits are
 * used (after optional blanks and a sign), a text without digits reads as
 * 0, and values beyond the target type saturate instead of wrapping.
 */
#ifndef VESK_CONFIG_NUMBERS_H
#define VESK_CONFIG_NUMBERS_H

#include <stdint.h>

/*! The leading decimal number of text (NULL reads as 0). */
long long svx_cfg_leading_int(const char *text);
/*! As svx_cfg_leading_int, limited to the int range. */
int svx_cfg_int(const char *text);
/*! As svx_cfg_leading_int, limited to 0..UINT32_MAX. */
uint32_t svx_cfg_uint(const char *text);
/*! The leading real number of text (NULL or no number reads as 0). */
float svx_cfg_real(const char *text);

#endif
