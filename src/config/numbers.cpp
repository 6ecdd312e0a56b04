/* Tolerant number reading for configuration values. */
#include <climits>
#include <cstdlib>

#include "config/numbers.h"

long long svx_cfg_leading_int(const char *text)
{
	if (!text) {
		return 0;
	}
	/* strtoll saturates at LLONG_MIN/MAX and reads 0 from a text without digits. */
	return strtoll(text, NULL, 10);
}

int svx_cfg_int(const char *text)
{
	long long v = svx_cfg_leading_int(text);
	if (v > INT_MAX) {
		return INT_MAX;
	}
	if (v < INT_MIN) {
		return INT_MIN;
	}
	return (int) v;
}

uint32_t svx_cfg_uint(const char *text)
{
	long long v = svx_cfg_leading_int(text);
	if (v < 0) {
		return 0;
	}
	if (v > (long long) UINT32_MAX) {
		return UINT32_MAX;
	}
	return (uint32_t) v;
}

float svx_cfg_real(const char *text)
{
	return text ? strtof(text, NULL) : 0.0f;
}
