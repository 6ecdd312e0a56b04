/*
 * The floor of a keyed call's cost in the real host, for the real-host
 * scale benchmark to compare Asterisk's CPU against: per 20 ms frame of
 * each call, libopus encode (set up as the module sets it up) and one
 * framed Audio message sent on a loopback TCP socket whose reader waits in
 * poll(), as the parent does.  CALLS streams, one frame each every 20 ms,
 * for SECONDS; the sending thread's CPU time per frame is printed.
 *
 *   bench_send_floor [CALLS [SECONDS]]      (32, 20)
 *   -> floor_us_per_frame=52.3 encode_us=46.1 send_us=6.2 frames=32000
 */
#include <opus.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/codec.h"
#include "loopback.h"
#include "proto/buf.h"
#include "proto/satellite.h"
#include "speech.h"

namespace {

int64_t thread_ns()
{
	timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return (int64_t) ts.tv_sec * 1000000000 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char **argv)
{
	const int calls = argc > 1 ? atoi(argv[1]) : 32;
	const double seconds = argc > 2 ? atof(argv[2]) : 20;
	if (calls < 1 || calls > 1000 || !(seconds > 0 && seconds < 3600)) {
		fprintf(stderr, "usage: bench_send_floor [CALLS [SECONDS]]\n");
		return 2;
	}
	int link[2];
	if (!tcp_pair(link)) {
		fprintf(stderr, "bench_send_floor: no loopback sockets\n");
		return 1;
	}
	std::atomic<bool> reading{true};
	std::thread reader([&] {
		while (reading) {
			struct pollfd pfd = {link[1], POLLIN, 0};
			poll(&pfd, 1, 100);
			drain(link[1]);
		}
	});

	const int kLoop = 250;
	std::vector<std::vector<int16_t>> said;
	std::vector<OpusEncoder *> enc;
	for (int i = 0; i < calls; i++) {
		said.push_back(bench_speech(kLoop, i * 0.37));
		int err = 0;
		OpusEncoder *e = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
		opus_encoder_ctl(e, OPUS_SET_BITRATE(SVX_DEFAULT_BITRATE));
		opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(5));
		opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
		opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
		opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(10));
		enc.push_back(e);
	}

	svx_buf msg = {};
	int64_t encode_ns = 0, send_ns = 0;
	long frames = 0;
	const int ticks = (int) (seconds * 50);
	auto next = std::chrono::steady_clock::now();
	for (int k = 0; k < ticks; k++) {
		for (int i = 0; i < calls; i++) {
			const int16_t *block = &said[i][(size_t) (k % kLoop) * 160];
			const int64_t t0 = thread_ns();
			unsigned char pkt[512];
			const int n = opus_encode(enc[i], block, 160, pkt, sizeof(pkt));
			const int64_t t1 = thread_ns();
			if (n > 0) {
				ss_frame_peer_audio(&msg, 1001 + i, pkt, (size_t) n);
				send(link[0], msg.data, msg.len, MSG_NOSIGNAL);
			}
			send_ns += thread_ns() - t1;
			encode_ns += t1 - t0;
			frames++;
		}
		next += std::chrono::milliseconds(20);
		std::this_thread::sleep_until(next);
	}
	reading = false;
	reader.join();
	svx_buf_free(&msg);
	for (OpusEncoder *e : enc) {
		opus_encoder_destroy(e);
	}
	close(link[0]);
	close(link[1]);
	printf("floor_us_per_frame=%.2f encode_us=%.2f send_us=%.2f frames=%ld\n",
		(encode_ns + send_ns) / 1000.0 / frames, encode_ns / 1000.0 / frames, send_ns / 1000.0 / frames, frames);
	return 0;
}
