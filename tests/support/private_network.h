/* Real servers started by tests must be reachable from this machine only.
 * Neither reflector can be told which address to bind (both listen on every
 * interface), so the test process moves into a network namespace of its own
 * whose only interface is loopback.  Servers it starts afterwards (children)
 * and threads it starts afterwards (a link worker, the host's threads)
 * inherit that namespace, so they reach the servers on 127.0.0.1 and nothing
 * outside the process tree can.
 *
 * This is done for the whole process rather than per socket (entering a
 * namespace with setns() around each connect) because module code makes its
 * own sockets on its own threads; one move at the start covers them all.
 * Call it before starting any thread that makes sockets. */
#ifndef VESK_TEST_PRIVATE_NETWORK_H
#define VESK_TEST_PRIVATE_NETWORK_H

#include <string>

/* Moves the calling thread (and so everything it starts from now on) into a
 * fresh network namespace with loopback up.  Needs root, or unprivileged
 * user namespaces while the process has one thread.  Done once per process;
 * later calls return the first result.  Returns "" on success, else why not. */
std::string vesk_enter_private_network();

#endif
