/*
 * The host's version.
 */
#ifndef __AST_VERSION_H
#define __AST_VERSION_H

/*! The host's version text, e.g. "22.10.1". */
const char *ast_get_version(void);

#endif /* __AST_VERSION_H */
