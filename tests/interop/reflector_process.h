/* A real SVXReflector server run on loopback for the length of a test:
 * its own configuration in a temporary directory, a free port, stopped
 * (and its directory removed) on destruction. */
#ifndef VESK_TESTS_INTEROP_REFLECTOR_PROCESS_H
#define VESK_TESTS_INTEROP_REFLECTOR_PROCESS_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class reflector_process {
public:
	/* The server binary, or "" when it is not installed. */
	static std::string find_binary();

	/* users: callsign and the password of its group. */
	explicit reflector_process(std::vector<std::pair<std::string, std::string>> users);
	~reflector_process();
	reflector_process(const reflector_process &) = delete;
	reflector_process &operator=(const reflector_process &) = delete;

	/* Start and wait until it accepts TCP connections; false with why(). */
	bool start();
	uint16_t port() const { return port_; }
	const std::string &why() const { return why_; }
	/* The server's output so far, for failure messages. */
	std::string log() const;

private:
	std::vector<std::pair<std::string, std::string>> users_;
	std::string dir_, why_;
	pid_t pid_ = -1;
	uint16_t port_ = 0;

	bool write_config();
	void stop();
};

#endif
