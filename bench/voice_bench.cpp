/*
 * The voice path of one call per 20 ms block, both directions at once: a
 * keyed caller's frame written to the channel (tx chain, encode, Audio
 * message, send on a loopback TCP socket) and one received packet played
 * out (queue pop, decode, rx chain, queued to the host, DTMF detection on).
 * The floor, timed alternately in the same loop: libopus encode and decode
 * called directly and a send of the same bytes on the same kind of socket.
 */
#include <benchmark/benchmark.h>

#include <opus.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "host_api.h"

#include "mutex_guard.h"
#include "audio/codec.h"
#include "channel/pvt.h"
#include "loopback.h"
#include "paired.h"
#include "speech.h"
#include "standin/host.h"
#include "trunk/trunk.h"

namespace {

constexpr int kFrame = 160;

void BM_VoiceBlockVsDirect(benchmark::State &state)
{
	char dir[] = "/tmp/vesk-bench-XXXXXX";
	if (!mkdtemp(dir)) {
		state.SkipWithError("no temporary directory");
		return;
	}
	const std::string conf = std::string(dir) + "/vesk.conf";
	std::ofstream(conf) << "[bench]\nhost=127.0.0.1\nport=5300\nsatellite_id=b\npassword=p\ntg=240\n"
			    << "jitter=0\ntx_hold=0\ntot_seconds=0\n"; /* the clock moves a block a round: no time-out */
	standin::set_config_dir(dir);
	if (standin::module_load("chan_vesk") != standin::ModuleResult::Success) {
		state.SkipWithError("driver did not load");
		return;
	}

	int link[2], floor_link[2];
	if (!tcp_pair(link) || !tcp_pair(floor_link)) {
		state.SkipWithError("no loopback sockets");
		return;
	}
	svx_endpoint e = {};
	ast_copy_string(e.host, "127.0.0.1", sizeof(e.host));
	e.port = 5300;
	ast_copy_string(e.login, "b", sizeof(e.login));
	ast_copy_string(e.password, "p", sizeof(e.password));
	{
		svx_mutex_guard g(&svx_trunks_lock);
		svx_trunk *t = trunk_create(&e);
		t->sock = link[0];
		t->standing = 1;
		t->conn_id = 1;
		t->connected = 1;
	}
	standin::Channel chan = standin::request("VESK/bench");
	standin::call(chan);
	unsigned char on = 1;
	standin::setoption(chan, AST_OPTION_TONE_VERIFY, &on, 1); /* DTMF detection on */
	standin::radio_key(chan);
	auto *p = static_cast<svx_pvt *>(ast_channel_tech_pvt(chan.get()));
	standin::clock_freeze(); /* moved a block per round below */

	const std::vector<int16_t> pcm = bench_speech(100);
	std::vector<std::vector<unsigned char>> pkts;
	{
		svx_encoder *enc = svx_encoder_new(16000, 5);
		for (int k = 0; k < 100; k++) {
			unsigned char buf[512];
			int n = svx_encode(enc, &pcm[k * kFrame], buf, sizeof(buf));
			pkts.emplace_back(buf, buf + (n > 0 ? n : 0));
		}
		svx_encoder_free(enc);
	}

	int err = 0;
	OpusEncoder *enc = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
	opus_encoder_ctl(enc, OPUS_SET_BITRATE(16000));
	opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(5));
	opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
	opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
	opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
	OpusDecoder *dec = opus_decoder_create(8000, 1, &err);

	size_t k = 0;
	std::vector<int16_t> block(kFrame);
	auto prepare = [&]() {
		k = (k + 1) % 100;
		block.assign(pcm.begin() + k * kFrame, pcm.begin() + (k + 1) * kFrame);
		{
			svx_mutex_guard g(&p->trunk->nodes_lock);
			svx_rxq_push(p, pkts[k].data(), pkts[k].size());
		}
		/* A block's time passes between writes: one received block is due
		 * on each, and the caller's frame goes out at once, as a lone
		 * call's frames, 20 ms apart, do (none waits for others). */
		standin::clock_advance_ms(20);
		{
			svx_mutex_guard g(&p->trunk->tcp_lock);
			p->trunk->out_sent_us = 0;
		}
		drain(p->pipe[0]);
		standin::take_queued(chan);
		drain(link[1]);
		drain(floor_link[1]);
	};
	auto voice_path = [&]() { standin::write_voice(chan, block); };
	auto floor = [&]() {
		unsigned char out[512];
		int16_t back[480];
		int n = opus_encode(enc, block.data(), kFrame, out, sizeof(out));
		benchmark::DoNotOptimize(opus_decode(dec, pkts[k].data(), (int) pkts[k].size(), back, 480, 0));
		/* The same bytes the driver frames: header, TG, length, packet. */
		unsigned char msg[6 + 6 + 512];
		size_t len = 6 + 6 + (size_t) n;
		memset(msg, 0, 12);
		memcpy(msg + 12, out, n);
		benchmark::DoNotOptimize(send(floor_link[0], msg, len, MSG_NOSIGNAL));
	};
	bench::paired(state, prepare, voice_path, floor);
	state.counters["target"] = 1.05;
	state.counters["rxframes"] = (double) p->rxframes;
	state.counters["txframes"] = (double) p->txframes;

	opus_encoder_destroy(enc);
	opus_decoder_destroy(dec);
	standin::hangup(chan);
	trunk_stop_all();
	close(link[1]);
	close(floor_link[0]);
	close(floor_link[1]);
	standin::module_unload("chan_vesk");
	unlink(conf.c_str());
	rmdir(dir);
}
BENCHMARK(BM_VoiceBlockVsDirect)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
