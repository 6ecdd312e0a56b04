/* Driving channels from tests: the host's side of a call (request, call,
 * write, indications, digits, servicing descriptor 0, hang-up).  Like the
 * host, it runs each technology callback with the channel locked, so one
 * channel's callbacks never overlap. */
#include <poll.h>
#include <string.h>

extern "C" {
#include "asterisk.h"
#include "asterisk/astobj2.h"
#include "asterisk/channel.h"
#include "asterisk/format_cache.h"
}
#include "channel_object.h"
#include "host_log.h"
#include "standin/host.h"

using standin_impl::host_log;

namespace standin {

namespace {

using standin_impl::CallbackLock;

// Returns nullptr when the handle tests false, without logging. For a channel, live_tech compares
// its technology with the registered ones; if it was unregistered, live_tech logs `what` and
// clears the technology. Each driver call below therefore returns -1, or nothing, on a channel
// whose module is gone.
const struct ast_channel_tech *tech_of(Channel &chan, const char *what)
{
	return chan ? standin_impl::live_tech(chan.get(), what) : nullptr;
}

}  // namespace

// Reads the payload as 16-bit samples in host byte order; an odd trailing byte is ignored, so 321
// bytes give 160 samples.
std::vector<int16_t> Frame::pcm() const
{
	std::vector<int16_t> out(data.size() / 2);
	if (!out.empty()) {
		memcpy(out.data(), data.data(), out.size() * 2);
	}
	return out;
}

bool Frame::is_control(int control) const
{
	return frametype == AST_FRAME_CONTROL && subclass == control;
}

bool Frame::is_voice() const
{
	return frametype == AST_FRAME_VOICE;
}

bool Frame::is_dtmf_end(char digit) const
{
	return frametype == AST_FRAME_DTMF_END && subclass == digit;
}

// Copies the payload byte for byte, so the caller may free f once this returns. The format is read
// only for voice, video and image frames, the types whose subclass names a format; src falls back
// to an empty text when null.
Frame frame_copy(const struct ast_frame &f)
{
	Frame out;
	out.frametype = f.frametype;
	out.subclass = f.subclass.integer;
	if (f.frametype == AST_FRAME_VOICE || f.frametype == AST_FRAME_VIDEO || f.frametype == AST_FRAME_IMAGE) {
		out.format = f.subclass.format;
	}
	out.samples = f.samples;
	out.len = f.len;
	out.src = f.src ? f.src : "";
	if (f.datalen > 0 && f.data.ptr) {
		const auto *p = static_cast<const uint8_t *>(f.data.ptr);
		out.data.assign(p, p + f.datalen);
	}
	return out;
}

// A handle that still owns a channel hangs it up here: the technology's hangup() runs and the
// reference goes. Call release() first to keep the channel.
Channel::~Channel()
{
	if (chan_) {
		hangup(*this);
	}
}

// The channel this handle held is hung up before it takes over the other's. Self-move is skipped,
// so a channel is never hung up under its own handle.
Channel &Channel::operator=(Channel &&other) noexcept
{
	if (this != &other) {
		if (chan_) {
			hangup(*this);
		}
		chan_ = other.chan_;
		other.chan_ = nullptr;
	}
	return *this;
}

// Empties the handle without hanging up; the returned pointer carries the reference the handle
// held.
struct ast_channel *Channel::release()
{
	struct ast_channel *c = chan_;
	chan_ = nullptr;
	return c;
}

// Splits dial at the first slash, so "Foo/1234@ctx" gives type "Foo" and data "1234@ctx"; with no
// slash, all of dial is the type and data is empty. An unregistered type leaves tech null, and
// core_request refuses it with AST_CAUSE_NOSUCHDRIVER.
Channel request(const std::string &dial, const std::string &caller_number,
	const std::vector<struct ast_format *> &formats, int *cause)
{
	int local_cause = 0;
	// cause may be null, in which case results go to local_cause. It is zeroed first, so a failed
	// cap allocation returns an empty Channel with cause 0.
	int &why = cause ? *cause : local_cause;
	why = 0;
	size_t slash = dial.find('/');
	std::string type = dial.substr(0, slash);
	std::string data = slash == std::string::npos ? std::string() : dial.substr(slash + 1);
	const struct ast_channel_tech *tech = ast_get_channel_tech(type.c_str());
	struct ast_format_cap *cap = ast_format_cap_alloc(AST_FORMAT_CAP_FLAG_DEFAULT);
	if (!cap) {
		return Channel();
	}
	// With no formats given, the request asks for signed linear audio only.
	if (formats.empty()) {
		ast_format_cap_append(cap, ast_format_slin, 0);
	}
	for (struct ast_format *f : formats) {
		ast_format_cap_append(cap, f, 0);
	}
	/* The calling side: a bare channel carrying the caller's number. */
	struct ast_channel *requestor = nullptr;
	// An empty caller number sends no requestor at all. ast_channel_alloc returns its channel
	// locked, so it is unlocked at once, before the requester reads it.
	if (!caller_number.empty()) {
		requestor = ast_channel_alloc(0, AST_STATE_UP, caller_number.c_str(), "", "", "s", "default", NULL,
			NULL, AST_AMA_NONE, "Standin/caller");
		if (requestor) {
			ast_channel_unlock(requestor);
		}
	}
	struct ast_channel *chan =
		standin_impl::core_request(tech, type.c_str(), cap, NULL, requestor, data.c_str(), &why);
	// Only this function's references go here; ao2_cleanup accepts a null requestor.
	ao2_cleanup(requestor);
	ao2_cleanup(cap);
	return Channel(chan);
}

// Returns -1 without calling anything when the technology is gone or has no call(). Otherwise
// call() runs with the channel locked, as the host runs it, and CallbackLock reports a callback
// that changes the lock count.
int call(Channel &chan, const std::string &addr, int timeout_ms)
{
	const struct ast_channel_tech *tech = tech_of(chan, "call");
	if (!tech || !tech->call) {
		return -1;
	}
	CallbackLock lock(chan.get(), "call");
	return tech->call(chan.get(), addr.c_str(), timeout_ms);
}

int write(Channel &chan, const struct ast_frame &frame)
{
	const struct ast_channel_tech *tech = tech_of(chan, "write");
	if (!tech || !tech->write) {
		return -1;
	}
	// A shallow copy: the driver may change the frame's fields, but data.ptr still points into the
	// caller's buffer. write_if_unlocked returns 0 when the lock stays busy, so 0 does not prove
	// the driver saw the frame.
	struct ast_frame copy = frame;
	return standin_impl::write_if_unlocked(chan.get(), &copy);
}

// Builds a signed-linear frame with AST_FRIENDLY_OFFSET bytes of headroom before the samples. For
// example, 160 samples give datalen 320 and a buffer of AST_FRIENDLY_OFFSET + 320 bytes. The
// buffer is freed when this returns, so a driver that keeps the payload past write() must copy it.
int write_voice(Channel &chan, const std::vector<int16_t> &samples)
{
	std::vector<uint8_t> buf(AST_FRIENDLY_OFFSET + samples.size() * 2);
	if (!samples.empty()) {
		memcpy(buf.data() + AST_FRIENDLY_OFFSET, samples.data(), samples.size() * 2);
	}
	struct ast_frame f = {AST_FRAME_VOICE};
	f.subclass.format = ast_format_slin;
	f.datalen = static_cast<int>(samples.size() * 2);
	f.samples = static_cast<int>(samples.size());
	f.offset = AST_FRIENDLY_OFFSET;
	f.data.ptr = buf.data() + AST_FRIENDLY_OFFSET;
	f.src = "standin";
	return write(chan, f);
}

// Passes no data (NULL, 0), so only conditions that need no payload, such as the radio key and
// unkey below, can be driven this way.
int indicate(Channel &chan, int condition)
{
	const struct ast_channel_tech *tech = tech_of(chan, "indicate");
	if (!tech || !tech->indicate) {
		return -1;
	}
	CallbackLock lock(chan.get(), "indicate");
	return tech->indicate(chan.get(), condition, NULL, 0);
}

int radio_key(Channel &chan)
{
	return indicate(chan, AST_CONTROL_RADIO_KEY);
}

int radio_unkey(Channel &chan)
{
	return indicate(chan, AST_CONTROL_RADIO_UNKEY);
}

// Unlike the calls above, the digit callbacks run with no lock taken; check_returned_unlocked
// reports any callback that comes back holding the lock. send_digit_begin is optional and its
// result is ignored.
int send_digit(Channel &chan, char digit, unsigned duration_ms)
{
	const struct ast_channel_tech *tech = tech_of(chan, "send_digit");
	if (!tech) {
		return -1;
	}
	/* The host sends digits with the channel unlocked. */
	if (tech->send_digit_begin) {
		tech->send_digit_begin(chan.get(), digit);
		standin_impl::check_returned_unlocked(chan.get(), "send_digit_begin");
	}
	// Without send_digit_end the result is -1, even though send_digit_begin may already have run.
	if (!tech->send_digit_end) {
		return -1;
	}
	int res = tech->send_digit_end(chan.get(), digit, duration_ms);
	standin_impl::check_returned_unlocked(chan.get(), "send_digit_end");
	return res;
}

int setoption(Channel &chan, int option, void *data, int datalen)
{
	const struct ast_channel_tech *tech = tech_of(chan, "setoption");
	if (!tech || !tech->setoption) {
		return -1;
	}
	CallbackLock lock(chan.get(), "setoption");
	return tech->setoption(chan.get(), option, data, datalen);
}

// Reads the technology straight from its descriptors, passing over the queue (read_once uses it).
// Each round reads one descriptor, the first ready in slot order. The loop ends when no descriptor
// is set, nothing is ready, a ready descriptor reported hang-up or error, or 64 rounds are done.
// Null frames are counted in *reads but not returned.
std::vector<Frame> service(Channel &chan, int timeout_ms, int *reads)
{
	std::vector<Frame> out;
	if (reads) {
		*reads = 0;
	}
	const struct ast_channel_tech *tech = tech_of(chan, "read");
	if (!tech || !tech->read) {
		return out;
	}
	for (int round = 0; round < 64; ++round) {
		/* Every descriptor the driver set, as the host's channel thread
		 * watches them; read() learns which one woke it. */
		struct pollfd p[AST_MAX_FDS];
		int slot[AST_MAX_FDS];
		nfds_t n_fds = 0;
		for (int i = 0; i < AST_MAX_FDS; ++i) {
			int fd = ast_channel_fd(chan.get(), i);
			if (fd >= 0) {
				p[n_fds] = {fd, POLLIN, 0};
				slot[n_fds++] = i;
			}
		}
		if (!n_fds) {
			break;
		}
		// Only the first round waits timeout_ms; later rounds poll with 0, so service drains what
		// is ready and returns rather than waiting again.
		int n = poll(p, n_fds, round ? 0 : timeout_ms);
		if (n <= 0) {
			break;
		}
		bool hung = false;
		for (nfds_t k = 0; k < n_fds; ++k) {
			if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) {
				continue;
			}
			struct ast_frame *f;
			{
				CallbackLock lock(chan.get(), "read");
				// fdno names the slot that woke this read while read() runs, and is reset to -1
				// afterwards.
				chan.get()->fdno = slot[k];
				f = tech->read(chan.get());
				chan.get()->fdno = -1;
			}
			if (reads) {
				++*reads;
			}
			// ast_null_frame is static and is neither copied nor freed.
			if (f && f != &ast_null_frame) {
				if (f->frametype != AST_FRAME_NULL) {
					out.push_back(frame_copy(*f));
				}
				ast_frfree(f);
			}
			hung = hung || (p[k].revents & (POLLHUP | POLLERR));
			break; /* one descriptor per read, as the host does */
		}
		if (hung) {
			break;
		}
	}
	return out;
}

