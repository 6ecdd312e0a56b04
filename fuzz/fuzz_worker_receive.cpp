/* The link worker's receive path: a byte stream, cut into pieces at
 * arbitrary points, assembled into frames and dispatched against a
 * standing trunk with channels on TG 240, TG 0 and TG 91.  First byte:
 * seed of the cut points. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "host_api.h"

#include "channel/pvt.h"
#include "fuzz/fuzz_util.h"
#include "mutex_guard.h"
#include "trunk/trunk.h"
#include "trunk/worker_rx.h"

namespace {

struct rig {
	svx_trunk *t = nullptr;
	svx_pvt *chans[3] = {};
	svx_rx rx;

	rig()
	{
		svx_endpoint e = {};
		snprintf(e.host, sizeof(e.host), "127.0.0.1");
		snprintf(e.login, sizeof(e.login), "fuzz");
		e.port = 1;
		{
			svx_mutex_guard g(&svx_trunks_lock);
			t = trunk_create(&e);
		}
		t->standing = 1;
		snprintf(t->monitor, sizeof(t->monitor), "240,26*,2427-2438");
		const uint32_t tgs[3] = {240, 0, 91};
		for (int i = 0; i < 3; i++) {
			svx_pvt *p = svx_pvt_alloc();
			snprintf(p->section, sizeof(p->section), "c%d", i);
			p->tg = p->default_tg = tgs[i];
			snprintf(p->node, sizeof(p->node), "sip-tg%u", tgs[i]);
			snprintf(p->filter, sizeof(p->filter), "%u", tgs[i]);
			/* The trunk exists already: the attach starts no worker. */
			FUZZ_CHECK(trunk_attach(p, &e, p->section) == 0);
			chans[i] = p;
		}
		FUZZ_CHECK(svx_rx_init(&rx) == 0);
	}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static rig r;
	fuzz_input f = {data, size};
	uint32_t cut = f.take_byte() | 1u;

	svx_rx_reset(&r.rx);
	while (f.size) {
		cut = cut * 1103515245u + 12345u;
		size_t n = 1 + (cut >> 16) % 97;
		if (n > f.size) {
			n = f.size;
		}
		if (worker_receive(r.t, &r.rx, f.data, n)) {
			break; /* the worker would end the connection here */
		}
		f.data += n;
		f.size -= n;
	}

	FUZZ_CHECK(r.rx.start <= r.rx.fill && r.rx.fill <= r.rx.cap);
	FUZZ_CHECK(r.rx.cap <= 4 + SVX_FRAME_MAX);
	{
		svx_mutex_guard g(&r.t->nodes_lock);
		FUZZ_CHECK(r.t->remote_count >= 0 && r.t->remote_count <= SVX_REMOTE_NODES);
		FUZZ_CHECK(r.t->orig_count >= 0 && r.t->orig_count <= SVX_MAX_ORIG);
		for (int i = 0; i < r.t->remote_count; i++) {
			FUZZ_CHECK(memchr(r.t->remote_nodes[i], 0, sizeof(r.t->remote_nodes[i])) != NULL);
		}
	}
	for (svx_pvt *p : r.chans) {
		FUZZ_CHECK(svx_rxq_count(p) <= SVX_RXQ_CAP);
		svx_rxq_clear(p);
		p->rx_talker = 0;
	}
	return 0;
}
