/*
 * Passes event lines from any thread to the console thread. post appends the line to a locked
 * queue and writes a byte to a non-blocking self-pipe, whose read end the console polls, and
 * take_posted empties both. pump_log_once copies the host's log into the same queue, either every
 * 50 ms from the pump thread or when drain calls it; drain then prints the batch through the
 * printer.
 */
#include "vesk-node/events.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

extern "C" {
#include "asterisk.h"
#include "asterisk/logger.h"
}
#include "standin/host.h"

namespace vesk_node {

namespace {

std::mutex queue_lock;
std::vector<std::string> queued;
int wake[2] = {-1, -1};

std::mutex pump_lock; /* one reader of the host log at a time */
size_t log_seen = 0;
std::atomic<bool> pumping{false};
std::thread pump;

void open_wake()
{
	static std::once_flag once;
	std::call_once(once, [] {
		if (pipe(wake) == 0) {
			// Non-blocking ends mean post never blocks on a full pipe and take_posted can read
			// until the pipe is empty.
			fcntl(wake[0], F_SETFL, O_NONBLOCK);
			fcntl(wake[1], F_SETFL, O_NONBLOCK);
		}
	});
}

}  // namespace

void post(const std::string &line)
{
	open_wake();
	{
		std::lock_guard<std::mutex> g(queue_lock);
		queued.push_back(line);
	}
	char b = 1;
	if (write(wake[1], &b, 1) < 0) {
		/* The pipe is full: the console is already due to wake. */
	}
}

void postf(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	// Output longer than 1023 characters is cut short.
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	post(buf);
}

std::vector<std::string> take_posted()
{
	open_wake();
	char drain[64];
	// The pipe is emptied before the queue is swapped, so a line posted after this read leaves its
	// byte behind and wakes the next poll.
	while (read(wake[0], drain, sizeof(drain)) > 0) {
	}
	std::lock_guard<std::mutex> g(queue_lock);
	std::vector<std::string> out;
	out.swap(queued);
	return out;
}

namespace {
void (*printer)(const std::string &) = nullptr;
}

void set_printer(void (*print)(const std::string &line))
{
	printer = print;
}

void drain()
{
	pump_log_once();
	for (const std::string &l : take_posted()) {
		if (printer) {
			printer(l);
		} else {
			std::printf("%s\n", l.c_str());
		}
	}
	std::fflush(stdout);
}

namespace {
std::atomic<bool> stopping{false};
}

void request_stop()
{
	stopping = true;
}

bool stop_requested()
{
	return stopping;
}

int posted_fd()
{
	open_wake();
	return wake[0];
}

void pump_log_once()
{
	std::lock_guard<std::mutex> g(pump_lock);
	std::vector<standin::LogLine> lines = standin::log_lines();
	// log_seen is an index into the host log, and the pump lock keeps the thread and drain from
	// posting the same line twice.
	if (lines.size() < log_seen) {
		log_seen = 0; /* someone cleared the log */
	}
	for (size_t i = log_seen; i < lines.size(); i++) {
		std::string text = lines[i].text;
		while (!text.empty() && text.back() == '\n') {
			text.pop_back();
		}
		post(std::string("[") + standin::log_level_name(lines[i].level) + "] " + text);
	}
	log_seen = lines.size();
}

void start_log_pump()
{
	pumping = true;
	pump = std::thread([] {
		while (pumping) {
			pump_log_once();
			usleep(50 * 1000);
		}
	});
}

void stop_log_pump()
{
	pumping = false;
	if (pump.joinable()) {
		pump.join();
	}
	// A last pass after the join posts any lines logged since the thread's final poll.
	pump_log_once();
}

}  // namespace vesk_node
