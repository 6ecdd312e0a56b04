/* The console node's dial plan: what each extension that a standing
 * section rings does with the call.  Read from a small file, one
 * extension a line:
 *
 *   ; extension@context  action  [file]  [seconds]
 *   100@from-internal    record  rung-100.wav 30   ; answer, keep what it hears
 *   101@from-internal    play    greeting.wav      ; answer, say the file
 *   102@from-internal    echo                      ; answer, say back what it hears
 *   103@from-internal    ring                      ; never answers
 *
 * Relative file names are taken from the configuration directory. */
#ifndef VESK_NODE_DIAL_PLAN_H
#define VESK_NODE_DIAL_PLAN_H

#include <string>
#include <vector>

namespace vesk_node {

/* Reads the file and installs its extensions in the host.  Lines it cannot
 * use are reported one by one in errors and skipped.  A missing file
 * installs an empty plan and is not an error. */
void dial_plan_load(const std::string &path, const std::string &base_dir, std::vector<std::string> *errors);
/* One line per extension, for 'help' and 'extensions'. */
std::vector<std::string> dial_plan_describe();
/* Ends every answered extension's call (recordings are written). */
void dial_plan_stop();

}  // namespace vesk_node

#endif
