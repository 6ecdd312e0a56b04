/* The link worker: one thread per trunk, the only reader of its socket. */
#ifndef VESK_TRUNK_WORKER_H
#define VESK_TRUNK_WORKER_H

/* C linkage: the host's thread creation calls it. */
extern "C" {

/*! Thread entry; arg is the svx_trunk.  Returns once running is cleared. */
void *svx_worker(void *arg);

}

#endif
