/*
 * How console commands hold what they steer: a channel found by section
 * name keeps a reference for the length of the command, and its trunk is
 * read and used under svx_trunks_lock and the trunk's nodes_lock, the
 * order every other user of both takes them in.
 */
#ifndef VESK_CLI_HELD_H
#define VESK_CLI_HELD_H

#include "host_api.h"

#include "channel/pvt.h"
#include "trunk/trunk.h"

/*! The first channel of a section (ignoring case), referenced until the
 * holder goes out of scope. */
class svx_held_channel {
public:
	explicit svx_held_channel(const char *section) : p_(svx_find(section)) {}
	explicit svx_held_channel(svx_pvt *referenced) : p_(referenced) {}
	~svx_held_channel() { svx_pvt_free(p_); }
	svx_held_channel(const svx_held_channel &) = delete;
	svx_held_channel &operator=(const svx_held_channel &) = delete;

	svx_pvt *get() const { return p_; }
	explicit operator bool() const { return p_ != nullptr; }

private:
	svx_pvt *p_;
};

/*! Holds svx_trunks_lock and, when p is attached, its trunk's nodes_lock:
 * p->trunk cannot change and the trunk cannot be freed meanwhile.  With
 * p NULL only svx_trunks_lock is held (to look a standing trunk up). */
class svx_trunk_hold {
public:
	explicit svx_trunk_hold(svx_pvt *p);
	~svx_trunk_hold();
	svx_trunk_hold(const svx_trunk_hold &) = delete;
	svx_trunk_hold &operator=(const svx_trunk_hold &) = delete;

	/*! The channel's trunk, or NULL. */
	svx_trunk *trunk() const { return t_; }
	/*! Switches to the standing trunk of section (ignoring case) when the
	 * hold has no trunk yet; returns it, or NULL. */
	svx_trunk *standing(const char *section);

private:
	svx_trunk *t_ = nullptr;
};

/*! References every listed channel, in slot order, into out; returns how
 * many.  Each must be dropped with svx_pvt_free. */
int svx_cli_channels_ref(svx_pvt *out[SVX_MAX_CHANNELS]);

#endif
