/* The panel's link to the PBX manager (AMI): one connection, logged in
 * with the panel's own credentials, made again on demand after a loss with
 * a growing pause between attempts.  Every request waits a bounded time for
 * the link and for its answer, and an answer has a bounded size, so a slow
 * or broken manager costs the panel neither memory nor its workers; what
 * went wrong is logged as it happened. */
#ifndef VESK_PANEL_AMI_CLIENT_H
#define VESK_PANEL_AMI_CLIENT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "vesk-panel/panel_config.h"
#include "common/socket_lines.h"

namespace vesk_panel {

struct AmiAnswer {
	enum class Link {
		up,     /* the manager answered */
		down,   /* no link (it is tried again after a pause) */
		busy,   /* other requests held the link longer than this one could wait */
		slow,   /* the manager did not answer in time; the link was dropped */
		broken, /* the manager's answer was too long; the link was dropped */
	};
	Link link = Link::down;
	bool success = false;  /* ... with "Response: Success" */
	std::string output;    /* the console's lines, joined with "\n" */
	std::string message;   /* the answer's Message line: the reason of a refusal */
	std::string error;     /* when not up: what happened, one sentence */
	bool up() const { return link == Link::up; }
};

class AmiClient {
public:
	/* The real host's manager reads a line into 1024 bytes, its CR LF
	 * included, and refuses a longer one: the longest command line. */
	static constexpr size_t kMaxCommand = 1024 - sizeof("Command: ") + 1 - 2;
	/* An answer longer than this is taken for a broken manager. */
	static constexpr size_t kMaxAnswer = 4u << 20;

	struct Timing {
		std::chrono::milliseconds wait_for_link; /* behind other requests */
		std::chrono::milliseconds answer_within; /* each command, from when it is sent */
	};

	explicit AmiClient(AmiTarget target);
	~AmiClient();
	AmiClient(const AmiClient &) = delete;
	AmiClient &operator=(const AmiClient &) = delete;

	/* Runs console command lines through Action: Command, in order and with
	 * no other request's between them; stops at the first that fails and
	 * returns its answer, else the last one's with the outputs of all
	 * joined.  When a line after the first
	 * fails, undo (if given) is run, so that no half of the request stays
	 * in force. */
	AmiAnswer run(const std::vector<std::string> &lines, Timing timing, const std::string &undo = "");
	AmiAnswer command(const std::string &line, Timing timing) { return run({line}, timing); }

private:
	using Clock = std::chrono::steady_clock;
	AmiAnswer one(const std::string &line, Clock::duration answer_within);
	bool connect_(Clock::time_point deadline, std::string *err);
	void drop_(const std::string &why);
	bool send_(const std::string &text);
	/* One message up to its blank line; false with *why when it does not
	 * come whole by deadline or within kMaxAnswer bytes. */
	bool read_message_(Clock::time_point deadline, AmiAnswer *a, std::string *action_id, AmiAnswer::Link *failure,
		std::string *why);

	AmiTarget target_;
	/* The link is one request's at a time: taken (busy_) under
	 * state_lock_, waited for on free_.  Not a timed mutex: its timed lock
	 * is one ThreadSanitizer cannot follow, so it would report every unlock. */
	std::mutex state_lock_;
	std::condition_variable free_;
	bool busy_ = false;
	std::atomic<int> waiting_{0};
	int fd_ = -1;
	SocketLines lines_{-1, kMaxAnswer};
	unsigned long next_id_ = 1;
	int backoff_ms_ = 0;
	Clock::time_point next_try_;
	std::string last_error_;
};

}  // namespace vesk_panel

#endif
