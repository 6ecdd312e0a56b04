/* Every message of both protocol families, declared once by its fields. */
#ifndef VESK_PROTO_MESSAGES_H
#define VESK_PROTO_MESSAGES_H

#include "proto/client.h"
#include "proto/satellite.h"
#include "proto/wire.h"

/* Satellite peer protocol. */
constexpr wire_msg SS_HELLO = {SS_MSG_HELLO, 6, {W_STR, W_STR, W_U32, W_BYTES, W_BYTES, W_U8}};
constexpr wire_msg SS_TALKER_START = {SS_MSG_TALKER_START, 2, {W_U32, W_STR}};
constexpr wire_msg SS_TALKER_STOP = {SS_MSG_TALKER_STOP, 1, {W_U32}};
constexpr wire_msg SS_AUDIO = {SS_MSG_AUDIO, 2, {W_U32, W_BYTES}};
constexpr wire_msg SS_FLUSH = {SS_MSG_FLUSH, 1, {W_U32}};
constexpr wire_msg SS_HEARTBEAT = {SS_MSG_HEARTBEAT, 0, {}};
constexpr wire_msg SS_FILTER = {SS_MSG_FILTER, 1, {W_STR}};
constexpr wire_msg SS_CLIENT_STATUS = {SS_MSG_CLIENT_STATUS, 2, {W_STR, W_STR}};
/* (NodeList's seven parallel arrays are written and read in node_list.cpp.) */

/* Reflector client protocol, TCP. */
constexpr wire_msg SVX_PROTO_VER = {SVX_MSG_PROTO_VER, 2, {W_U16, W_U16}};
constexpr wire_msg SVX_AUTH_CHALLENGE = {SVX_MSG_AUTH_CHALLENGE, 1, {W_BYTES}};
constexpr wire_msg SVX_AUTH_RESPONSE = {SVX_MSG_AUTH_RESPONSE, 2, {W_STR, W_BYTES}};
constexpr wire_msg SVX_SERVER_INFO = {SVX_MSG_SERVER_INFO, 2, {W_U16, W_U16}};
constexpr wire_msg SVX_NODE_INFO = {SVX_MSG_NODE_INFO, 1, {W_STR}};
constexpr wire_msg SVX_SELECT_TG = {SVX_MSG_SELECT_TG, 1, {W_U32}};
constexpr wire_msg SVX_TALKER_START = {SVX_MSG_TALKER_START, 2, {W_U32, W_STR}};
constexpr wire_msg SVX_TALKER_STOP = {SVX_MSG_TALKER_STOP, 2, {W_U32, W_STR}};

/* Reflector client protocol, UDP: the type is the datagram's first field. */
constexpr wire_msg SVX_UDP_HEARTBEAT = {SVX_UDP_MSG_HEARTBEAT, 3, {W_U16, W_U16, W_U16}};
constexpr wire_msg SVX_UDP_AUDIO = {SVX_UDP_MSG_AUDIO, 4, {W_U16, W_U16, W_U16, W_BYTES}};
constexpr wire_msg SVX_UDP_FLUSH = {SVX_UDP_MSG_FLUSH, 3, {W_U16, W_U16, W_U16}};

#endif
