/* One line per event.  Any thread posts; the console thread prints, so
 * event lines never tear the prompt or a command's output. */
#ifndef VESK_NODE_EVENTS_H
#define VESK_NODE_EVENTS_H

#include <string>
#include <vector>

namespace vesk_node {

/* Queues a line (without its newline) and wakes the console. */
void post(const std::string &line);
/* printf-style post. */
void postf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Takes every queued line, oldest first. */
std::vector<std::string> take_posted();
/* Readable while lines wait; the console polls it. */
int posted_fd();

/* Pumps the host log and prints every queued line through the printer
 * (plain stdout until one is set); the console thread's job. */
void drain();
void set_printer(void (*print)(const std::string &line));

/* Ctrl-C or a stop signal: long commands (sleep, wait) end early. */
void request_stop();
bool stop_requested();

/* Copies new host log lines into the queue until stop_log_pump(). */
void start_log_pump();
void stop_log_pump();
/* Posts the host's log lines that arrived since the last call. */
void pump_log_once();

}  // namespace vesk_node

#endif
