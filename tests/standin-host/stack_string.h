/* A stack string filled past its size, from C. */
#ifndef VESK_TESTS_HOST_STACK_STRING_H
#define VESK_TESTS_HOST_STACK_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*! Appends "abc" and "defghij" to an 8-byte stack string; copies the
 * result to out and its length to *len_after_cut. */
void stack_string_fill(char *out, size_t size, size_t *len_after_cut);

#ifdef __cplusplus
}
#endif

#endif
