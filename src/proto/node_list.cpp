/* NodeList: seven parallel arrays, each with its own uint16 count. */
#include <string.h>

#include "proto/satellite.h"
#include "proto/wire.h"

namespace {

uint32_t float_bits(float f)
{
	uint32_t u;
	memcpy(&u, &f, sizeof u);
	return u;
}

float bits_float(uint32_t u)
{
	float f;
	memcpy(&f, &u, sizeof f);
	return f;
}

/* count, then count texts; element i < max lands in field of nodes[i]. */
template <size_t N>
bool read_texts(svx_reader *r, ss_peer_node *nodes, size_t max, uint16_t *count,
	char (ss_peer_node::*field)[N])
{
	if (!svx_reader_u16(r, count))
		return false;
	for (size_t i = 0; i < *count; i++) {
		if (i < max) {
			if (!svx_reader_str(r, nodes[i].*field, N))
				return false;
		} else {
			const uint8_t *skip;
			size_t n;
			if (!svx_reader_bytes(r, &skip, &n))
				return false;
		}
	}
	return true;
}

/* count, then count uint32 values, each stored by put(node, value). */
template <typename Put>
bool read_words(svx_reader *r, ss_peer_node *nodes, size_t max, uint16_t *count, Put put)
{
	if (!svx_reader_u16(r, count))
		return false;
	for (size_t i = 0; i < *count; i++) {
		uint32_t v;
		if (!svx_reader_u32(r, &v))
			return false;
		if (i < max)
			put(nodes[i], v);
	}
	return true;
}

/* A node's text field as string16, never read past the field even when a
 * caller left it unterminated. */
template <size_t N>
void put_field(svx_buf *b, const char (&field)[N])
{
	svx_buf_put_bytes(b, field, strnlen(field, N));
}

/* count, then put(node) for each of the first count nodes. */
template <typename Put>
void put_array(svx_buf *b, const ss_peer_node *nodes, uint16_t count, Put put)
{
	svx_buf_put_u16(b, count);
	for (size_t i = 0; i < count; i++)
		put(nodes[i]);
}

} // namespace

extern "C" {

void ss_build_peer_node_list(svx_buf *b, const ss_peer_node *nodes, size_t count)
{
	svx_buf_reset(b);
	const uint16_t n = static_cast<uint16_t>(count < 0xFFFF ? count : 0xFFFF);
	if (!nodes && n) {
		svx_buf_fail(b);
		return;
	}
	put_array(b, nodes, n, [b](const ss_peer_node &e) { put_field(b, e.callsign); });
	put_array(b, nodes, n, [b](const ss_peer_node &e) { svx_buf_put_u32(b, e.tg); });
	put_array(b, nodes, n, [b](const ss_peer_node &e) { svx_buf_put_u32(b, float_bits(e.lat)); });
	put_array(b, nodes, n, [b](const ss_peer_node &e) { svx_buf_put_u32(b, float_bits(e.lon)); });
	put_array(b, nodes, n, [b](const ss_peer_node &e) { put_field(b, e.location); });
	put_array(b, nodes, n, [b](const ss_peer_node &e) { put_field(b, e.node_info); });
	put_array(b, nodes, n, [b](const ss_peer_node &e) { put_field(b, e.sat_id); });
}

int ss_parse_peer_node_list(const uint8_t *p, size_t len, ss_peer_node *nodes, size_t max)
{
	if (!nodes)
		max = 0;
	svx_reader r;
	svx_reader_init(&r, p, len);
	uint16_t callsigns, tgs, other;
	if (!read_texts(&r, nodes, max, &callsigns, &ss_peer_node::callsign) ||
		!read_words(&r, nodes, max, &tgs, [](ss_peer_node &n, uint32_t v) { n.tg = v; }) ||
		!read_words(&r, nodes, max, &other, [](ss_peer_node &n, uint32_t v) { n.lat = bits_float(v); }) ||
		!read_words(&r, nodes, max, &other, [](ss_peer_node &n, uint32_t v) { n.lon = bits_float(v); }) ||
		!read_texts(&r, nodes, max, &other, &ss_peer_node::location) ||
		!read_texts(&r, nodes, max, &other, &ss_peer_node::node_info) ||
		!read_texts(&r, nodes, max, &other, &ss_peer_node::sat_id))
		return -1;

	size_t result = callsigns < tgs ? callsigns : tgs;
	if (result > max)
		result = max;
	return static_cast<int>(result);
}

} // extern "C"
