/*
 * Scale: 32 calls at once through vesk-parent on the loopback, each both
 * talking (keyed, a 20 ms block written every 20 ms, encoded and sent)
 * and hearing (the parent talks on every call's TG, 20 ms paced), for
 * VESK_SCALE_SECONDS (default 60).
 *
 * Reported:
 * - ratio: CPU time of the module per channel-frame (inside the calls'
 *   read and write callbacks, called as the host's channel thread calls
 *   them, plus the link worker's thread; each also shown alone) over raw
 *   libopus encode
 *   plus decode of the same blocks, timed in the same run on the same
 *   thread, interleaved with the calls; target 1.15.  What timing itself
 *   costs (timing_ns_per_stretch) is taken off every timed stretch.
 *   ratio_window_min, _median and _max: the same ratio in each 5 s window
 *   of the run (windows: how many), which shows whether the whole run's
 *   figure is the module's or a stretch of a slow machine.
 * - ratio_with_io: the same over encode, decode and the system call every
 *   channel-frame needs in this design, which the codec floor leaves out:
 *   a send of the same bytes on a loopback TCP socket whose reader waits
 *   in poll() as the parent does (on the loopback the sender's thread
 *   pays for the reader's wake-up).  A channel is woken only when its
 *   queue was empty, once a talk, so no wake-up is counted per frame.
 * - cpus: 1 when the run was kept on one CPU (the default), 0 when its
 *   threads were free to spread (VESK_SCALE_SPREAD=1).  On one CPU a send
 *   to the loopback parent makes its thread runnable; spread, it wakes
 *   another CPU, which in a virtual machine costs an exit on every frame
 *   and doubles the I/O above.  A real parent sits on another machine
 *   and is woken by nobody's send, so one CPU measures the module, not
 *   the loopback.
 * - rx_link_lost: packets the parent sent that never reached a call's
 *   queue; rx_jitter_dropped: packets queued but not played (the jitter
 *   rules' overflow); tx_lost: blocks the calls sent that the parent did
 *   not receive.  fec and plc count rebuilt and concealed blocks.
 * - rss_start_kb, rss_end_kb, rss_growth_kb: resident memory after the
 *   first 2 s and at the end; rss_growth_second_half_kb over the second
 *   half of the run alone (a leak keeps growing, warm-up does not).
 * - mem_per_call_kb: resident memory the 32 calls added, per call, read
 *   before the first call and once all are up (before any audio); then
 *   what each call holds, in bytes: mem_pvt_b (the call record, with both
 *   chain states, mem_chain_b, inside it), mem_opus_b (encoder and
 *   decoder states), mem_rxq_b (received-frame queue and spare entries at
 *   the end, on average).  The chain has no plug-ins here.
 */
#include <benchmark/benchmark.h>

#include <opus.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_api.h"

#include "loopback.h"
#include "mutex_guard.h"
#include "speech.h"

#include "audio/codec.h"
#include "channel/channel.h"
#include "channel/pvt.h"
#include "vesk-parent/parent.h"
#include "standin/host.h"
#include "trunk/trunk.h"

