/* Sending one message: build it, check the build, send it, free it. */
#ifndef VESK_TRUNK_SEND_H
#define VESK_TRUNK_SEND_H

#include <stdint.h>

#include "proto/buf.h"
#include "trunk/trunk.h"

/*! Builds one payload with build(svx_buf *) and sends it on connection
 * conn of t (svx_tcp_send).  Returns false when the build ran out of
 * memory: then nothing was sent. */
template <class Build>
bool svx_send_built(svx_trunk *t, unsigned conn, uint16_t type, Build &&build)
{
	svx_buf b = {};
	build(&b);
	const bool built = !svx_buf_failed(&b);
	if (built) {
		svx_tcp_send(t, conn, type, b.data, b.len);
	}
	svx_buf_free(&b);
	return built;
}

#endif
