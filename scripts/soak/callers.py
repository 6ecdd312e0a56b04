#!/usr/bin/env python3
"""The soak's callers' mouths and ears: the RTP end of every SIPp call.

SIPp places the calls and, once one is answered, logs a line
"answered call=I tg=T local=P remote=R" (its SDP offered local port P;
Asterisk answered with R).  This program owns every local port, sends each
answered call a 20 ms PCMU frame per tick (silence, or a talk), keys the
keyed calls up and down with RFC 4733 digits, and listens to what comes back.

Keyed calls (the even call numbers) talk in turns: every PERIOD seconds
(later while the other side is still heard) "*99", the talk file, "#99";
the other side answers in the pauses.  The
talk file is headerless mu-law: silence, a loud marker, speech.

One line per event on stdout, times on CLOCK_MONOTONIC in microseconds:
  up call=I tg=T
  tx-onset call=I tg=T at_us=N     the first loud frame of a talk was sent
  rx-onset call=I tg=T at_us=N     a loud frame arrived after >= 1 s quiet
  totals call=I sent=N received=N loud=N   (every 10 s and at the end)
"""
import argparse
import os
import re
import select
import socket
import struct
import sys
import time

FRAME = 160  # samples (and mu-law bytes) per 20 ms
TICK_NS = 20_000_000
LOUD_PEAK = 6000  # as the satellite's: -15 dBFS
QUIET_BEFORE_ONSET_NS = 1_000_000_000
# A keyed call's turn waits this long after the last loud frame it heard:
# the module refuses a key-up within 1.5 s of received audio (anti-echo),
# and a loaded machine can stretch the other side's answer into the turn.
QUIET_BEFORE_TURN_NS = 2_500_000_000
DIGIT_EVENTS = {"*": 10, "#": 11, **{str(d): d for d in range(10)}}
PT_PCMU, PT_EVENT = 0, 101


def ulaw_to_linear(b):
    b = ~b & 0xFF
    t = ((b & 0x0F) << 3) + 0x84
    t <<= (b & 0x70) >> 4
    return (0x84 - t) if (b & 0x80) else (t - 0x84)


# Bytes whose sample reaches LOUD_PEAK map to 1, the rest to 0: a frame is
# loud when max(frame.translate(LOUD)) is 1, at C speed.
LOUD = bytes(1 if abs(ulaw_to_linear(b)) >= LOUD_PEAK else 0 for b in range(256))
SILENCE = b"\xff" * FRAME


def now_us():
    return time.monotonic_ns() // 1000


