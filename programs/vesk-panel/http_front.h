/* The panel's HTTP server: cpp-httplib's router behind a front that stands
 * between it and the network.  One thread reads every connection without
 * blocking and hands a request to the router's worker threads only once it
 * has arrived whole and within its limits (RequestReader), and writes their
 * answers out; so a slow or hostile client holds some memory for a bounded
 * time, never a worker.  The front also caps the connections of one client
 * address and of all together.
 *
 * The router's own settings apply where it has them: set_payload_max_length
 * (the largest body), set_read_timeout (the longest pause inside a request),
 * set_keep_alive_timeout (the longest wait for a next request) and
 * set_keep_alive_max_count (requests on one connection), set_write_timeout
 * (the time an answer has to go out). */
#ifndef VESK_PANEL_HTTP_FRONT_H
#define VESK_PANEL_HTTP_FRONT_H

#include <memory>
#include <string>

#include <httplib.h>

#include "vesk-panel/http_request_reader.h"

namespace vesk_panel {

struct FrontLimits {
	size_t head_bytes = 16 * 1024;  /* request line and headers */
	size_t header_lines = 100;
	int request_seconds = 10;       /* a request's head and body arrive within this */
	size_t per_client = 8;          /* connections open from one address */
	size_t connections = 128;       /* connections open at once */
	size_t workers = 8;             /* requests answered at once */
};

class HttpFront {
public:
	explicit HttpFront(FrontLimits limits = {});
	~HttpFront();
	HttpFront(const HttpFront &) = delete;
	HttpFront &operator=(const HttpFront &) = delete;

	/* Where the routes and the router's settings go. */
	httplib::Server &router();

	/* Listens on host:port (port 0: any free one); the port, or -1 with *err. */
	int bind(const std::string &host, int port, std::string *err);
	/* Serves until stop(); then closes every connection and waits for the
	 * workers to finish the requests they hold. */
	void run();
	/* From any thread, also a signal handler's helper thread. */
	void stop();

private:
	struct Impl;
	std::unique_ptr<Impl> p_;
};

}  // namespace vesk_panel

#endif
