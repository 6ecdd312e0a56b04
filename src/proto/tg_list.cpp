/* TG lists as a parent reads a satellite's filter. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "proto/tg_list.h"

namespace {

/* Reads a decimal TG at s up to end; 0 when it is not one. */
int parse_tg(const char *s, const char *end, uint32_t *out)
{
	// A token must start with a digit. Digits are read up to end or the first non-digit, and any
	// text after them is ignored.
	if (s == end || *s < '0' || *s > '9') {
		return 0;
	}
	uint64_t v = 0;
	for (; s < end && *s >= '0' && *s <= '9'; s++) {
		v = v * 10 + (uint64_t) (*s - '0');
		// Tested after each digit, so the 64-bit value never wraps. For example, 4294967296 is
		// refused.
		if (v > UINT32_MAX) {
			return 0;
		}
	}
	*out = (uint32_t) v;
	return 1;
}

}  // namespace

extern "C" int svx_tg_list_has(const char *list, uint32_t tg)
{
	char digits[16];
	const int ndigits = snprintf(digits, sizeof(digits), "%u", tg);
	for (const char *s = list ? list : ""; *s;) {
		s += strspn(s, ", \t");
		const char *end = s + strcspn(s, ",");
		const char *last = end;
		while (last > s && (last[-1] == ' ' || last[-1] == '\t')) {
			last--;
		}
		if (last > s) {
			const char *dash = (const char *) memchr(s, '-', last - s);
			uint32_t a, b;
			if (last[-1] == '*') {
				// plen counts the characters before the star. A bare * has plen 0 and matches
				// every TG; 24* matches 24016.
				const int plen = (int) (last - 1 - s);
				if (plen <= ndigits && !strncmp(digits, s, plen)) {
					return 1;
				}
			} else if (dash) {
				// Both ends are inclusive, so a range whose first end exceeds its second matches
				// nothing.
				if (parse_tg(s, dash, &a) && parse_tg(dash + 1, last, &b) && tg >= a && tg <= b) {
					return 1;
				}
			} else if (parse_tg(s, last, &a) && a == tg) {
				return 1;
			}
		}
		// end sits on a comma or the terminator, and the next pass skips the comma.
		s = end;
	}
	return 0;
}
