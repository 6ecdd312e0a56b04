/* Channels and channel technologies. */
#ifndef _ASTERISK_CHANNEL_H
#define _ASTERISK_CHANNEL_H

#ifndef _ASTERISK_H
#error "include asterisk.h before any asterisk/ header"
#endif

#include <stddef.h>

#include "asterisk/astobj2.h"
#include "asterisk/compat.h"
#include "asterisk/format.h"
#include "asterisk/format_cap.h"
#include "asterisk/frame.h"

AST_STANDIN_BEGIN_C

struct ast_channel;
struct ast_endpoint;
struct ast_module;
struct ast_stream_topology;
struct ast_cc_agent;
struct ast_datastore;
struct ast_msg_data;
struct ast_bridge;

#define AST_MAX_EXTENSION 80
#define AST_MAX_CONTEXT 80
#define AST_CHANNEL_NAME 80
/*! Descriptors a channel can have the host watch for it. */
#define AST_MAX_FDS 11

enum ast_channel_state {
	AST_STATE_DOWN,
	AST_STATE_RESERVED,
	AST_STATE_OFFHOOK,
	AST_STATE_DIALING,
	AST_STATE_RING,
	AST_STATE_RINGING,
	AST_STATE_UP,
	AST_STATE_BUSY,
	AST_STATE_DIALING_OFFHOOK,
	AST_STATE_PRERING,
	AST_STATE_MUTE = (1 << 16),
};

enum ama_flags {
	AST_AMA_NONE = 0,
	AST_AMA_OMIT,
	AST_AMA_BILLING,
	AST_AMA_DOCUMENTATION,
};

/*! Unique ids a caller may ask a new channel to carry. */
struct ast_assigned_ids {
	const char *uniqueid;
	const char *uniqueid2;
};

struct ast_party_name {
	char *str;
	int char_set;
	int presentation;
	unsigned char valid;
};

struct ast_party_number {
	char *str;
	int plan;
	int presentation;
	unsigned char valid;
};

struct ast_party_subaddress {
	char *str;
	int type;
	unsigned char odd_even_indicator;
	unsigned char valid;
};

struct ast_party_id {
	struct ast_party_name name;
	struct ast_party_number number;
	struct ast_party_subaddress subaddress;
	char *tag;
};

struct ast_party_caller {
	struct ast_party_id id;
	struct ast_party_id ani;
	struct ast_party_id priv;
	int ani2;
};

enum ast_bridge_result {
	AST_BRIDGE_COMPLETE = 0,
	AST_BRIDGE_FAILED = -1,
	AST_BRIDGE_FAILED_NOWARN = -2,
	AST_BRIDGE_RETRY = -3,
};

/*! The technology record a channel driver registers.  Slots a driver leaves
 * empty are never called. */
