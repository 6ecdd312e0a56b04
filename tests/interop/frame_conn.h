/* One TCP connection to a server on 127.0.0.1 speaking in frames: messages
 * are built into msg() with the module's builders and framed with
 * svx_serialize_tcp; received bytes are cut into frames with svx_parse_tcp. */
#ifndef VESK_TESTS_INTEROP_FRAME_CONN_H
#define VESK_TESTS_INTEROP_FRAME_CONN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "proto/buf.h"

struct frame {
	uint16_t type = 0;
	std::vector<uint8_t> payload;
};

class frame_conn {
public:
	explicit frame_conn(uint16_t port);
	~frame_conn();
	frame_conn(const frame_conn &) = delete;
	frame_conn &operator=(const frame_conn &) = delete;

	bool connected() const { return fd_ >= 0; }
	svx_buf *msg() { return &msg_; }

	/* Frames what was built into msg() as type and sends it whole. */
	bool send_msg(uint16_t type);

	/* The next frame whose type is not in skip, waiting up to wait_ms.
	 * False on time-out or when the server closed (see closed()). */
	bool read_frame(frame *f, const std::vector<uint16_t> &skip, int wait_ms);
	/* Every frame up to and including the first of type want (false when it
	 * did not come within wait_ms); seen gets them all, in order. */
	bool read_until(uint16_t want, std::vector<frame> *seen, int wait_ms);
	/* True once the server has closed the connection (or it broke). */
	bool closed() const { return closed_; }

private:
	int fd_ = -1;
	bool closed_ = false;
	std::vector<uint8_t> rx_;
	svx_buf msg_{}, frame_{};

	/* One complete frame from rx_, or false. */
	bool take_frame(frame *f);
};

#endif
