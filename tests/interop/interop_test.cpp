/* The client-protocol messages against a real SVXReflector server (the
 * Debian package speaks protocol 1.0).  Everything on the wire is built,
 * framed and parsed with the module's own functions. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interop/frame_conn.h"
#include "interop/reflector_process.h"
#include "proto/client.h"
#include "proto/satellite.h"

namespace {

// Both test users get this password, so write_config puts them in a single group.
const char PASSWORD[] = "shared interop key";
const char CALL_A[] = "QX1AAA";
const char CALL_B[] = "QX2BBB";
// The limit applies to each single read_frame call, not to a whole exchange.
const int WAIT_MS = 5000;

long now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// The UDP socket goes to the same port number as the TCP control connection.
sockaddr_in loopback(uint16_t port)
{
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return a;
}

/* One client connection: TCP control plus a connected UDP socket. */
class client : public frame_conn {
public:
	explicit client(uint16_t port) : frame_conn(port), port_(port) {}
	~client()
	{
		// Only the UDP socket is closed here; frame_conn's destructor closes the TCP one.
		if (udp_ >= 0)
			close(udp_);
	}

	/* The next frame, skipping the given types (heartbeats, node lists...). */
	bool read_frame(frame *f, std::vector<uint16_t> skip = {SVX_MSG_HEARTBEAT})
	{
		return frame_conn::read_frame(f, skip, WAIT_MS);
	}

	/* ProtoVer, challenge, response; leaves the server's answer in *answer. */
	bool authenticate(const char *callsign, const char *password, frame *answer)
	{
		// The order is ProtoVer, AuthChallenge, AuthResponse, and anything other than a challenge
		// as the first reply ends the exchange with false.
		svx_build_proto_ver(msg(), 1, 0);
		if (!send_msg(SVX_MSG_PROTO_VER))
			return false;
		frame f;
		if (!read_frame(&f) || f.type != SVX_MSG_AUTH_CHALLENGE)
			return false;
		// 64 bytes leaves room for the 20-byte challenge that login expects.
		uint8_t challenge[64];
		size_t n = 0;
		if (!svx_parse_auth_challenge(f.payload.data(), f.payload.size(), challenge, sizeof challenge, &n))
			return false;
		challenge_len_ = n;
		uint8_t digest[SS_DIGEST_LEN];
		// The digest is computed over exactly the n challenge bytes received, keyed with the
		// password.
		if (!svx_hmac_sha1(password, challenge, n, digest))
			return false;
		svx_build_auth_response(msg(), callsign, digest, sizeof digest);
		// This returns true once an answer arrives, whether it is AuthOk or Error, so callers must
		// check its type.
		return send_msg(SVX_MSG_AUTH_RESPONSE) && read_frame(answer);
	}
	size_t challenge_len() const { return challenge_len_; }

	bool open_udp()
	{
		udp_ = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in a = loopback(port_);
		// Connecting the UDP socket lets send and recv work without addresses, and only datagrams
		// from that peer are received.
		return udp_ >= 0 && connect(udp_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
	}
	bool send_udp()
	{
		// msg() goes out unframed as one datagram; a short send counts as failure.
		return !svx_buf_failed(msg()) &&
			send(udp_, msg()->data, msg()->len, 0) == static_cast<ssize_t>(msg()->len);
	}
	/* One datagram within ms, or an empty vector. */
	std::vector<uint8_t> recv_udp(int ms)
	{
		pollfd p = {udp_, POLLIN, 0};
		// Both a timeout and a poll error give the empty vector.
		if (poll(&p, 1, ms) <= 0)
			return {};
		uint8_t d[2048];
		ssize_t got = recv(udp_, d, sizeof d, 0);
		return got > 0 ? std::vector<uint8_t>(d, d + got) : std::vector<uint8_t>();
	}

private:
	uint16_t port_;
	int udp_ = -1;
	size_t challenge_len_ = 0;
};

std::string error_text(const frame &f)
{
	// The preset text shows in failure messages if the parser leaves the buffer unwritten.
	char text[256] = "untouched";
	svx_parse_error(f.payload.data(), f.payload.size(), text, sizeof text);
	return text;
}

class SvxReflectorInterop : public ::testing::Test {
protected:
	void SetUp() override
	{
		const std::string why = reflector_process::unavailable();
		// A missing binary or a missing private network skips the test instead of failing it.
		if (!why.empty())
			GTEST_SKIP() << why;
		ASSERT_TRUE(server_.start()) << server_.why();
	}