struct ast_channel_tech {
	const char * const type;
	const char * const description;
	struct ast_format_cap *capabilities;
	int properties;
	struct ast_channel *(* const requester)(const char *type, struct ast_format_cap *cap,
		const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor,
		const char *addr, int *cause);
	struct ast_channel *(* const requester_with_stream_topology)(const char *type,
		struct ast_stream_topology *topology, const struct ast_assigned_ids *assignedids,
		const struct ast_channel *requestor, const char *addr, int *cause);
	int (* const devicestate)(const char *device_number);
	int (* const presencestate)(const char *presence_provider, char **subtype, char **message);
	int (* const send_digit_begin)(struct ast_channel *chan, char digit);
	int (* const send_digit_end)(struct ast_channel *chan, char digit, unsigned int duration);
	int (* const call)(struct ast_channel *chan, const char *addr, int timeout);
	int (* const hangup)(struct ast_channel *chan);
	int (* const answer)(struct ast_channel *chan);
	int (* const answer_with_stream_topology)(struct ast_channel *chan, struct ast_stream_topology *topology);
	struct ast_frame *(* const read)(struct ast_channel *chan);
	struct ast_frame *(* const read_stream)(struct ast_channel *chan);
	int (* const write)(struct ast_channel *chan, struct ast_frame *frame);
	int (* const write_stream)(struct ast_channel *chan, int stream_num, struct ast_frame *frame);
	int (* const send_text)(struct ast_channel *chan, const char *text);
	int (* const send_image)(struct ast_channel *chan, struct ast_frame *frame);
	int (* const send_html)(struct ast_channel *chan, int subclass, const char *data, int len);
	struct ast_frame *(* const exception)(struct ast_channel *chan);
	enum ast_bridge_result (* const early_bridge)(struct ast_channel *c0, struct ast_channel *c1);
	int (* const indicate)(struct ast_channel *c, int condition, const void *data, size_t datalen);
	int (* const fixup)(struct ast_channel *oldchan, struct ast_channel *newchan);
	int (* const setoption)(struct ast_channel *chan, int option, void *data, int datalen);
	int (* const queryoption)(struct ast_channel *chan, int option, void *data, int *datalen);
	int (* const transfer)(struct ast_channel *chan, const char *newdest);
	int (* const write_video)(struct ast_channel *chan, struct ast_frame *frame);
	int (* const write_text)(struct ast_channel *chan, struct ast_frame *frame);
	int (* const func_channel_read)(struct ast_channel *chan, const char *function, char *data, char *buf, size_t len);
	int (* const func_channel_write)(struct ast_channel *chan, const char *function, char *data, const char *value);
	struct ast_channel *(* const get_base_channel)(struct ast_channel *chan);
	int (* const set_base_channel)(struct ast_channel *chan, struct ast_channel *base);
	const char *(* const get_pvt_uniqueid)(struct ast_channel *chan);
	int (* const cc_callback)(struct ast_channel *inbound, const char *dest, void *callback);
	int (* const pre_call)(struct ast_channel *chan, const char *sub_args);
	int (* const send_text_data)(struct ast_channel *chan, struct ast_msg_data *data);
};

/*! Registers a technology; a second one of the same type is refused (-1). */
int ast_channel_register(const struct ast_channel_tech *tech);
void ast_channel_unregister(const struct ast_channel_tech *tech);
const struct ast_channel_tech *ast_get_channel_tech(const char *name);

/*! Allocates a channel and hands it over locked; NULL on failure. */
struct ast_channel *__ast_channel_alloc(int needqueue, int state, const char *cid_num,
	const char *cid_name, const char *acctcode, const char *exten, const char *context,
	const struct ast_assigned_ids *assignedids, const struct ast_channel *requestor,
	enum ama_flags amaflag, struct ast_endpoint *endpoint, const char *file, int line,
	const char *function, const char *name_fmt, ...) __attribute__((format(printf, 15, 16)));

#define ast_channel_alloc(needqueue, state, cid_num, cid_name, acctcode, exten, context, assignedids, requestor, amaflag, ...) \
	__ast_channel_alloc(needqueue, state, cid_num, cid_name, acctcode, exten, context, assignedids, requestor, amaflag, NULL, \
		__FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)

#define ast_channel_lock(chan) ao2_lock(chan)
#define ast_channel_unlock(chan) ao2_unlock(chan)
#define ast_channel_trylock(chan) ao2_trylock(chan)
/*! Drops a reference to a channel; gives NULL. */
#define ast_channel_unref(c) ({ ao2_ref(c, -1); (struct ast_channel *) (NULL); })

/*! The bridge the channel is in, referenced; NULL when none.  The channel
 * is locked by the caller. */
struct ast_bridge *ast_channel_get_bridge(const struct ast_channel *chan);

