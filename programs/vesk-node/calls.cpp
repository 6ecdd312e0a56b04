/*
 * Keeps a table of the calls placed from the console, each a channel requested and started through
 * the standin host, with a bridge that paces audio to it and hands every frame it gets back to
 * on_frame. Each public call_* function finds its call through find, which takes the table lock
 * and returns a shared_ptr, so a call stays alive while in use even after it leaves the table. The
 * per-call flags and the recording buffer sit under the call's own mutex because on_frame runs
 * from the bridge's thread. Hang-up takes the call out of the table first, then stops the bridge,
 * writes any recording and hangs the channel up.
 */
#include "vesk-node/calls.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <map>
#include <mutex>

extern "C" {
#include "asterisk.h"
#include "asterisk/channel.h"
#include "asterisk/frame.h"
}
#include "common/audio_file.h"
#include "vesk-node/events.h"
#include "standin/host.h"

namespace vesk_node {

namespace {

// Samples per bridge frame; call_play uses it to count how many frames a play will take.
constexpr int kFrameSamples = 160;

struct Call {
	int id = 0;
	std::string name, dialled;
	standin::Channel chan;
	// Its sink holds a raw pointer to this Call, so the Call has to outlive the bridge; end_call
	// stops the bridge while its caller still holds a shared_ptr.
	std::unique_ptr<standin::Bridge> bridge;
	size_t said_until = 0; /* bridge frame count when the last play is said */

