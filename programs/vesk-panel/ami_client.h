/* The panel's link to the PBX manager (AMI): one connection, logged in
 * with the panel's own credentials, made again on demand after a loss with
 * a growing pause between attempts. */
#ifndef VESK_PANEL_AMI_CLIENT_H
#define VESK_PANEL_AMI_CLIENT_H

#include <chrono>
#include <mutex>
#include <string>

#include "vesk-panel/panel_config.h"
#include "common/socket_lines.h"

namespace vesk_panel {

struct AmiAnswer {
	bool link = false;     /* the manager answered */
	bool success = false;  /* ... with "Response: Success" */
	std::string output;    /* the console's lines, joined with "\n" */
	std::string error;     /* when !link: why */
};

class AmiClient {
public:
	explicit AmiClient(AmiTarget target);
	~AmiClient();
	AmiClient(const AmiClient &) = delete;
	AmiClient &operator=(const AmiClient &) = delete;

	/* Runs a console command line through Action: Command. */
	AmiAnswer command(const std::string &line);

private:
	bool connect_(std::string *err);
	void drop_(const std::string &why);
	bool send_(const std::string &text);
	bool read_message_(std::string *raw, std::string *response, std::string *action_id, std::string *output);

	AmiTarget target_;
	std::mutex lock_;
	int fd_ = -1;
	/* A console answer longer than this is taken for a broken link. */
	static constexpr size_t kMaxAnswer = 4 << 20;
	SocketLines lines_{-1, kMaxAnswer};
	unsigned long next_id_ = 1;
	int backoff_ms_ = 0;
	std::chrono::steady_clock::time_point next_try_;
	std::string last_error_;
};

}  // namespace vesk_panel

#endif