// Mirrors the host's channel thread. With frames queued, polling is skipped and core_read pops the
// oldest with fdno -1. Otherwise every set descriptor is polled for up to timeout_ms. A timeout
// and a queued hang-up both return false with *frame null; *hung tells them apart.
bool read_once(Channel &chan, int timeout_ms, struct ast_frame **frame, bool *hung)
{
	*frame = nullptr;
	*hung = false;
	struct ast_channel *c = chan.get();
	if (!c) {
		return false;
	}
	int fdno = -1;
	// Other threads queue frames under the object lock, so the queue is only looked at while
	// holding it.
	standin_impl::object_lock(c);
	bool queued = !c->queue.empty();
	standin_impl::object_unlock(c);
	if (!queued) {
		/* The host's channel thread waits on the descriptors (its alert
		 * pipe wakes it for queued frames). */
		struct pollfd p[AST_MAX_FDS];
		int slot[AST_MAX_FDS];
		nfds_t n = 0;
		for (int i = 0; i < AST_MAX_FDS; i++) {
			if (c->fds[i] >= 0) {
				p[n] = {c->fds[i], POLLIN, 0};
				slot[n++] = i;
			}
		}
		// On timeout, or with no descriptors, the queue is checked again, since a frame may have
		// been queued during the wait.
		if (!n || poll(p, n, timeout_ms) <= 0) {
			standin_impl::object_lock(c);
			queued = !c->queue.empty();
			standin_impl::object_unlock(c);
			if (!queued) {
				return false;
			}
		}
		// Skipped once a late frame was found queued: fdno stays -1 and core_read takes that frame
		// instead of calling read().
		for (nfds_t k = 0; k < n && !queued; k++) {
			if (p[k].revents & (POLLIN | POLLHUP | POLLERR)) {
				fdno = slot[k];
				break;
			}
		}
	}
	*frame = standin_impl::core_read(c, fdno, hung);
	return *frame != nullptr;
}

// The whole queue is swapped out under the lock, so frames queued while the copies are made wait
// for the next call. A queued hang-up comes back here as an ordinary control frame rather than
// setting a flag.
std::vector<Frame> take_queued(Channel &chan)
{
	std::vector<Frame> out;
	if (!chan) {
		return out;
	}
	std::deque<struct ast_frame *> queued;
	{
		standin_impl::object_lock(chan.get());
		queued.swap(chan.get()->queue);
		standin_impl::object_unlock(chan.get());
	}
	for (struct ast_frame *f : queued) {
		out.push_back(frame_copy(*f));
		ast_frfree(f);
	}
	return out;
}

// The handle is emptied first, so its destructor does not hang up a second time. Returns -1 for an
// empty handle, else hangup()'s result, which is 0 when the technology has no hangup() or is gone.
int hangup(Channel &chan)
{
	struct ast_channel *c = chan.release();
	if (!c) {
		return -1;
	}
	return standin_impl::hangup_channel(c);
}

}  // namespace standin