	std::mutex m; /* the fields below; the bridge thread's sink takes it */
	bool keyed = false, echo = false, ended = false, recording = false;
	std::string record_path;
	// Samples the party received while recording; emptied once they are written.
	std::vector<int16_t> heard;
};

std::mutex table_lock;
// Keyed by call number; numbers come from next_id, which only counts up.
std::map<int, std::shared_ptr<Call>> calls;
int next_id = 1;

// A number or channel name wins first; a section or dial text counts only when exactly one call
// has it. Example: calls dialled club and club/91 share the section club, so "club" is refused as
// ambiguous, while "club/91" names the second call alone.
std::shared_ptr<Call> find(const std::string &which, std::string *err)
{
	std::lock_guard<std::mutex> g(table_lock);
	for (auto &[id, c] : calls) {
		if (which == std::to_string(id) || which == c->name) {
			return c;
		}
	}
	/* A section name (or the dial text) names the one call placed to it. */
	std::shared_ptr<Call> only;
	int n = 0;
	for (auto &[id, c] : calls) {
		// With no slash, find gives npos and the section is the whole dial text.
		const std::string section = c->dialled.substr(0, c->dialled.find('/'));
		if (which == section || which == c->dialled || which == "VESK/" + c->dialled) {
			only = c;
			n++;
		}
	}
	if (n == 1) {
		return only;
	}
	*err = n ? "'" + which + "' names more than one call; use its number or channel name"
	         : "no call '" + which + "' (see 'channels')";
	return nullptr;
}

/* What the bridged party receives from the channel. */
void on_frame(Call &c, const standin::Frame &f)
{
	// echo is read under c.m, and feed runs only after the lock is released, so the lock is held
	// just for the recording append.
	if (f.is_voice()) {
		std::vector<int16_t> pcm = f.pcm();
		bool echo;
		{
			std::lock_guard<std::mutex> g(c.m);
			if (c.recording) {
				c.heard.insert(c.heard.end(), pcm.begin(), pcm.end());
			}
			echo = c.echo;
		}
		// c.bridge is only empty before call_dial assigns it.
		if (echo && c.bridge) {
			c.bridge->feed(pcm);
		}
	} else if (f.is_control(AST_CONTROL_RADIO_KEY)) {
		postf("%s: a talker on the TG starts (the caller hears)", c.name.c_str());
	} else if (f.is_control(AST_CONTROL_RADIO_UNKEY)) {
		postf("%s: the talker on the TG stops", c.name.c_str());
	} else if (f.is_control(AST_CONTROL_HANGUP)) {
		std::lock_guard<std::mutex> g(c.m);
		// ended is set once, so a repeated hang-up frame logs only once.
		if (!c.ended) {
			c.ended = true;
			postf("%s: the channel hung up", c.name.c_str());
		}
	} else if (f.is_control(AST_CONTROL_ANSWER)) {
		postf("%s: answered", c.name.c_str());
	}
}

/* Writes the recording, if one runs; under c.m. */
void flush_recording(Call &c)
{
	// Clearing recording first makes a second call do nothing; the caller must hold c.m.
	if (!c.recording) {
		return;
	}
	c.recording = false;
	std::string err;
	if (audio_file::write_wav(c.record_path, c.heard, &err)) {
		postf("%s: recorded %.1f s (%.1f dBFS) to %s", c.name.c_str(), c.heard.size() / double(audio_file::kRate),
			audio_file::voiced_dbfs(c.heard), c.record_path.c_str());
	} else {
		postf("error: %s", err.c_str());
	}
	// The samples are dropped whether the write worked or not.
	c.heard.clear();
}

void end_call(const std::shared_ptr<Call> &c)
{
	// The bridge is stopped before the channel is hung up, and the recording is written in between
	// under c.m.
	c->bridge->stop();
	{
		std::lock_guard<std::mutex> g(c->m);
		flush_recording(*c);
	}
	standin::hangup(c->chan);
	postf("%s: hung up (call %d)", c->name.c_str(), c->id);
}

}  // namespace

bool call_dial(const std::string &dial, const std::string &caller_number, std::string *err)
{
	// The dial text must start with VESK/ and have more after it; what follows the five-character
	// prefix is what is called and what is kept as dialled, e.g. VESK/club/91 gives club/91.
	if (dial.rfind("VESK/", 0) != 0 || dial.size() <= 5) {
		*err = "dial what? usage: dial VESK/<section>[/<tg>] [as <number>]";
		return false;
	}
	int cause = 0;
	standin::Channel chan = standin::request(dial, caller_number, {}, &cause);
	if (!chan) {
		*err = "dial " + dial + " refused" + (cause ? " (cause " + std::to_string(cause) + ")" : "") +
			"; the log line above says why";
		return false;
	}
	if (standin::call(chan, dial.substr(5), 0) != 0) {
		// A channel that was granted but did not start is hung up here, so nothing is left open.
		standin::hangup(chan);
		*err = "dial " + dial + ": the call did not start";
		return false;
	}
	auto c = std::make_shared<Call>();
	c->name = ast_channel_name(chan.get());
	c->dialled = dial.substr(5);
	c->chan = std::move(chan);
	{
		std::lock_guard<std::mutex> g(table_lock);
		// Numbers are handed out under table_lock, so two dials never share one.
		c->id = next_id++;
		calls[c->id] = c;
	}
	Call *raw = c.get();
	c->bridge = std::make_unique<standin::Bridge>(c->chan, [raw](const standin::Frame &f) { on_frame(*raw, f); });
	c->bridge->pace(true);
	postf("call %d: %s is up (dialled %s%s%s)", c->id, c->name.c_str(), dial.c_str(),
		caller_number.empty() ? "" : " as ", caller_number.c_str());
	return true;
}

bool call_hangup(const std::string &which, std::string *err)
{
	std::shared_ptr<Call> c = find(which, err);
	if (!c) {
		return false;
	}
	{
		std::lock_guard<std::mutex> g(table_lock);
		// Leaving the table before end_call means no later find returns a call that is being
		// ended.
		calls.erase(c->id);
	}
	end_call(c);
	return true;
}

void call_hangup_all()
{
	std::map<int, std::shared_ptr<Call>> all;
	{
		std::lock_guard<std::mutex> g(table_lock);
		// The swap empties the table under the lock; each call is then ended outside it, since
		// end_call writes files and hangs up.
		all.swap(calls);
	}
	for (auto &[id, c] : all) {
		end_call(c);
	}
}

bool call_key(const std::string &which, bool up, std::string *err)
{
	std::shared_ptr<Call> c = find(which, err);
	if (!c) {
		return false;
	}
	int rc = up ? standin::radio_key(c->chan) : standin::radio_unkey(c->chan);
	// keyed changes only when the channel accepted the key or unkey.
	if (rc != 0) {
		*err = std::string(up ? "key" : "unkey") + " " + c->name + ": the channel refused (see the log)";
		return false;
	}
	std::lock_guard<std::mutex> g(c->m);
	c->keyed = up;
	postf("%s: %s", c->name.c_str(), up ? "keyed (the caller talks)" : "unkeyed");
	return true;
}

bool call_dtmf(const std::string &which, const std::string &digits, std::string *err)
{
	std::shared_ptr<Call> c = find(which, err);
	if (!c) {
		return false;
	}
	// Every digit is checked before any is sent, so one bad digit sends none.
	for (char d : digits) {
		if (!strchr("0123456789*#ABCD", d)) {
			*err = std::string("'") + d + "' is no DTMF digit (0-9, *, #, A-D)";
			return false;
		}
	}
	for (char d : digits) {
		standin::send_digit(c->chan, d, 100);
	}
	postf("%s: sent DTMF %s", c->name.c_str(), digits.c_str());
	return true;
}

bool call_play(const std::string &which, const std::vector<int16_t> &pcm, std::string *err)
{
	std::shared_ptr<Call> c = find(which, err);
	if (!c) {
		return false;
	}
	// Frames round up, and said_until grows from the later of earlier plays' end and what the
	// bridge has already written, so a new play queues behind older ones. Example: said_until 50,
	// written 20, 400 samples give 3 frames and said_until 53.
	size_t frames = (pcm.size() + kFrameSamples - 1) / kFrameSamples;
	c->said_until = std::max(c->said_until, c->bridge->written()) + frames;
	c->bridge->feed(pcm);
	return true;
}

bool call_wait_played(const std::string &which, int timeout_ms, std::string *err)
{
	std::shared_ptr<Call> c = find(which, err);
	if (!c) {
		return false;
	}
	// Waiting in 100 ms slices lets drain() print events and a stop request end the wait;
	// timeout_ms counts slices, not clock time.
	for (int waited = 0; waited < timeout_ms && !stop_requested(); waited += 100) {
		if (c->bridge->wait_written(c->said_until, 100)) {
			return true;
		}
		drain();
	}
	*err = stop_requested() ? "stopped while waiting for " + c->name
	                        : "timed out waiting for " + c->name + " to finish speaking";
	return false;
}

bool call_record(const std::string &which, const std::string &path, std::string *err)
{
	std::shared_ptr<Call> c = find(which, err);
	if (!c) {
		return false;
	}
	std::lock_guard<std::mutex> g(c->m);
	// A recording that is already running is written before the new one starts.
	flush_recording(*c);
	c->record_path = path;
	c->recording = true;
	postf("%s: recording what the caller hears to %s", c->name.c_str(), path.c_str());
	return true;
}

bool call_record_stop(const std::string &which, std::string *err)
{
	std::shared_ptr<Call> c = find(which, err);
	if (!c) {
		return false;
	}
	std::lock_guard<std::mutex> g(c->m);
	if (!c->recording) {
		*err = c->name + " is not recording";
		return false;
	}
	flush_recording(*c);
	return true;
}

bool call_echo(const std::string &which, bool on, std::string *err)
{
	std::shared_ptr<Call> c = find(which, err);
	if (!c) {
		return false;
	}
	std::lock_guard<std::mutex> g(c->m);
	c->echo = on;
	postf("%s: echo %s", c->name.c_str(), on ? "on (the caller says back what it hears)" : "off");
	return true;
}

std::vector<CallInfo> call_list()
{
	std::vector<CallInfo> out;
	std::lock_guard<std::mutex> g(table_lock);
	for (auto &[id, c] : calls) {
		std::lock_guard<std::mutex> h(c->m);
		// The recording path shows only while a recording runs; heard_samples is the count kept so
		// far.
		out.push_back({id, c->name, c->dialled, c->keyed, c->echo, c->ended,
			c->recording ? c->record_path : std::string(), c->heard.size()});
	}
	return out;
}

}  // namespace vesk_node