	/* Log a client in and return its client id from ServerInfo. */
	void login(client &c, const char *callsign, uint16_t *client_id)
	{
		ASSERT_TRUE(c.connected());
		frame f;
		ASSERT_TRUE(c.authenticate(callsign, PASSWORD, &f)) << server_.log();
		EXPECT_EQ(c.challenge_len(), 20u);
		ASSERT_EQ(f.type, SVX_MSG_AUTH_OK) << "error: " << error_text(f) << "\n" << server_.log();
		EXPECT_TRUE(f.payload.empty());
		// Between AuthOk and ServerInfo the server may send heartbeats, node lists and join
		// notices, so those are skipped.
		ASSERT_TRUE(c.read_frame(&f, {SVX_MSG_HEARTBEAT, SVX_MSG_NODE_LIST, SVX_MSG_NODE_JOINED}));
		ASSERT_EQ(f.type, SVX_MSG_SERVER_INFO);
		// A return of 1 means the payload parsed and client_id was filled.
		ASSERT_EQ(svx_parse_server_info(f.payload.data(), f.payload.size(), client_id), 1);
	}

	reflector_process server_{{{CALL_A, PASSWORD}, {CALL_B, PASSWORD}}};
};

} // namespace

TEST_F(SvxReflectorInterop, RefusesProtocolVersion2WithAnError)
{
	client c(server_.port());
	ASSERT_TRUE(c.connected());
	svx_build_proto_ver(c.msg(), 2, 0);
	ASSERT_TRUE(c.send_msg(SVX_MSG_PROTO_VER));
	frame f;
	ASSERT_TRUE(c.read_frame(&f)) << server_.log();
	ASSERT_EQ(f.type, SVX_MSG_ERROR);
	// rfind with position 0 only matches at the start, so this is a prefix test.
	EXPECT_EQ(error_text(f).rfind("Unsupported protocol version", 0), 0u) << error_text(f);
}

TEST_F(SvxReflectorInterop, TwoClientsLogInAndAudioPassesUnchanged)
{
	client a(server_.port()), b(server_.port());
	uint16_t id_a = 0, id_b = 0;
	ASSERT_NO_FATAL_FAILURE(login(a, CALL_A, &id_a));
	ASSERT_NO_FATAL_FAILURE(login(b, CALL_B, &id_b));
	EXPECT_NE(id_a, id_b);

	ASSERT_TRUE(a.open_udp());
	ASSERT_TRUE(b.open_udp());
	// Sequence 0 heartbeats make each client's UDP socket known to the server before any audio is
	// sent.
	svx_build_udp_heartbeat(a.msg(), id_a, 0);
	ASSERT_TRUE(a.send_udp());
	svx_build_udp_heartbeat(b.msg(), id_b, 0);
	ASSERT_TRUE(b.send_udp());

	/* Keep talking (one 20 ms frame at a time) until b hears a's audio. */
	const uint8_t opus[] = {0x48, 0x0B, 0xE4, 0xC1, 0x36, 0xEC, 0xC5, 0x80, 0xDE, 0xAD, 0xBE, 0xEF};
	std::vector<uint8_t> heard;
	// At most 100 frames of 20 ms, about 2 s, are sent; the loop stops as soon as b hears
	// anything.
	for (uint16_t seq = 1; seq <= 100 && heard.empty(); seq++) {
		svx_build_udp_audio(a.msg(), id_a, seq, opus, sizeof opus);
		ASSERT_TRUE(a.send_udp());
		const long until = now_ms() + 20;
		// left is recomputed after each receive, so b waits out the rest of the 20 ms window
		// before a sends again.
		for (long left = 20; left > 0 && heard.empty(); left = until - now_ms()) {
			std::vector<uint8_t> d = b.recv_udp(static_cast<int>(left));
			const uint8_t *audio = nullptr;
			size_t n = 0;
			// Datagrams that do not parse as audio, such as heartbeats, are ignored.
			if (!d.empty() && svx_parse_udp_audio(d.data(), d.size(), &audio, &n))
				heard.assign(audio, audio + n);
		}
	}
	ASSERT_FALSE(heard.empty()) << "no audio reached the second client\n" << server_.log();
	// The audio must arrive byte for byte as it was sent.
	EXPECT_EQ(heard, std::vector<uint8_t>(opus, opus + sizeof opus));
}

TEST_F(SvxReflectorInterop, WrongPasswordIsRefusedWithAnError)
{
	client c(server_.port());
	ASSERT_TRUE(c.connected());
	frame f;
	// The exchange itself completes, so authenticate returns true and the refusal shows only in
	// the frame type.
	ASSERT_TRUE(c.authenticate(CALL_A, "not the password", &f)) << server_.log();
	ASSERT_EQ(f.type, SVX_MSG_ERROR);
	EXPECT_FALSE(error_text(f).empty());
}
