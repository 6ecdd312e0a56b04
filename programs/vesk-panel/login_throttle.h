/* How the panel slows password guessing without holding a worker: each
 * client address that gives wrong passwords must wait longer and longer
 * before its next try, and is told so at once (429 with Retry-After); only
 * its own right password ends its wait.  Few passwords are checked at once,
 * as each check costs a deliberate amount of CPU. */
#ifndef VESK_PANEL_LOGIN_THROTTLE_H
#define VESK_PANEL_LOGIN_THROTTLE_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace vesk_panel {

class LoginThrottle {
public:
	using Clock = std::chrono::steady_clock;

	/* How long client must still wait before it may try a password; zero
	 * when it may try now. */
	Clock::duration wait(const std::string &client, Clock::time_point now = Clock::now());
	/* A wrong password from client. */
	void failed(const std::string &client, Clock::time_point now = Clock::now());
	/* A right password from client: its wrong ones are forgotten (and no
	 * other client's). */
	void succeeded(const std::string &client);

	/* A password check may start (false: too many run already); each true
	 * is followed by one end_check(). */
	bool begin_check();
	void end_check();

	/* Tries that are free after a right password or a long quiet time, and
	 * the wait from then on: 1 s, doubling with every wrong password, at most
	 * kLongestWait.  A client's wrong passwords are forgotten kForget after
	 * its last one. */
	static constexpr int kFreeTries = 2;
	static constexpr std::chrono::seconds kLongestWait{300};
	static constexpr std::chrono::hours kForget{1};
	/* Clients remembered; past this the one quiet longest is forgotten. */
	static constexpr size_t kClients = 4096;
	static constexpr int kChecksAtOnce = 2;

private:
	struct Record {
		int failures = 0;
		Clock::time_point last_failure;
		Clock::time_point next_try;
	};
	std::mutex lock_;
	std::map<std::string, Record> clients_;
	int checking_ = 0;
};

}  // namespace vesk_panel

#endif
