/* ast_str_alloca is usable from C only (it yields a void pointer, as the
 * host's does): this unit fills one for the C++ test. */
#include "asterisk.h"
#include "asterisk/strings.h"

#include "stack_string.h"

void stack_string_fill(char *out, size_t size, size_t *len_after_cut)
{
	struct ast_str *s = ast_str_alloca(8);
	ast_str_append(&s, 0, "%s", "abc");
	ast_str_append(&s, 0, "%s", "defghij");
	*len_after_cut = ast_str_strlen(s);
	ast_copy_string(out, ast_str_buffer(s), size);
}
