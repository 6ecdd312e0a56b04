/* Helpers for the protocol fuzz targets. */
#ifndef VESK_FUZZ_UTIL_H
#define VESK_FUZZ_UTIL_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Abort (a crash libFuzzer records) when an invariant of a parser fails. */
#define FUZZ_CHECK(cond) \
	do { \
		if (!(cond)) \
			abort(); \
	} while (0)

/* Consumes the first bytes of the input as parameters. */
struct fuzz_input {
	const uint8_t *data;
	size_t size;

	uint8_t take_byte()
	{
		if (!size)
			return 0;
		uint8_t v = *data++;
		size--;
		return v;
	}
};

/* A heap copy of exactly n bytes, so AddressSanitizer sees any read past
 * the end (the caller frees it). */
inline uint8_t *exact_copy(const uint8_t *p, size_t n)
{
	uint8_t *c = static_cast<uint8_t *>(malloc(n ? n : 1));
	if (n)
		memcpy(c, p, n);
	return c;
}

/* A destination text of exactly size bytes, filled with a marker. */
inline char *text_dest(size_t size)
{
	char *t = static_cast<char *>(malloc(size ? size : 1));
	memset(t, 'X', size ? size : 1);
	return t;
}

/* The text was written: it must end inside its buffer. */
inline bool terminated(const char *t, size_t size)
{
	return memchr(t, '\0', size) != nullptr;
}

#endif
