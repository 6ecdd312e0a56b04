/* A manager (AMI) that misbehaves on purpose, for the panel's tests: it
 * takes any log-in, then answers Command actions as it is told: properly
 * (with a given output), never, without end, or with a refusal that gives
 * only a Message. */
#ifndef VESK_TEST_PANEL_FAKE_MANAGER_H
#define VESK_TEST_PANEL_FAKE_MANAGER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class FakeManager {
public:
	enum class Mode {
		answer,  /* Response: Success with the output */
		silent,  /* no answer at all */
		endless, /* Output lines for ever */
		refuse,  /* Response: Error with a Message and no output */
	};

	FakeManager()
	{
		listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		struct sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(a);
		if (bind(listen_fd_, (struct sockaddr *) &a, sizeof(a)) != 0 || listen(listen_fd_, 8) != 0 ||
			getsockname(listen_fd_, (struct sockaddr *) &a, &len) != 0 || pipe(stop_) != 0) {
			return;
		}
		port_ = ntohs(a.sin_port);
		thread_ = std::thread([this] { serve(); });
	}
	~FakeManager()
	{
		if (thread_.joinable()) {
			if (write(stop_[1], "x", 1) < 0) {
			}
			thread_.join();
			close(stop_[0]);
			close(stop_[1]);
		}
		close(listen_fd_);
	}
	int port() const { return port_; }
	void set(Mode mode, const std::string &output = "")
	{
		std::lock_guard<std::mutex> g(lock_);
		mode_ = mode;
		output_ = output;
	}
	/* Command actions received so far. */
	int commands() const { return commands_; }

private:
	/* Waits for fd (or the stop pipe); false when stopping. */
	bool wait(int fd, short events)
	{
		struct pollfd p[2] = {{fd, events, 0}, {stop_[0], POLLIN, 0}};
		return poll(p, 2, -1) > 0 && !p[1].revents;
	}
	bool say(int fd, const std::string &text)
	{
		size_t at = 0;
		while (at < text.size()) {
			if (!wait(fd, POLLOUT)) {
				return false;
			}
			const ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
			if (n < 0 && errno == EAGAIN) {
				continue;
			}
			if (n <= 0) {
				return false;
			}
			at += size_t(n);
		}
		return true;
	}
	/* Answers one message; false when the session is over. */
	bool answer(int fd, const std::string &message)
	{
		auto header = [&](const std::string &key) {
			const size_t at = message.find(key + ": ");
			return at == std::string::npos ? std::string()
				: message.substr(at + key.size() + 2, message.find("\r\n", at) - at - key.size() - 2);
		};
		const std::string id = "ActionID: " + header("ActionID") + "\r\n";
		if (header("Action") == "Login") {
			return say(fd, "Response: Success\r\n" + id + "Message: Authentication accepted\r\n\r\n");
		}
		commands_++;
		Mode mode;
		std::string output;
		{
			std::lock_guard<std::mutex> g(lock_);
			mode = mode_;
			output = output_;
		}
		switch (mode) {
		case Mode::answer:
			return say(fd, "Response: Success\r\n" + id + "Message: Command output follows\r\nOutput: " + output +
				"\r\n\r\n");
		case Mode::silent:
			return true;
		case Mode::refuse:
			return say(fd, "Response: Error\r\n" + id + "Message: Failed to parse message: line too long\r\n\r\n");
		case Mode::endless:
			if (!say(fd, "Response: Success\r\n" + id + "Message: Command output follows\r\n")) {
				return false;
			}
			while (say(fd, "Output: " + std::string(1000, 'x') + "\r\n")) {
			}
			return false;
		}
		return false;
	}
	void serve()
	{
		while (wait(listen_fd_, POLLIN)) {
			const int fd = accept(listen_fd_, nullptr, nullptr);
			if (fd < 0) {
				continue;
			}
			std::string in;
			bool open = say(fd, "Asterisk Call Manager/11.0.0\r\n");
			while (open && wait(fd, POLLIN)) {
				char buf[4096];
				const ssize_t n = recv(fd, buf, sizeof(buf), 0);
				if (n <= 0) {
					break;
				}
				in.append(buf, size_t(n));
				for (size_t end; open && (end = in.find("\r\n\r\n")) != std::string::npos;) {
					open = answer(fd, in.substr(0, end + 2));
					in.erase(0, end + 4);
				}
			}
			close(fd);
		}
	}

	int listen_fd_ = -1;
	int stop_[2] = {-1, -1};
	int port_ = -1;
	std::thread thread_;
	std::mutex lock_;
	Mode mode_ = Mode::answer;
	std::string output_;
	std::atomic<int> commands_{0};
};

#endif
