/*
 * Keeps the dial plan as a map from "exten@context" to a parsed Extension. dial_plan_load fills
 * the map and installs run_extension in the host, and the host then calls run_extension for each
 * origination. run_extension copies the entry under the lock, builds a host DialPlan for the
 * entry's action and runs it, and for record it writes the heard audio to a WAV file afterwards.
 * Each call's tap is kept in taps, so dial_plan_stop can flag every tap to stop and then wait for
 * the host's originations to end.
 */
#include "vesk-node/dial_plan.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/audio_file.h"
#include "vesk-node/events.h"
#include "standin/host.h"

namespace vesk_node {

namespace {

constexpr int kDefaultSeconds = 30;

struct Extension {
	std::string exten, context, action, file;
	int seconds = kDefaultSeconds;
	std::vector<int16_t> say; /* for play */
};

std::mutex lock;
std::map<std::string, Extension> extensions; /* by "exten@context" */
std::vector<std::shared_ptr<standin::DialPlanTap>> taps;

// Relative names are joined to base, while absolute and empty names pass unchanged; for example,
// "greeting.wav" with base "/etc/vesk" gives "/etc/vesk/greeting.wav".
std::string resolve(const std::string &file, const std::string &base)
{
	return file.empty() || file[0] == '/' ? file : base + "/" + file;
}

/* Parses one line; false with the reason in err. */
bool parse(const std::string &line, const std::string &base, Extension *e, std::string *err)
{
	std::istringstream in(line);
	std::string where, seconds;
	in >> where >> e->action;
	// The '@' must have text on both sides, so "@ctx", "100@" and "100" are all refused.
	size_t at = where.find('@');
	if (at == std::string::npos || at == 0 || at + 1 == where.size()) {
		*err = "'" + where + "' is not extension@context";
		return false;
	}
	e->exten = where.substr(0, at);
	e->context = where.substr(at + 1);
	if (e->action == "record" || e->action == "play") {
		in >> e->file;
		if (e->file.empty()) {
			*err = e->action + " needs a file";
			return false;
		}
		e->file = resolve(e->file, base);
	} else if (e->action != "echo" && e->action != "ring") {
		*err = "unknown action '" + e->action + "' (record, play, echo or ring)";
		return false;
	}
	// The seconds word is optional, and strtol must use all of it: "30s" and "0" fail, while "30"
	// sets seconds to 30.
	if (in >> seconds) {
		char *end = nullptr;
		long s = strtol(seconds.c_str(), &end, 10);
		if (*end || s < 1 || s > 3600) {
			*err = "'" + seconds + "' is not a number of seconds (1..3600)";
			return false;
		}
		e->seconds = int(s);
	}
	// A play file is read once, at load time, and each call plays these stored samples.
	if (e->action == "play" && !audio_file::read_audio(e->file, &e->say, err)) {
		return false;
	}
	return true;
}

int run_extension(standin::Channel &chan, const standin::Origination &o)
{
	Extension e;
	auto tap = std::make_shared<standin::DialPlanTap>();
	{
		std::lock_guard<std::mutex> g(lock);
		// The entry is copied while the lock is held, so the call works on its own copy once the
		// lock is released.
		auto it = extensions.find(o.exten + "@" + o.context);
		if (it == extensions.end()) {
			postf("rung %s@%s: no such extension in the dial plan; hanging up", o.exten.c_str(),
				o.context.c_str());
			return -1;
		}
		e = it->second;
		taps.push_back(tap);
	}
	postf("rung %s@%s (caller %s): %s%s%s", o.exten.c_str(), o.context.c_str(), o.cid_num.c_str(),
		e.action.c_str(), e.file.empty() ? "" : " ", e.file.c_str());
	// The limit is in milliseconds, so 30 s gives 30000; ring uses the same limit.
	const int ms = e.seconds * 1000;
	standin::DialPlan plan = e.action == "record" ? standin::dial_plan_record(tap, ms)
		: e.action == "play"                     ? standin::dial_plan_play(e.say, tap, ms)
		: e.action == "echo"                     ? standin::dial_plan_echo(tap, ms)
		                                         : standin::dial_plan_never_answer(tap, ms);
	int rc = plan(chan, o);
	// The tap's recording is taken for every action, but only record writes it, to the file named
	// in the plan.
	std::vector<int16_t> heard = tap->recording();
	if (e.action == "record") {
		std::string err;
		if (audio_file::write_wav(e.file, heard, &err)) {
			postf("%s@%s: recorded %.1f s (%.1f dBFS) to %s", o.exten.c_str(), o.context.c_str(),
				heard.size() / double(audio_file::kRate), audio_file::voiced_dbfs(heard), e.file.c_str());
		} else {
			postf("error: %s", err.c_str());
		}
	}
	postf("%s@%s: call ended%s", o.exten.c_str(), o.context.c_str(),
		tap->hung_up ? " (the channel hung up)" : "");
	return rc;
}

}  // namespace

void dial_plan_load(const std::string &path, const std::string &base_dir, std::vector<std::string> *errors)
{
	std::ifstream in(path);
	int n = 0;
	std::string line;
	while (in && std::getline(in, line)) {
		n++;
		// Everything from the first ';' is a comment, and n still counts skipped lines so that
		// errors give the file's own line number.
		line = line.substr(0, line.find(';'));
		if (line.find_first_not_of(" \t\r") == std::string::npos) {
			continue;
		}
		Extension e;
		std::string err;
		if (!parse(line, base_dir, &e, &err)) {
			errors->push_back(path + ":" + std::to_string(n) + ": " + err + "; line skipped");
			continue;
		}
		// A later line for the same extension@context replaces the earlier map entry.
		standin::add_extension(e.context, e.exten);
		std::lock_guard<std::mutex> g(lock);
		extensions[e.exten + "@" + e.context] = e;
	}
	// The plan is installed even when the file was missing or no line parsed; with no entries,
	// every ring is hung up.
	standin::set_dial_plan(run_extension);
}

std::vector<std::string> dial_plan_describe()
{
	std::vector<std::string> out;
	std::lock_guard<std::mutex> g(lock);
	for (auto &[key, e] : extensions) {
		out.push_back(key + "  " + e.action + (e.file.empty() ? "" : " " + e.file) + "  (at most " +
			std::to_string(e.seconds) + " s)");
	}
	return out;
}

void dial_plan_stop()
{
	{
		// The lock is released before the wait, because run_extension takes the same lock when a
		// call starts.
		std::lock_guard<std::mutex> g(lock);
		for (auto &t : taps) {
			t->stop = true;
		}
	}
	standin::originations_wait();
	std::lock_guard<std::mutex> g(lock);
	taps.clear();
}

}  // namespace vesk_node