const struct ast_channel_tech *ast_channel_tech(const struct ast_channel *chan);
void ast_channel_tech_set(struct ast_channel *chan, const struct ast_channel_tech *value);
void *ast_channel_tech_pvt(const struct ast_channel *chan);
void ast_channel_tech_pvt_set(struct ast_channel *chan, void *value);
void ast_channel_internal_fd_set(struct ast_channel *chan, int which, int value);
int ast_channel_fd(const struct ast_channel *chan, int which);
/*! The descriptor slot whose readiness made the host call read(), or -1. */
int ast_channel_fdno(const struct ast_channel *chan);
void ast_channel_fdno_set(struct ast_channel *chan, int value);

struct ast_format_cap *ast_channel_nativeformats(const struct ast_channel *chan);
void ast_channel_nativeformats_set(struct ast_channel *chan, struct ast_format_cap *value);
struct ast_format *ast_channel_readformat(struct ast_channel *chan);
struct ast_format *ast_channel_writeformat(struct ast_channel *chan);
void ast_channel_set_readformat(struct ast_channel *chan, struct ast_format *format);
void ast_channel_set_writeformat(struct ast_channel *chan, struct ast_format *format);
void ast_channel_set_rawreadformat(struct ast_channel *chan, struct ast_format *format);
void ast_channel_set_rawwriteformat(struct ast_channel *chan, struct ast_format *format);

const char *ast_channel_name(const struct ast_channel *chan);
const char *ast_channel_context(const struct ast_channel *chan);
const char *ast_channel_exten(const struct ast_channel *chan);
const char *ast_channel_language(const struct ast_channel *chan);
void ast_channel_context_set(struct ast_channel *chan, const char *value);
void ast_channel_exten_set(struct ast_channel *chan, const char *value);
void ast_channel_language_set(struct ast_channel *chan, const char *value);
struct ast_party_caller *ast_channel_caller(struct ast_channel *chan);
enum ast_channel_state ast_channel_state(const struct ast_channel *chan);
int ast_setstate(struct ast_channel *chan, enum ast_channel_state state);
int ast_channel_hangupcause(const struct ast_channel *chan);
void ast_channel_hangupcause_set(struct ast_channel *chan, int value);

/*! Appends a copy of f to the channel's frame queue. */
int ast_queue_frame(struct ast_channel *chan, struct ast_frame *f);
/*! Queues a control frame of the given kind. */
int ast_queue_control(struct ast_channel *chan, enum ast_control_frame_type control);
int ast_queue_hangup(struct ast_channel *chan);

/* Reasons for asking a channel's owner to hang it up. */
enum {
	AST_SOFTHANGUP_DEV = (1 << 0),
	AST_SOFTHANGUP_ASYNCGOTO = (1 << 1),
	AST_SOFTHANGUP_SHUTDOWN = (1 << 2),
	AST_SOFTHANGUP_TIMEOUT = (1 << 3),
	AST_SOFTHANGUP_APPUNLOAD = (1 << 4),
	AST_SOFTHANGUP_EXPLICIT = (1 << 5),
	AST_SOFTHANGUP_HANGUP_EXEC = (1 << 7),
	AST_SOFTHANGUP_ALL = (0xFFFFFFFF)
};

/*! Asks whoever owns the channel to hang it up (cause: AST_SOFTHANGUP_*);
 * the _nolock form expects the channel lock held.  Always 0. */
int ast_softhangup(struct ast_channel *chan, int cause);
int ast_softhangup_nolock(struct ast_channel *chan, int cause);
/*! Non-zero once a soft hang-up was asked for. */
int ast_check_hangup(struct ast_channel *chan);

/*! The live channel of that name (or unique id), with a reference the
 * caller drops; NULL when there is none.  A channel is found from the
 * moment it is allocated. */
struct ast_channel *ast_channel_get_by_name(const char *search);

/* Channel options a driver may be asked to set. */
#define AST_OPTION_TONE_VERIFY 1
#define AST_OPTION_TDD 2
#define AST_OPTION_RELAXDTMF 3
#define AST_OPTION_AUDIO_MODE 4
#define AST_OPTION_DIGIT_DETECT 14

AST_STANDIN_END_C

#endif
