/* Debian's SVXReflector server (reflector client protocol 1.0) run for the
 * length of a test, in the test's private network (loopback only): its own
 * configuration in a temporary directory, stopped on destruction. */
#ifndef VESK_TESTS_INTEROP_REFLECTOR_PROCESS_H
#define VESK_TESTS_INTEROP_REFLECTOR_PROCESS_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "support/server_process.h"

class reflector_process {
public:
	/* "" when the server can run in this test, else what is missing (the
	 * message for GTEST_SKIP).  Also moves the process into the private
	 * network (support/private_network.h). */
	static std::string unavailable();

	/* users: callsign and the password of its group. */
	explicit reflector_process(std::vector<std::pair<std::string, std::string>> users);
	reflector_process(const reflector_process &) = delete;
	reflector_process &operator=(const reflector_process &) = delete;

	/* Start and wait until it accepts TCP connections; false with why(). */
	bool start();
	uint16_t port() const { return port_; }
	const std::string &why() const { return why_; }
	/* The server's output so far, for failure messages. */
	std::string log() const { return proc_.read("output.log"); }

private:
	std::vector<std::pair<std::string, std::string>> users_;
	server_process proc_;
	std::string why_;
	uint16_t port_ = 0;

	bool write_config();
};

#endif
