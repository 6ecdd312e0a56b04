/*
 * vesk-parent: a satellite parent to watch a link against.
 *
 *   vesk-parent [--port N] --sat ID:SECRET [--sat ...] [options]
 *
 * Listens on 127.0.0.1 and prints one line per event and, each second
 * with traffic, the Audio frames received.  See --help.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vesk-parent/parent.h"

namespace {

// Set by signal handlers and polled by the main loop, so atomics carry the flags between them.
std::atomic<bool> quit{false};
std::atomic<bool> stall_toggled{false};

void usage(FILE *out)
{
	fprintf(out,
		"usage: vesk-parent [--port N] --sat ID:SECRET [--sat ID:SECRET ...] [options]\n"
		"\n"
		"A satellite parent on 127.0.0.1 (port 0, the default, picks a free one and\n"
		"prints it).  Checks each satellite's Hello, sends a Heartbeat after ten quiet\n"
		"seconds, keeps each\n"
		"satellite's filter, status and node list, relays talks between them and,\n"
		"half a second after each Hello and NodeList, sends each the others' nodes.\n"
		"\n"
		"options:\n"
		"  --id NAME            the parent's own id in its Hello (vesk-parent)\n"
		"  --talk TG[:SECONDS]  once a satellite is up, talk on TG: TalkerStart,\n"
		"                       a 440 Hz tone (or --wav) as Opus Audio, TalkerStop\n"
		"  --wav FILE           8 kHz mono 16-bit WAV to talk with instead of the tone\n"
		"  --hello MODE         normal, heartbeats-first, other-first, wrong-secret,\n"
		"                       close-silently or stall\n"
		"  --garbage-after-hello  bytes no frame can start with right behind its Hello\n"
		"  --answer-heartbeats  answer every Heartbeat, answers included (as a proxy\n"
		"                       might)\n"
		"  --nodes N:BYTES      N nodes of its own on TG 240 with BYTES of node info\n"
		"                       each, in every roster it sends\n"
		"  --times              start each event line with the seconds since start\n"
		"  --drop SHARE         drop this share (0..1) of the Audio it sends\n"
		"  --mark-drops         send an Audio frame without a packet for each dropped one\n"
		"  --swap SHARE         swap this share of the Audio it sends with the next\n"
		"  --seed N             seed for --drop and --swap (1)\n"
		"  --help               this text\n"
		"\n"
		"SIGUSR1 makes it stop reading every established connection (TCP stays up,\n"
		"as with a paused peer); a second SIGUSR1 makes it read again.\n");
}

// Maps a --hello word to its mode; an unknown word leaves *m untouched and returns false.
bool hello_mode(const std::string &s, vesk_parent::HelloMode *m)
{
	using vesk_parent::HelloMode;
	const struct {
		const char *name;
		HelloMode mode;
	} modes[] = {{"normal", HelloMode::Normal}, {"heartbeats-first", HelloMode::HeartbeatsFirst},
		{"other-first", HelloMode::OtherFirst}, {"wrong-secret", HelloMode::WrongSecret},
		{"close-silently", HelloMode::CloseSilently}, {"stall", HelloMode::Stall}};
	for (const auto &e : modes) {
		if (s == e.name) {
			*m = e.mode;
			return true;
		}
	}
	return false;
}

}  // namespace

int main(int argc, char **argv)
{
	vesk_parent::Options opt;
	vesk_parent::HelloMode mode = vesk_parent::HelloMode::Normal;
	long talk_tg = -1;
	int talk_seconds = 5;
	std::string wav;
	double drop = 0, swap = 0;
	bool mark_drops = false;
	unsigned seed = 1;
	bool garbage = false;
	bool times = false;
	int node_count = 0;
	size_t node_bytes = 0;

	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		// An option that needs a value but comes last fails has_value and falls through to the
		// unknown-argument error.
		const bool has_value = i + 1 < argc;
		if (a == "--help" || a == "-h") {
			usage(stdout);
			return 0;
		} else if (a == "--port" && has_value) {
			opt.port = atoi(argv[++i]);
		} else if (a == "--id" && has_value) {
			opt.id = argv[++i];
		} else if (a == "--sat" && has_value) {
			const std::string v = argv[++i];
			const size_t colon = v.find(':');
			// A missing colon or an empty ID is refused; an empty secret after the colon is
			// accepted.
			if (colon == std::string::npos || colon == 0) {
				fprintf(stderr, "vesk-parent: --sat wants ID:SECRET\n");
				return 2;
			}
			opt.secrets[v.substr(0, colon)] = v.substr(colon + 1);
		} else if (a == "--talk" && has_value) {
			const std::string v = argv[++i];
			// atol stops at the colon, so "7:3" talks on TG 7 for 3 seconds; without a colon the
			// length stays 5 seconds, and a negative TG means no talk at all.
			talk_tg = atol(v.c_str());
			const size_t colon = v.find(':');
			if (colon != std::string::npos) {
				talk_seconds = atoi(v.c_str() + colon + 1);
			}
		} else if (a == "--wav" && has_value) {
			wav = argv[++i];
		} else if (a == "--hello" && has_value) {
			if (!hello_mode(argv[++i], &mode)) {
				fprintf(stderr, "vesk-parent: unknown --hello mode '%s'\n", argv[i]);
				return 2;
			}
		} else if (a == "--drop" && has_value) {
			drop = atof(argv[++i]);
		} else if (a == "--swap" && has_value) {
			swap = atof(argv[++i]);
		} else if (a == "--mark-drops") {
			mark_drops = true;
		} else if (a == "--times") {
			times = true;
		} else if (a == "--garbage-after-hello") {
			garbage = true;
		} else if (a == "--answer-heartbeats") {
			opt.answer_every_heartbeat = true;
		} else if (a == "--nodes" && has_value) {
			const std::string v = argv[++i];
			// Same split as --talk: "4:100" gives 4 nodes of 100 bytes each, and no colon gives
			// zero bytes of info.
			node_count = atoi(v.c_str());
			const size_t colon = v.find(':');
			node_bytes = colon == std::string::npos ? 0 : (size_t) atol(v.c_str() + colon + 1);
		} else if (a == "--seed" && has_value) {
			seed = (unsigned) strtoul(argv[++i], NULL, 10);
		} else {
			fprintf(stderr, "vesk-parent: unknown argument '%s' (see --help)\n", a.c_str());
			return 2;
		}
	}
	// At least one --sat is required before the parent is built.
	if (opt.secrets.empty()) {
		fprintf(stderr, "vesk-parent: give at least one --sat ID:SECRET\n");
		return 2;
	}

	vesk_parent::Parent parent(opt);
	const auto started = std::chrono::steady_clock::now();
	// Each event line is flushed at once so a reader on a pipe sees it as it happens; with --times
	// it is prefixed by the seconds since started, e.g. "2.513 ...".
	parent.on_event([&](const std::string &line) {
		if (times) {
			const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
			printf("%.3f %s\n", s, line.c_str());
		} else {
			printf("%s\n", line.c_str());
		}
		fflush(stdout);
	});
	// All settings are handed to the parent before start is called.
	parent.hello_mode(mode);
	parent.audio_faults(drop, swap, seed, mark_drops);
	if (garbage) {
		parent.after_hello(std::string("\xff\xfe\xfd\xfc garbage", 12));
	}
	// made_up_nodes is only called for a positive count.
	if (node_count > 0) {
		parent.local_nodes(vesk_parent::Parent::made_up_nodes(node_count, node_bytes));
	}
	// With port 0 the parent picks a free port, so the real one is read back from parent.port for
	// the printed line.
	if (!parent.start()) {
		fprintf(stderr, "vesk-parent: cannot listen on 127.0.0.1:%d\n", opt.port);
		return 1;
	}
	printf("listening on 127.0.0.1:%d\n", parent.port());
	fflush(stdout);

	// The handlers only set atomic flags and the loop does the work; these lambdas capture
	// nothing, so they convert to the plain function pointers signal expects.
	signal(SIGINT, [](int) { quit = true; });
	signal(SIGTERM, [](int) { quit = true; });
	signal(SIGUSR1, [](int) { stall_toggled = true; });
	bool stalled = false;
	size_t audio_seen = 0;
	size_t beats_seen = 0;
	unsigned ticks = 0;
	bool talked = false;
	// Polls every 100 ms: a SIGUSR1 toggle is acted on within one tick, while the counters and the
	// talk check run on every tenth tick, about once a second.
	while (!quit) {
		usleep(100 * 1000);
		if (stall_toggled.exchange(false)) {
			stalled = !stalled;
			parent.stall(stalled);
			printf("%s\n", stalled ? "stalled: reading nothing" : "reading again");
			fflush(stdout);
		}
		if (++ticks % 10 != 0)
			continue;
		// count returns running totals, so the printed audio figure is the growth since the last
		// check, a per-second rate, whereas the heartbeat line prints the total itself.
		const size_t audio = parent.count(118);
		if (audio != audio_seen) {
			printf("audio %zu frame(s)/s\n", audio - audio_seen);
			fflush(stdout);
			audio_seen = audio;
		}
		const size_t beats = parent.count(120);
		if (beats != beats_seen) {
			printf("heartbeats %zu\n", beats);
			fflush(stdout);
			beats_seen = beats;
		}
		// The talk happens once, on the first one-second check that finds an authenticated
		// satellite, so it may start up to a second after one comes up.
		if (talk_tg >= 0 && !talked && parent.authenticated() > 0) {
			talked = true;
			// The frame count passed is talk_seconds * 50, so the default 5 seconds asks for 250.
			const int n = parent.talk((uint32_t) talk_tg, opt.id, talk_seconds * 50, 440.0, wav, true);
			printf("talked on TG %ld: %d frame(s)\n", talk_tg, n);
			fflush(stdout);
		}
	}
	// Reached once SIGINT or SIGTERM has set quit and ended the loop.
	parent.stop();
	return 0;
}
