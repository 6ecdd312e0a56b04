/* The real satellite parent (the GeuReflector build of
 * scripts/upstream/reflector.sh) run for the length of a test.
 *
 *   std::string why = real_parent::unavailable();
 *   if (!why.empty()) GTEST_SKIP() << why;
 *   real_parent parent({{"SATA", "alpha secret"}, {"SATB", "beta"}});
 *   ASSERT_TRUE(parent.start()) << parent.why();
 *   ... connect satellites to 127.0.0.1:parent.port() ...
 *   ... on failure show parent.log() ...
 *
 * The binary comes from the environment variable VESK_REAL_REFLECTOR.
 * unavailable() also moves the test process into a private network with
 * loopback only (support/private_network.h): call it in SetUp, before the
 * test starts threads that connect to the parent. */
#ifndef VESK_TEST_REAL_PARENT_H
#define VESK_TEST_REAL_PARENT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "support/server_process.h"

class real_parent {
public:
	/* One satellite the parent accepts: its id ([A-Za-z0-9-]+) and secret. */
	struct satellite {
		std::string id, secret;
	};

	/* "" when a real parent can run in this test, else what is missing
	 * (the message for GTEST_SKIP). */
	static std::string unavailable();

	/* http_status: also serve the parent's JSON /status (see status()). */
	explicit real_parent(std::vector<satellite> satellites, bool http_status = false);
	~real_parent() = default;
	real_parent(const real_parent &) = delete;
	real_parent &operator=(const real_parent &) = delete;

	/* Writes the configuration, starts the parent and waits until it accepts
	 * satellites; false with why().  After stop(), start() brings it back on
	 * the same ports (a restarted parent, for reconnect tests). */
	bool start();
	/* Stops the parent now (it is also stopped on destruction): its
	 * satellites' links close. */
	void stop() { proc_.stop(); }

	/* The satellite port ([SATELLITE] LISTEN_PORT) on 127.0.0.1. */
	uint16_t port() const { return sat_port_; }
	/* The client port (TCP and UDP) for SvxLink clients. */
	uint16_t client_port() const { return client_port_; }
	/* The parent's log so far, for failure messages. */
	std::string log() const;
	const std::string &why() const { return why_; }

	/* The body of GET /status (JSON), "" when not served or unreachable. */
	std::string status() const;

private:
	std::vector<satellite> satellites_;
	bool http_status_;
	server_process proc_;
	std::string why_;
	uint16_t sat_port_ = 0, client_port_ = 0, http_port_ = 0;

	bool write_config();
	bool prepare_certificates();
	void keep_certificates();
};

#endif
