/* The calls the console node placed: each a VESK channel run by a bridge
 * as the host's channel thread runs it, with a party that can speak a
 * file, record what it hears, or say it back. */
#ifndef VESK_NODE_CALLS_H
#define VESK_NODE_CALLS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk_node {

struct CallInfo {
	int id;
	std::string name;    /* the channel's name, e.g. VESK/club-0000002a */
	std::string dialled; /* what was dialled */
	bool keyed, echo, ended;
	std::string recording_to;
	size_t heard_samples;
};

/* All of these answer false with a one-line reason in err. */
bool call_dial(const std::string &dial, const std::string &caller_number, std::string *err);
bool call_hangup(const std::string &which, std::string *err);
bool call_key(const std::string &which, bool up, std::string *err);
bool call_dtmf(const std::string &which, const std::string &digits, std::string *err);
/* The caller speaks these samples (after what it still has to say). */
bool call_play(const std::string &which, const std::vector<int16_t> &pcm, std::string *err);
/* Waits until the caller said everything given to play. */
bool call_wait_played(const std::string &which, int timeout_ms, std::string *err);
/* Starts keeping what the caller hears, to be written to path when the
 * recording stops ("record <chan> stop", hang-up or exit). */
bool call_record(const std::string &which, const std::string &path, std::string *err);
bool call_record_stop(const std::string &which, std::string *err);
bool call_echo(const std::string &which, bool on, std::string *err);
std::vector<CallInfo> call_list();
/* Hangs up every call (recordings are written). */
void call_hangup_all();

}  // namespace vesk_node

#endif
