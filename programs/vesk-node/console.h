/* The console node's command line: host commands and the module's own. */
#ifndef VESK_NODE_CONSOLE_H
#define VESK_NODE_CONSOLE_H

#include <string>
#include <vector>

namespace vesk_node {

enum class Outcome { Ok, Failed, Quit };

/* Runs one command line; prints its output and any error. */
Outcome run_command(const std::string &line);
/* The words a line may start with, for completion. */
std::vector<std::string> command_words();
/* Sets the directory relative file names are taken from. */
void set_work_dir(const std::string &dir);

}  // namespace vesk_node

#endif
