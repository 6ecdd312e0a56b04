/* A server program run by a test: a temporary directory of its own for its
 * configuration and output, started as a child that dies with the test,
 * waited for until it accepts TCP on loopback, and stopped (its directory
 * removed) on destruction.  Used by the test wrappers of both reflectors. */
#ifndef VESK_TEST_SERVER_PROCESS_H
#define VESK_TEST_SERVER_PROCESS_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

/* A port free for both TCP and UDP on 127.0.0.1 right now, other than those
 * in taken; 0 if none was found. */
uint16_t free_loopback_port(const std::vector<uint16_t> &taken = {});

/* Where the tools keep what they build and unpack: VESK_CACHE, else
 * ~/.cache/chan_vesk (as in scripts/setup.sh and scripts/upstream/). */
std::string vesk_cache_dir();

/* True when something accepts a TCP connection on 127.0.0.1:port. */
bool loopback_accepts(uint16_t port);

class server_process {
public:
	server_process() = default;
	~server_process();
	server_process(const server_process &) = delete;
	server_process &operator=(const server_process &) = delete;

	/* Makes the temporary directory (prefix names it for people looking at
	 * /tmp); false with why(). */
	bool make_dir(const char *prefix);
	const std::string &dir() const { return dir_; }

	/* Runs argv[0] with its output (stdout and stderr) appended to
	 * output_file() and waits up to wait_ms until it accepts on port.  False
	 * with why() when it exits or does not accept in time (it is stopped).
	 * The server is killed when the calling thread ends, so a crashed test
	 * leaves none behind: start it from the test's own thread. */
	bool start(const std::vector<std::string> &argv, uint16_t port, int wait_ms);
	/* SIGTERM, then SIGKILL after 2 s. */
	void stop();
	bool running();

	std::string output_file() const { return dir_ + "/output.log"; }
	/* The text of a file in dir(), "" when absent. */
	std::string read(const std::string &name) const;
	const std::string &why() const { return why_; }

private:
	std::string dir_, why_;
	pid_t pid_ = -1;
};

#endif
