/*
 * Helpers for trunk tests: endpoints, channel records that look as the
 * section loader leaves them, and a fixture that releases every channel
 * and trunk a test made.
 */
#ifndef VESK_TEST_TRUNK_FIXTURE_H
#define VESK_TEST_TRUNK_FIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

extern "C" {
#include "asterisk.h"
#include "asterisk/strings.h"
}

#include "mutex_guard.h"
#include "channel/pvt.h"
#include "standin/host.h"
#include "trunk/trunk.h"

inline svx_endpoint make_endpoint(const char *host, int port, const char *login, const char *password,
	unsigned priority = 0)
{
	svx_endpoint e = {};
	ast_copy_string(e.host, host, sizeof(e.host));
	e.port = port;
	ast_copy_string(e.login, login, sizeof(e.login));
	ast_copy_string(e.password, password, sizeof(e.password));
	e.priority = priority;
	return e;
}

/* Trunks in the trunk table. */
inline int trunk_count()
{
	svx_mutex_guard g(&svx_trunks_lock);
	int n = 0;
	for (svx_trunk *t : svx_trunks) {
		n += t != nullptr;
	}
	return n;
}

class trunk_test : public ::testing::Test {
protected:
	void SetUp() override { standin::log_clear(); }

	void TearDown() override
	{
		for (svx_pvt *p : channels_) {
			trunk_detach(p);
			svx_pvt_free(p);
		}
		channels_.clear();
		trunk_stop_all();
		for (int fd : fds_) {
			close(fd);
		}
	}

	/* A channel on section and tg, as the section loader fills it. */
	svx_pvt *channel(const char *section, uint32_t tg)
	{
		svx_pvt *p = svx_pvt_alloc();
		ast_copy_string(p->section, section, sizeof(p->section));
		p->tg = p->default_tg = tg;
		snprintf(p->node, sizeof(p->node), "sip-tg%u", tg);
		snprintf(p->filter, sizeof(p->filter), "%u", tg);
		channels_.push_back(p);
		return p;
	}

	/* Detaches and frees a channel made by channel(). */
	void drop(svx_pvt *p)
	{
		trunk_detach(p);
		for (auto it = channels_.begin(); it != channels_.end(); ++it) {
			if (*it == p) {
				channels_.erase(it);
				break;
			}
		}
		svx_pvt_free(p);
	}

	/* A trunk made directly, without a worker, whose socket is one end of a
	 * socketpair; the other end is returned in *peer.  Channels attached
	 * afterwards share it.  Standing, so detaching never frees it. */
	svx_trunk *socket_trunk(const svx_endpoint &e, int *peer)
	{
		int sv[2];
		EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
		svx_mutex_guard g(&svx_trunks_lock);
		svx_trunk *t = trunk_create(&e);
		t->sock = sv[0]; /* closed when the trunk is freed */
		t->conn_id = 1;  /* the worker's first connection */
		t->standing = 1;
		*peer = sv[1];
		fds_.push_back(sv[1]);
		return t;
	}

private:
	std::vector<svx_pvt *> channels_;
	std::vector<int> fds_;
};

/* Reads one whole frame from fd: returns type and payload. */
inline bool read_frame(int fd, uint16_t *type, std::string *payload)
{
	unsigned char hdr[6];
	size_t got = 0;
	while (got < sizeof(hdr)) {
		ssize_t n = read(fd, hdr + got, sizeof(hdr) - got);
		if (n <= 0) {
			return false;
		}
		got += n;
	}
	uint32_t len = (uint32_t) hdr[0] << 24 | hdr[1] << 16 | hdr[2] << 8 | hdr[3];
	*type = (uint16_t) (hdr[4] << 8 | hdr[5]);
	payload->assign(len - 2, '\0');
	got = 0;
	while (got < len - 2) {
		ssize_t n = read(fd, &(*payload)[got], len - 2 - got);
		if (n <= 0) {
			return false;
		}
		got += n;
	}
	return true;
}

#endif