class Call:
    def __init__(self, index, tg, sock):
        self.index, self.tg, self.sock = index, tg, sock
        self.remote = None
        self.keyed = index % 2 == 0
        self.seq, self.ts, self.ssrc = 0, 0, 0x50000 + index
        self.plan = []  # frames still to send: (kind, payload, onset)
        self.next_turn_ns = 0
        self.sent = self.received = self.loud = 0
        self.last_loud_ns = 0

    def rtp(self, pt, payload, marker=False, ts=None):
        self.seq = (self.seq + 1) & 0xFFFF
        head = struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | pt, self.seq,
                           (self.ts if ts is None else ts) & 0xFFFFFFFF, self.ssrc)
        self.sock.sendto(head + payload, self.remote)

    def digits(self, text):
        """RFC 4733 events, one tick each: four updates, three ends, gaps."""
        for ch in text:
            ev = DIGIT_EVENTS[ch]
            for n in range(1, 8):
                end = n >= 5
                dur = min(n, 5) * FRAME
                self.plan.append(("event", (ev, end, dur, n == 1), False))
            self.plan.extend([("voice", SILENCE, False)] * 3)

    def talk(self, frames, onset):
        self.digits("*99")
        for i, f in enumerate(frames):
            self.plan.append(("voice", f, i == onset))
        self.digits("#99")

    def tick(self, now_ns, talk_frames, onset, period_ns):
        if (self.keyed and now_ns >= self.next_turn_ns and not self.plan and
                now_ns - self.last_loud_ns >= QUIET_BEFORE_TURN_NS):
            self.next_turn_ns = now_ns + period_ns
            self.talk(talk_frames, onset)
        kind, payload, is_onset = self.plan.pop(0) if self.plan else ("voice", SILENCE, False)
        if kind == "event":
            ev, end, dur, first = payload
            if first:
                self.event_ts = self.ts
            body = struct.pack("!BBH", ev, (0x80 if end else 0) | 10, dur)
            self.rtp(PT_EVENT, body, marker=first, ts=self.event_ts)
        else:
            if is_onset:
                print(f"tx-onset call={self.index} tg={self.tg} at_us={now_us()}", flush=True)
            self.rtp(PT_PCMU, payload)
        self.ts += FRAME
        self.sent += 1

    def hear(self, data, now_ns):
        if len(data) < 12 or (data[1] & 0x7F) != PT_PCMU:
            return
        self.received += 1
        if max(data[12:].translate(LOUD), default=0):
            self.loud += 1
            if now_ns - self.last_loud_ns >= QUIET_BEFORE_ONSET_NS:
                print(f"rx-onset call={self.index} tg={self.tg} at_us={now_ns // 1000}", flush=True)
            self.last_loud_ns = now_ns


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--calls", required=True, help="file of lines INDEX;TG;LOCAL_PORT (SIPp's)")
    ap.add_argument("--sipp-log", required=True, help="SIPp's -log_file, read as it grows")
    ap.add_argument("--talk", required=True, help="headerless mu-law talk: silence, marker, speech")
    ap.add_argument("--period", type=float, default=14.0, help="seconds between a keyed call's turns")
    ap.add_argument("--seconds", type=float, required=True, help="how long to run")
    a = ap.parse_args()

    raw = open(a.talk, "rb").read()
    talk_frames = [raw[i:i + FRAME] for i in range(0, len(raw) - FRAME + 1, FRAME)]
    onset = next(i for i, f in enumerate(talk_frames) if max(f.translate(LOUD)))

    calls, by_fd = {}, {}
    for line in open(a.calls):
        index, tg, port = (int(x) for x in line.strip().split(";")[:3])
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", port))
        s.setblocking(False)
        calls[index] = Call(index, tg, s)
        by_fd[s.fileno()] = calls[index]
    keyed = [c for c in calls.values() if c.keyed]
    period_ns = int(a.period * 1e9)

    answered = re.compile(r"answered call=(\d+) tg=(\d+) local=(\d+) remote=(\d+)")
    log, log_pos = None, 0
    start = time.monotonic_ns()
    end = start + int(a.seconds * 1e9)
    next_tick = start
    next_totals = start + 10_000_000_000
    poller = select.poll()
    for fd in by_fd:
        poller.register(fd, select.POLLIN)

    def totals():
        for c in calls.values():
            print(f"totals call={c.index} sent={c.sent} received={c.received} loud={c.loud}", flush=True)

    while True:
        now = time.monotonic_ns()
        if now >= end:
            break
        if now >= next_tick:
            if log is None and os.path.exists(a.sipp_log):
                log = open(a.sipp_log, "r", errors="replace")
            if log is not None:
                for line in log.readlines():
                    m = answered.search(line)
                    if m and int(m.group(1)) in calls:
                        c = calls[int(m.group(1))]
                        c.remote = ("127.0.0.1", int(m.group(4)))
                        # Keyed calls' turns are spread over the period.
                        k = keyed.index(c) if c.keyed else 0
                        c.next_turn_ns = now + 2_000_000_000 + period_ns * k // max(1, len(keyed))
                        print(f"up call={c.index} tg={c.tg}", flush=True)
            for c in calls.values():
                if c.remote:
                    try:
                        c.tick(now, talk_frames, onset, period_ns)
                    except OSError:
                        pass
            next_tick += TICK_NS
            if next_tick < now:  # late by more than a tick: do not burst
                next_tick = now + TICK_NS
        if now >= next_totals:
            totals()
            next_totals += 10_000_000_000
        wait_ms = max(0, (next_tick - time.monotonic_ns()) // 1_000_000)
        for fd, _ in poller.poll(wait_ms):
            c = by_fd[fd]
            while True:
                try:
                    data = c.sock.recv(2048)
                except BlockingIOError:
                    break
                c.hear(data, time.monotonic_ns())
    totals()


if __name__ == "__main__":
    main()