namespace {

constexpr int kCalls = 32;
constexpr int kFrame = 160;
constexpr uint32_t kFirstTg = 1001;
constexpr double kTarget = 1.15;
using steady = std::chrono::steady_clock;

double seconds_from_env()
{
	const char *s = getenv("VESK_SCALE_SECONDS");
	const double v = s ? atof(s) : 60.0;
	return v > 0 ? v : 60.0;
}

int64_t cpu_ns(clockid_t clock)
{
	timespec ts;
	clock_gettime(clock, &ts);
	return (int64_t) ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* What timing an empty stretch of this thread reads: a thread's CPU clock
 * is a system call, part of which lands inside every timed stretch. */
int64_t empty_stretch_ns()
{
	const int kRounds = 2000;
	int64_t sum = 0;
	for (int i = 0; i < kRounds; i++) {
		const int64_t t0 = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
		sum += cpu_ns(CLOCK_THREAD_CPUTIME_ID) - t0;
	}
	return sum / kRounds;
}

long rss_kb()
{
	std::ifstream f("/proc/self/statm");
	long pages = 0, resident = 0;
	f >> pages >> resident;
	return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

/* libopus set up as the module sets it up. */
struct RawCodec {
	OpusEncoder *enc;
	OpusDecoder *dec;

	RawCodec()
	{
		int err = 0;
		enc = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
		opus_encoder_ctl(enc, OPUS_SET_BITRATE(SVX_DEFAULT_BITRATE));
		opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(5));
		opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
		opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
		opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
		dec = opus_decoder_create(8000, 1, &err);
	}
	~RawCodec()
	{
		opus_encoder_destroy(enc);
		opus_decoder_destroy(dec);
	}
	RawCodec(const RawCodec &) = delete;
	RawCodec &operator=(const RawCodec &) = delete;
};

/* Keeps this thread, and every thread it starts from now on, on the CPU
 * it runs on, until destroyed; nothing when spread is asked for. */
class OneCpu {
public:
	OneCpu()
	{
		const char *spread = getenv("VESK_SCALE_SPREAD");
		if ((spread && *spread && strcmp(spread, "0")) || sched_getaffinity(0, sizeof(saved_), &saved_)) {
			return;
		}
		cpu_set_t one;
		CPU_ZERO(&one);
		CPU_SET(sched_getcpu(), &one);
		pinned_ = sched_setaffinity(0, sizeof(one), &one) == 0;
	}
	~OneCpu()
	{
		if (pinned_) {
			sched_setaffinity(0, sizeof(saved_), &saved_);
		}
	}
	OneCpu(const OneCpu &) = delete;
	OneCpu &operator=(const OneCpu &) = delete;
	bool pinned() const { return pinned_; }

private:
	cpu_set_t saved_;
	bool pinned_ = false;
};

void BM_Scale32TwoWayCalls(benchmark::State &state)
{
	const OneCpu cpu; /* before the parent's, the worker's and our own threads start */
	state.counters["cpus"] = cpu.pinned() ? 1 : 0;
	const double seconds = seconds_from_env();
	char dir[] = "/tmp/vesk-scale-XXXXXX";
	if (!mkdtemp(dir)) {
		state.SkipWithError("no temporary directory");
		return;
	}
	vesk_parent::Options o;
	o.secrets["scale"] = "s3cret";
	o.roster = false;
	vesk_parent::Parent parent(o);
	parent.keep_received(false);
	if (!parent.start()) {
		state.SkipWithError("parent did not start");
		return;
	}
	const std::string conf = std::string(dir) + "/vesk.conf";
	std::ofstream(conf) << "[scale]\nhost=127.0.0.1\nport=" << parent.port()
			    << "\nsatellite_id=scale\npassword=s3cret\ntg=" << kFirstTg
			    << "\ncallsign=QX7SCL\njitter=40\ntx_hold=0\ntot_seconds=0\n";
	standin::set_config_dir(dir);
	if (standin::module_load("chan_vesk") != standin::ModuleResult::Success) {
		state.SkipWithError("driver did not load");
		return;
	}

	const long rss_before_calls = rss_kb();
	std::vector<standin::Channel> calls;
	for (int i = 0; i < kCalls; i++) {
		calls.push_back(standin::request("VESK/scale/" + std::to_string(kFirstTg + i), "5551000"));
		if (!calls.back() || standin::call(calls.back())) {
			state.SkipWithError("a call failed");
			return;
		}
		unsigned char on = 1;
		standin::setoption(calls.back(), AST_OPTION_TONE_VERIFY, &on, 1); /* DTMF detection on */
	}
	svx_trunk *trunk = static_cast<svx_pvt *>(ast_channel_tech_pvt(calls[0].get()))->trunk;
	const bool up = parent.wait_for([&] {
		auto s = parent.satellites();
		return s.size() == 1 && s[0].authed && s[0].nodes.size() == kCalls;
	}, 15000);
	if (!up || !trunk || !trunk->thread_started) {
		state.SkipWithError("the link did not come up");
		return;
	}
	const long rss_calls = rss_kb();
	for (standin::Channel &c : calls) {
		standin::radio_key(c);
	}

	/* What the calls say and what the parent says to them, coded once. */
	const int kLoop = 250; /* 5 s, repeated */
	std::vector<std::vector<int16_t>> said;
	for (int i = 0; i < kCalls; i++) {
		said.push_back(bench_speech(kLoop, i * 0.37));
	}
	std::vector<std::string> heard_pkts;
	{
		const std::vector<int16_t> far = bench_speech(kLoop, 1.9);
		svx_encoder *enc = svx_encoder_new(SVX_DEFAULT_BITRATE, 5);
		for (int k = 0; k < kLoop; k++) {
			unsigned char pkt[512];
			int n = svx_encode(enc, &far[(size_t) k * kFrame], pkt, sizeof(pkt));
			heard_pkts.emplace_back((const char *) pkt, (size_t) std::max(n, 0));
		}
		svx_encoder_free(enc);
	}

	int floor_link[2];
	/* The floor's own link; its reader waits as the parent's does. */
	if (!tcp_pair(floor_link)) {
		state.SkipWithError("no loopback sockets");
		return;
	}
	std::atomic<bool> floor_reading{true};
	std::thread floor_reader([&] {
		while (floor_reading) {
			struct pollfd pfd = {floor_link[1], POLLIN, 0};
			poll(&pfd, 1, 100);
			drain(floor_link[1]);
		}
	});

	/* The parent talks on every TG, one packet per TG every 20 ms. */
	std::atomic<bool> talking{true};
	std::atomic<long> parent_sent{0};
	for (int i = 0; i < kCalls; i++) {
		parent.talker_start(kFirstTg + i, "FAR");
	}
	std::thread talker([&] {
		auto next = steady::now();
		for (int k = 0; talking; k = (k + 1) % kLoop) {
			for (int i = 0; i < kCalls; i++) {
				parent.audio(kFirstTg + i, heard_pkts[k]);
			}
			parent_sent += kCalls;
			next += std::chrono::milliseconds(20);
			std::this_thread::sleep_until(next);
		}
		for (int i = 0; i < kCalls; i++) {
			parent.talker_stop(kFirstTg + i);
		}
	});

	clockid_t worker_clock;
	pthread_getcpuclockid(trunk->thread, &worker_clock);
	std::vector<RawCodec> raw(kCalls);
	int64_t pipe_ns = 0, timer_ns = 0, write_ns = 0, worker_ns = 0, floor_ns = 0, io_ns = 0, ticks = 0;
	int64_t worker_start = 0;
	long rss_start = 0, rss_mid = 0;
	const clockid_t self = CLOCK_THREAD_CPUTIME_ID;
	/* Taken off every timed stretch, the module's and the floor's alike:
	 * the module's frame is timed in two stretches, the codec in one. */
	const int64_t stretch_ns = empty_stretch_ns();
	std::vector<int16_t> block(kFrame);
	int16_t back[960];

	/* One 20 ms tick: every call writes its block and has its descriptors
	 * serviced, as the host's channel threads would; the raw codec
	 * encodes the same block and decodes the same packet. */
	auto tick = [&](int k, bool measure) {
		const bool module_first = (k & 1) == 0;
		for (int i = 0; i < kCalls; i++) {
			block.assign(said[i].begin() + (size_t) (k % kLoop) * kFrame,
				said[i].begin() + (size_t) (k % kLoop + 1) * kFrame);
			auto run_module = [&] {
				struct ast_channel *c = calls[i].get();
				/* The host's channel thread: a wait on the call's
				 * descriptors (not counted), read() for each ready one
				 * under the channel lock, then the caller's block. */
				struct pollfd fds[2] = {{ast_channel_fd(c, 0), POLLIN, 0}, {ast_channel_fd(c, 1), POLLIN, 0}};
				poll(fds, 2, 0);
				for (int slot = 0; slot < 2; slot++) {
					if (!(fds[slot].revents & POLLIN)) {
						continue;
					}
					ast_channel_lock(c);
					ast_channel_fdno_set(c, slot);
					const int64_t t0 = cpu_ns(self);
					svx_read(c);
					if (measure) {
						(slot ? timer_ns : pipe_ns) += cpu_ns(self) - t0 - stretch_ns;
					}
					ast_channel_fdno_set(c, -1);
					ast_channel_unlock(c);
				}
				struct ast_frame f;
				memset(&f, 0, sizeof(f));
				f.frametype = AST_FRAME_VOICE;
				f.subclass.format = ast_format_slin;
				f.samples = kFrame;
				f.datalen = kFrame * 2;
				f.data.ptr = block.data();
				f.src = "bench";
				ast_channel_lock(c);
				const int64_t t1 = cpu_ns(self);
				svx_xwrite(c, &f);
				if (measure) {
					write_ns += cpu_ns(self) - t1 - stretch_ns;
				}
				ast_channel_unlock(c);
			};
			auto run_floor = [&] {
				const int64_t t0 = cpu_ns(self);
				unsigned char out[512];
				const int n = opus_encode(raw[i].enc, block.data(), kFrame, out, sizeof(out));
				const std::string &pkt = heard_pkts[k % kLoop];
				benchmark::DoNotOptimize(opus_decode(raw[i].dec, (const unsigned char *) pkt.data(),
					(int) pkt.size(), back, 960, 0));
				const int64_t t1 = cpu_ns(self);
				/* The same bytes the driver frames: header, TG, length, packet. */
				unsigned char msg[6 + 6 + 512] = {};
				memcpy(msg + 12, out, (size_t) std::max(n, 0));
				benchmark::DoNotOptimize(send(floor_link[0], msg, 12 + (size_t) std::max(n, 0), MSG_NOSIGNAL));
				if (measure) {
					floor_ns += t1 - t0 - stretch_ns;
					io_ns += cpu_ns(self) - t1 - stretch_ns;
				}
			};
			if (module_first) {
				run_module();
				run_floor();
			} else {
				run_floor();
				run_module();
			}
			standin::take_queued(calls[i]); /* the bridged party hears it */
		}
	};

	/* The run in windows of kWindowTicks: module and floor per window. */
	const int kWindowTicks = 250; /* 5 s */
	std::vector<double> window_ratios;
	int64_t window_module_at = 0, window_floor_at = 0;
	auto close_window = [&] {
		const int64_t module_now = pipe_ns + timer_ns + write_ns + (cpu_ns(worker_clock) - worker_start);
		if (floor_ns > window_floor_at) {
			window_ratios.push_back((double) (module_now - window_module_at) / (double) (floor_ns - window_floor_at));
		}
		window_module_at = module_now;
		window_floor_at = floor_ns;
	};
	for (auto _ : state) {
		const auto t_begin = steady::now();
		auto next = t_begin;
		const int warm = 100; /* 2 s before anything counts */
		const int total = warm + (int) (seconds * 50);
		for (int k = 0; k < total; k++) {
			if (k == warm) {
				worker_start = cpu_ns(worker_clock);
				rss_start = rss_kb();
			}
			if (k > warm && (k - warm) % kWindowTicks == 0) {
				close_window();
			}
			if (k == warm + (total - warm) / 2) {
				rss_mid = rss_kb();
			}
			tick(k, k >= warm);
			ticks += k >= warm;
			next += std::chrono::milliseconds(20);
			std::this_thread::sleep_until(next);
		}
		worker_ns = cpu_ns(worker_clock) - worker_start;
		close_window();
		state.SetIterationTime(std::chrono::duration<double>(steady::now() - t_begin).count());
	}
	const long rss_end = rss_kb();

	/* The parent stops; what it sent plays out. */
	talking = false;
	talker.join();
	for (int k = 0; k < 50; k++) {
		tick(k, false);
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	long played = 0, fec = 0, plc = 0, txframes = 0, arrived = 0, queued = 0;
	for (standin::Channel &c : calls) {
		auto *p = static_cast<svx_pvt *>(ast_channel_tech_pvt(c.get()));
		{
			svx_mutex_guard g(&p->rxq_lock);
			queued += p->rxq_len + p->rxq_spare_len;
		}
		arrived += p->rx_seq; /* every Audio message the worker took for it */
		played += (long) p->rxframes;
		fec += (long) p->fec;
		plc += (long) p->plc;
		txframes += (long) p->txframes;
	}
	for (standin::Channel &c : calls) {
		standin::radio_unkey(c);
	}
	const long decoded = played - fec - plc;
	const double channel_frames = (double) ticks * kCalls;
	const double module_ns = (double) (pipe_ns + timer_ns + write_ns + worker_ns);
	state.counters["read_pipe_ns_per_frame"] = pipe_ns / channel_frames;
	state.counters["read_timer_ns_per_frame"] = timer_ns / channel_frames;
	state.counters["write_ns_per_frame"] = write_ns / channel_frames;
	state.counters["worker_ns_per_frame"] = worker_ns / channel_frames;
	state.counters["module_ns_per_frame"] = module_ns / channel_frames;
	state.counters["floor_ns_per_frame"] = floor_ns / channel_frames;
	state.counters["ratio"] = floor_ns > 0 ? module_ns / floor_ns : 0;
	if (!window_ratios.empty()) {
		std::sort(window_ratios.begin(), window_ratios.end());
		state.counters["ratio_window_min"] = window_ratios.front();
		state.counters["ratio_window_median"] = window_ratios[window_ratios.size() / 2];
		state.counters["ratio_window_max"] = window_ratios.back();
		state.counters["windows"] = (double) window_ratios.size();
	}
	state.counters["target"] = kTarget;
	state.counters["io_ns_per_frame"] = io_ns / channel_frames;
	state.counters["ratio_with_io"] = floor_ns + io_ns > 0 ? module_ns / (floor_ns + io_ns) : 0;
	state.counters["seconds"] = seconds;
	state.counters["timing_ns_per_stretch"] = (double) stretch_ns;
	state.counters["rx_sent"] = (double) parent_sent;
	state.counters["rx_link_lost"] = (double) (parent_sent - arrived);
	state.counters["rx_jitter_dropped"] = (double) (arrived - decoded);
	state.counters["fec"] = (double) fec;
	state.counters["plc"] = (double) plc;
	state.counters["tx_sent"] = (double) txframes;
	state.counters["tx_lost"] = (double) txframes - (double) parent.count(118 /* Audio */);
	state.counters["rss_start_kb"] = (double) rss_start;
	state.counters["rss_end_kb"] = (double) rss_end;
	state.counters["rss_growth_kb"] = (double) (rss_end - rss_start);
	state.counters["rss_growth_second_half_kb"] = (double) (rss_end - rss_mid);
	state.counters["mem_per_call_kb"] = (double) (rss_calls - rss_before_calls) / kCalls;
	state.counters["mem_pvt_b"] = (double) sizeof(svx_pvt);
	state.counters["mem_chain_b"] = 2.0 * sizeof(svx_audio);
	state.counters["mem_opus_b"] = (double) (opus_encoder_get_size(1) + opus_decoder_get_size(1));
	state.counters["mem_rxq_b"] = (double) queued * sizeof(svx_rxq_entry) / kCalls;

	calls.clear();
	floor_reading = false;
	floor_reader.join();
	for (int fd : {floor_link[0], floor_link[1]}) {
		close(fd);
	}
	standin::module_unload("chan_vesk");
	parent.stop();
	unlink(conf.c_str());
	rmdir(dir);
}
BENCHMARK(BM_Scale32TwoWayCalls)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
