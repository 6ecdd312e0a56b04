/*
 * Keeps, per client address, a count of wrong passwords and the earliest time it may try again,
 * with every method under one mutex. failed() lengthens the wait, wait() reports what is left of
 * it, and succeeded() drops the client's record. begin_check() and end_check() separately count
 * the password checks running, refusing past kChecksAtOnce.
 */
#include "vesk-panel/login_throttle.h"

#include <algorithm>

namespace vesk_panel {

LoginThrottle::Clock::duration LoginThrottle::wait(const std::string &client, Clock::time_point now)
{
	std::lock_guard<std::mutex> g(lock_);
	auto it = clients_.find(client);
	if (it == clients_.end() || it->second.next_try <= now) {
		return Clock::duration::zero();
	}
	return it->second.next_try - now;
}

void LoginThrottle::failed(const std::string &client, Clock::time_point now)
{
	std::lock_guard<std::mutex> g(lock_);
	auto it = clients_.find(client);
	// A record quiet for longer than kForget is dropped, so this failure counts as the first
	// again.
	if (it != clients_.end() && now - it->second.last_failure > kForget) {
		clients_.erase(it);
		it = clients_.end();
	}
	if (it == clients_.end()) {
		// With the table full, the client whose last failure is oldest is forgotten to make room.
		if (clients_.size() >= kClients) {
			auto quietest = std::min_element(clients_.begin(), clients_.end(),
				[](const auto &a, const auto &b) { return a.second.last_failure < b.second.last_failure; });
			clients_.erase(quietest);
		}
		it = clients_.emplace(client, Record{}).first;
	}
	Record &r = it->second;
	r.failures++;
	r.last_failure = now;
	Clock::duration pause = Clock::duration::zero();
	if (r.failures > kFreeTries) {
		// The 3rd failure gives doublings 0, a 1 s pause; the 4th 2 s; the 11th 256 s; the 12th
		// 512 s, cut to 300 s. The cap of 20 keeps the shift small.
		const int doublings = std::min(r.failures - kFreeTries - 1, 20);
		pause = std::min<Clock::duration>(std::chrono::seconds(1) * (1L << doublings), kLongestWait);
	}
	r.next_try = now + pause;
}

void LoginThrottle::succeeded(const std::string &client)
{
	std::lock_guard<std::mutex> g(lock_);
	clients_.erase(client);
}

bool LoginThrottle::begin_check()
{
	std::lock_guard<std::mutex> g(lock_);
	if (checking_ >= kChecksAtOnce) {
		return false;
	}
	checking_++;
	return true;
}

void LoginThrottle::end_check()
{
	std::lock_guard<std::mutex> g(lock_);
	checking_--;
}

}  // namespace vesk_panel
