/* NodeList parser: first byte chooses the capacity (0..7 entries). */
#include <memory>

#include "fuzz/fuzz_util.h"
#include "proto/satellite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_input f = {data, size};
	size_t max = f.take_byte() & 7;
	uint8_t *in = exact_copy(f.data, f.size);
	/* Exactly max entries on the heap: writing entry max would be caught. */
	ss_peer_node *nodes = static_cast<ss_peer_node *>(calloc(max ? max : 1, sizeof *nodes));
	int n = ss_parse_peer_node_list(in, f.size, max ? nodes : nullptr, max);
	FUZZ_CHECK(n >= -1 && n <= static_cast<int>(max));
	for (int i = 0; i < n; i++) {
		FUZZ_CHECK(terminated(nodes[i].callsign, sizeof nodes[i].callsign));
		FUZZ_CHECK(terminated(nodes[i].location, sizeof nodes[i].location));
		FUZZ_CHECK(terminated(nodes[i].node_info, sizeof nodes[i].node_info));
		FUZZ_CHECK(terminated(nodes[i].sat_id, sizeof nodes[i].sat_id));
	}
	if (n > 0) {
		/* The parsed entries build and parse back to the same count. */
		svx_buf b = {};
		ss_build_peer_node_list(&b, nodes, static_cast<size_t>(n));
		ss_peer_node *again = static_cast<ss_peer_node *>(calloc(static_cast<size_t>(n), sizeof *again));
		FUZZ_CHECK(!svx_buf_failed(&b) && ss_parse_peer_node_list(b.data, b.len, again, static_cast<size_t>(n)) == n);
		for (int i = 0; i < n; i++)
			FUZZ_CHECK(strcmp(again[i].callsign, nodes[i].callsign) == 0 && again[i].tg == nodes[i].tg);
		free(again);
		svx_buf_free(&b);
	}
	free(nodes);
	free(in);
	return 0;
}
