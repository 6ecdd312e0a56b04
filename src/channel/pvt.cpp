/* The channel record's life support and the channel table. */
#include "host_api.h"

#include <search.h>
#include <string.h>
#include <unistd.h>
#include <strings.h>

#include <atomic>
#include <new>

#include "mutex_guard.h"
#include "channel/pvt.h"

svx_pvt *svx_channels[SVX_MAX_CHANNELS];
ast_mutex_t svx_channels_lock = AST_MUTEX_INIT_VALUE;

static std::atomic<int> records_alive{0};

int svx_live_records(void)
{
	return records_alive.load();
}

int svx_active_channels(void)
{
	svx_mutex_guard g(&svx_channels_lock);
	int n = 0;
	for (svx_pvt *p : svx_channels) {
		n += p != NULL;
	}
	return n;
}

svx_pvt *svx_find(const char *section)
{
	if (!section) {
		return NULL;
	}
	svx_mutex_guard g(&svx_channels_lock);
	for (svx_pvt *p : svx_channels) {
		if (p && !strcasecmp(p->section, section)) {
			/* Taken while the table still lists p: its owner removes it
			 * from the table before dropping its own reference. */
			p->refs++;
			return p;
		}
	}
	return NULL;
}

int svx_channel_table_add(svx_pvt *p)
{
	svx_mutex_guard g(&svx_channels_lock);
	for (int i = 0; i < SVX_MAX_CHANNELS; i++) {
		if (!svx_channels[i]) {
			svx_channels[i] = p;
			return i;
		}
	}
	return -1;
}

void svx_channel_table_remove(svx_pvt *p)
{
	svx_mutex_guard g(&svx_channels_lock);
	for (svx_pvt *&slot : svx_channels) {
		if (slot == p) {
			slot = NULL;
			return;
		}
	}
}

svx_pvt *svx_pvt_alloc(void)
{
	void *mem = ast_calloc(1, sizeof(svx_pvt));
	if (!mem) {
		return NULL;
	}
	svx_pvt *p = new (mem) svx_pvt();
	p->refs = 1;
	records_alive++;
	p->pipe[0] = p->pipe[1] = -1;
	p->rxq.next = p->rxq.prev = &p->rxq;
	p->rxq_spare.next = p->rxq_spare.prev = &p->rxq_spare;
	ast_mutex_init(&p->rxq_lock);
	return p;
}

void svx_pvt_free(svx_pvt *p)
{
	if (!p || --p->refs > 0) {
		return;
	}
	svx_rxq_clear(p);
	ast_mutex_destroy(&p->rxq_lock);
	p->~svx_pvt();
	ast_free(p);
	records_alive--;
}

void svx_rxq_append(svx_pvt *p, svx_rxq_entry *e)
{
	insque(&e->links, p->rxq.prev);
	p->rxq_len++;
}

/* Unlinks the first entry of the list at head, counting it off *len;
 * NULL when the list is empty. */
static svx_rxq_entry *unlink_first(svx_rxq_link *head, int32_t *len)
{
	svx_rxq_link *first = head->next;
	if (first == head) {
		return NULL;
	}
	remque(first);
	(*len)--;
	return reinterpret_cast<svx_rxq_entry *>(first);
}

svx_rxq_entry *svx_rxq_pop(svx_pvt *p)
{
	return unlink_first(&p->rxq, &p->rxq_len);
}

int svx_rxq_count(const svx_pvt *p)
{
	return p->rxq_len;
}

void svx_rxq_recycle(svx_pvt *p, svx_rxq_entry *e)
{
	if (!e) {
		return;
	}
	if (p->rxq_spare_len >= SVX_RXQ_SPARE) {
		ast_free(e);
		return;
	}
	insque(&e->links, &p->rxq_spare);
	p->rxq_spare_len++;
}

/* A kept entry, or NULL; the caller holds p->rxq_lock. */
static svx_rxq_entry *rxq_take_spare(svx_pvt *p)
{
	return unlink_first(&p->rxq_spare, &p->rxq_spare_len);
}

int svx_rxq_push(svx_pvt *p, const uint8_t *data, size_t len)
{
	const uint16_t seq = p->rx_seq++;
	if (len == 0 || len > SVX_RXQ_PAYLOAD) {
		return 0;
	}
	bool was_empty;
	{
		svx_mutex_guard g(&p->rxq_lock);
		svx_rxq_entry *e = rxq_take_spare(p);
		if (!e) {
			/* Only until the channel has played a few. */
			e = static_cast<svx_rxq_entry *>(ast_malloc(sizeof(svx_rxq_entry)));
			if (!e) {
				return 0;
			}
		}
		e->seq = seq;
		e->len = static_cast<uint16_t>(len);
		memcpy(e->data, data, len);
		/* A leg nobody reads must not grow without limit. */
		if (svx_rxq_count(p) >= SVX_RXQ_CAP) {
			svx_rxq_recycle(p, svx_rxq_pop(p));
		}
		was_empty = svx_rxq_count(p) == 0;
		svx_rxq_append(p, e);
		p->rx_talk_over = 0;
	}
	/* Play-out runs on the caller's writes or the channel's timer, not on
	 * this wake-up: one for a queue that had run empty is enough, and
	 * spares a system call on both threads for every other packet. */
	if (was_empty && p->pipe[1] >= 0) {
		const char wake = 0;
		ssize_t r = write(p->pipe[1], &wake, 1);
		(void) r;
	}
	return 1;
}

void svx_rxq_talk_over(svx_pvt *p)
{
	svx_mutex_guard g(&p->rxq_lock);
	p->rx_talk_over = 1;
	p->rx_talk_end_seq = p->rx_seq;
}

void svx_rxq_clear(svx_pvt *p)
{
	svx_mutex_guard g(&p->rxq_lock);
	while (svx_rxq_entry *e = svx_rxq_pop(p)) {
		ast_free(e);
	}
	while (svx_rxq_entry *e = rxq_take_spare(p)) {
		ast_free(e);
	}
}
