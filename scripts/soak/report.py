#!/usr/bin/env python3
"""The soak's figures and verdict, from what scripts/soak.sh left in its
directory.  --minute M prints minute M's line; --final prints the totals
and the verdict, and exits non-zero (with one line why) on a crash, a leak,
an unpaired talk or a talk not heard outside a fault window.

How each figure is counted:
  calls up       VESK channels in 'vesk show' (polled every second)
  talks          TalkerStart and TalkerStop as the parents log them (the
                 real parent's "Trunk talker start/stop", vesk-parent's
                 "talker start/stop"), per TG; each start must be followed
                 by its stop before that talker's next start.  A talk open when its
                 parent was restarted, or its satellite's link closed, is
                 "cut" by that fault, not unpaired.
  frames         the module's counters ('vesk show': txframes, rxframes,
                 fec + plc = concealed; each channel's as last polled)
                 against the satellites' (frames
                 sent in talks, frames heard); lost = sent - received
  CPU            Asterisk's user + system time (/proc/PID/stat) over the
                 minute, as a share of one CPU, and per call up; the
                 module's share of it: its link workers (svx_worker) and
                 the VESK channels' bridge threads, where its voice path
                 runs (they also carry the host's frame handling and one
                 mu-law to linear translation: an upper bound)
  delay up       caller's first loud frame sent (callers.py) -> the same
                 talk's first loud frame arriving at the second satellite
  delay down     second satellite's first loud frame sent -> the first loud
                 frame arriving at the caller's RTP port
                 (delays of talks within fault windows are left out)
A talk is "not heard" when its onset has no match within 3 s and it began
neither within 2 s before nor 20 s after a fault on its section, nor in the
run's last 8 s.
"""
import argparse
import glob
import os
import re
import statistics
import sys

RSS_BOUND_KIB = 16 * 1024
FDS_BOUND = 8
MATCH_US = 3_000_000


def lines(path):
    try:
        with open(path, errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


def stamps(path_lines, pattern):
    rx = re.compile(pattern)
    return [m.groupdict() for m in (rx.search(l) for l in path_lines) if m]


class Soak:
    def __init__(self, a):
        self.a = a
        d = a.dir
        self.t0 = int(open(os.path.join(d, "t0_us")).read())
        self.tg_of_call, self.section_of_tg = {}, {}
        for l in lines(os.path.join(d, "calls.csv")):
            i, tg, _ = l.split(";")
            self.tg_of_call[int(i)] = int(tg)
            self.section_of_tg[int(tg)] = "rf1" if int(tg) < 3000 else "aux"
        self.faults = []  # (start, end, section, name), seconds
        for l in lines(os.path.join(d, "faults.log")):
            s, e, sec, name = l.split()
            self.faults.append((int(s), int(e), sec, name))
        self.threads = {}  # t -> {tid: ticks}
        for l in lines(os.path.join(d, "threads.log")):
            f = l.split()
            if len(f) == 4 and f[3].isdigit():
                self.threads.setdefault(int(f[0]), {})[f[1]] = int(f[3])
        self.samples = []  # (t, rss, fds, cpu, up)
        for l in lines(os.path.join(d, "samples.log")):
            f = l.split()
            if len(f) == 5:
                self.samples.append(tuple(int(x) for x in f))
        callers = lines(os.path.join(d, "callers.log"))
        sats = []
        for name in ("sat2.old.log", "sat2.log", "sat3.log"):
            sats += lines(os.path.join(d, name))
        self.tx_onsets = [(int(s["tg"]), int(s["at"])) for s in
                          stamps(callers, r"^tx-onset call=\d+ tg=(?P<tg>\d+) at_us=(?P<at>\d+)")]
        self.rx_onsets = [(int(s["tg"]), int(s["at"])) for s in
                          stamps(callers, r"^rx-onset call=\d+ tg=(?P<tg>\d+) at_us=(?P<at>\d+)")]
        self.sat_talk_onsets = [(int(s["tg"]), int(s["at"])) for s in
                                stamps(sats, r"^talk-onset tg=(?P<tg>\d+) at_us=(?P<at>\d+)")]
        self.sat_onsets = [(int(s["tg"]), int(s["at"])) for s in
                           stamps(sats, r"^onset tg=(?P<tg>\d+) at_us=(?P<at>\d+)")]
        self.sat_sent = sum(int(s["n"]) for s in stamps(sats, r"^talk-end tg=\d+ frames=(?P<n>\d+)"))
        self.sat_heard = sum(int(s["n"]) for s in stamps(sats, r"^heard tg=\d+ frames=(?P<n>\d+)"))
        self.talks = self.count_talks()
        self.module = self.module_counters()

    def secs(self, at_us):
        return (at_us - self.t0) / 1e6

    def in_fault(self, section, t):
        if t >= self.a.seconds + self.a.ramp - 8:
            return True
        return any(sec == section and s - 2 <= t <= e + 20 for s, e, sec, _ in self.faults)

    # --- talks at the parents ------------------------------------------------
    def count_talks(self):
        """started, ended, from_module, cut, unpaired (list of reasons)."""
        r = {"started": 0, "ended": 0, "module": 0, "cut": 0, "unpaired": []}
        d = self.a.dir
        real = lines(os.path.join(d, "parent.old.log")) + lines(os.path.join(d, "parent.log"))
        self.pair(r, real, "real parent",
                  start=r"(?P<cs>\S+): Trunk talker start on TG #(?P<tg>\d+)",
                  stop=r"(?P<cs>\S+): Trunk talker stop on TG #(?P<tg>\d+)",
                  instance=r"Satellite server listening on port")
        self.pair(r, lines(os.path.join(d, "aux.log")), "vesk-parent",
                  start=r"^talker start conn=(?P<conn>\d+) tg=(?P<tg>\d+) '(?P<cs>[^']*)'",
                  stop=r"^talker stop conn=(?P<conn>\d+) tg=(?P<tg>\d+)",
                  instance=r"^listening on ", gone=r"^closed conn=(?P<conn>\d+)")
        return r

    def pair(self, r, log, parent, start, stop, instance, gone=None):
        """The real parent ends a talk itself (and logs it) when its
        satellite leaves; vesk-parent only logs the link closing (gone)."""
        start, stop, instance = (re.compile(x) for x in (start, stop, instance))
        gone = re.compile(gone) if gone else None
        # (tg, talker) -> callsign: a talker is a connection at vesk-parent,
        # which relays two talkers on one TG as they come, and a callsign at
        # the real parent, which ends one talker's talk before another's.
        open_talks = {}
        for l in log:
            if instance.search(l):
                r["cut"] += len(open_talks)  # the parent went away with them
                open_talks = {}
                continue
            m = gone.search(l) if gone else None
            if m:
                g = m.groupdict()
                for key in [k for k in open_talks if k[1] == g["conn"]]:
                    r["cut"] += 1
                    del open_talks[key]
                continue
            m = start.search(l)
            if m:
                g = m.groupdict()
                tg = int(g["tg"])
                r["started"] += 1
                if g["cs"].startswith("PBX"):
                    r["module"] += 1
                key = (tg, g.get("conn") or g["cs"])
                if key in open_talks:
                    r["unpaired"].append(f"{parent}: TG {tg}: {g['cs']} starts again before its stop")
                open_talks[key] = g["cs"]
                continue
            m = stop.search(l)
            if m:
                g = m.groupdict()
                tg = int(g["tg"])
                r["ended"] += 1
                key = (tg, g.get("conn") or g["cs"])
                if key not in open_talks:
                    r["unpaired"].append(f"{parent}: TG {tg}: a stop without a start")
                open_talks.pop(key, None)
        if self.a.final:
            for (tg, _), cs in open_talks.items():
                r["unpaired"].append(f"{parent}: TG {tg}: {cs}'s talk never stopped")

    # --- the module's counters -----------------------------------------------
    def module_counters(self):
        c = {"tx": 0, "rx": 0, "concealed": 0, "starts": 0, "stops": 0}
        for l in lines(os.path.join(self.a.dir, "counters")):
            f = l.split()
            if len(f) == 6:
                for k, v in zip(("tx", "rx", "concealed", "starts", "stops"), f[1:]):
                    c[k] += int(v)
        return c

    # --- delays ----------------------------------------------------------------
    def delays(self, sent, arrived, lo, hi):
        """[(ms, tg, t)] matched, [(tg, t)] not heard: both outside fault
        windows; the talks within them are left out."""
        got, lost = [], []
        for tg, at in sent:
            t = self.secs(at)
            if not lo <= t < hi or self.in_fault(self.section_of_tg.get(tg, "rf1"), t):
                continue
            match = [x for g, x in arrived if g == tg and at <= x < at + MATCH_US]
            if match:
                got.append(((min(match) - at) / 1000.0, tg, t))
            else:
                lost.append((tg, t))
        return got, lost

    def delay_text(self, got):
        if not got:
            return "none"
        ms = sorted(g[0] for g in got)
        p95 = ms[min(len(ms) - 1, int(0.95 * len(ms)))]
        return (f"median {statistics.median(ms):.1f} ms, 95th percentile {p95:.1f} ms,"
                f" worst {ms[-1]:.1f} ms ({len(ms)} talks)")

    # --- CPU, memory, descriptors ------------------------------------------------
    def window(self, lo, hi):
        return [s for s in self.samples if lo <= s[0] < hi]

    def cpu_text(self, w):
        if len(w) < 2:
            return "CPU ?"
        secs = w[-1][0] - w[0][0]
        share = (w[-1][3] - w[0][3]) / self.a.hz / max(1, secs)
        ups = [s[4] for s in w if s[4]]
        per_call = share / statistics.mean(ups) if ups else 0
        text = f"Asterisk CPU {100 * share:.1f} % of one CPU ({100 * per_call:.2f} % per call)"
        # The module's threads, between the first and last thread samples
        # in the window.
        ts = sorted(t for t in self.threads if w[0][0] <= t <= w[-1][0])
        cpu_at = {s[0]: s[3] for s in w}
        module = total = 0
        for t1, t2 in zip(ts, ts[1:]):
            if t1 not in cpu_at or t2 not in cpu_at:
                continue
            before, after = self.threads[t1], self.threads[t2]
            module += sum(v - before.get(tid, 0) for tid, v in after.items())
            total += cpu_at[t2] - cpu_at[t1]
        if total > 0:
            text += (f", the module's threads {100 * module / total:.0f} % of it"
                     f" ({100 * per_call * module / total:.2f} % of one CPU per call)")
        return text

    def line(self, lo, hi, heading):
        w = self.window(lo, hi)
        up = w[-1][4] if w else 0
        up_got, up_lost = self.delays(self.tx_onsets, self.sat_onsets, lo, hi)
        dn_got, dn_lost = self.delays(self.sat_talk_onsets, self.rx_onsets, lo, hi)
        t, m = self.talks, self.module
        paired = "paired" if not t["unpaired"] else f"{len(t['unpaired'])} UNPAIRED"
        rss = w[-1][1] / 1024 if w else 0
        fds = w[-1][2] if w else 0
        print(f"soak: {heading}: calls up {up}/{self.a.calls}; talks at the parents started {t['started']},"
              f" ended {t['ended']} ({t['module']} from the module, {t['cut']} cut by faults, {paired})")
        print(f"soak:   frames caller->link: sent {m['tx']}, heard {self.sat_heard}, lost {max(0, m['tx'] - self.sat_heard)};"
              f" link->caller: sent {self.sat_sent}, received {m['rx']}, lost at the link"
              f" {max(0, self.sat_sent - m['rx'])}, concealed {m['concealed']}"
              f" (the module's counters, each channel's last seen)")
        print(f"soak:   {self.cpu_text(w)}; resident {rss:.1f} MiB; {fds} descriptors; {self.load_text()}")
        print(f"soak:   mouth-to-ear (talks outside fault windows) caller->link {self.delay_text(up_got)};"
              f" link->caller {self.delay_text(dn_got)}; talks not heard {len(up_lost)} and {len(dn_lost)}")
        return up_got, up_lost, dn_got, dn_lost

    def load_text(self):
        """The machine's load: over the last minute while running (kept in
        loads.log), the mean of those minutes at the end."""
        path = os.path.join(self.a.dir, "loads.log")
        if not self.a.final:
            try:
                load = open("/proc/loadavg").read().split()[0]
            except OSError:
                return "machine load ?"
            with open(path, "a") as f:
                f.write(load + "\n")
            return f"machine load {load} ({os.cpu_count()} CPUs)"
        loads = [float(x) for x in lines(path) if x.strip()]
        if not loads:
            return "machine load ?"
        return f"machine load {statistics.mean(loads):.1f} on average ({os.cpu_count()} CPUs)"

    # --- the verdict -------------------------------------------------------------
    def panel(self):
        """(text, failed): vesk-panel's answers to its poller."""
        polls = lines(os.path.join(self.a.dir, "panel-polls.log"))
        ok = [l for l in polls if l.startswith("ok ")]
        refused = [l for l in polls if l.startswith("refused ")]
        logins = sum(1 for l in polls if l.startswith("login "))
        text = f"panel: {len(ok)} status polls answered, {len(refused)} refused, {logins} logins"
        if refused:
            text += " (first: " + refused[0] + ")"
        # a poll a second, less the ramp and a slow second now and then
        return text, bool(refused) or len(ok) < self.a.seconds * 0.8

    def leak(self):
        """(text, failed)."""
        a = self.a
        warm = a.cycle if a.seconds >= 2 * a.cycle + 120 else max(30, a.cycle // 4)
        base = [s for s in self.window(warm, warm + 60) if s[4] == a.calls]
        full = [s for s in self.samples if s[4] == a.calls and s[0] >= warm]
        last = [s for s in full if s[0] >= full[-1][0] - 60] if full else []
        if not base or not last:
            return "memory and descriptors: too few samples with every call up", True
        rss0, rss1 = statistics.median(s[1] for s in base), statistics.median(s[1] for s in last)
        fd0, fd1 = statistics.median(s[2] for s in base), statistics.median(s[2] for s in last)
        text = (f"after warm-up ({warm} s): resident {rss0 / 1024:.1f} -> {rss1 / 1024:.1f} MiB"
                f" (bound +{RSS_BOUND_KIB // 1024} MiB), descriptors {fd0:.0f} -> {fd1:.0f} (bound +{FDS_BOUND})")
        return text, rss1 - rss0 > RSS_BOUND_KIB or fd1 - fd0 > FDS_BOUND


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--calls", type=int, required=True)
    ap.add_argument("--seconds", type=int, required=True)
    ap.add_argument("--cycle", type=int, required=True)
    ap.add_argument("--ramp", type=int, default=0)
    ap.add_argument("--hz", type=int, default=100)
    ap.add_argument("--minute", type=int)
    ap.add_argument("--final", action="store_true")
    ap.add_argument("--sipp-rc", type=int, default=0)
    ap.add_argument("--crashed", action="store_true")
    a = ap.parse_args()
    s = Soak(a)
    if a.minute is not None:
        s.line((a.minute - 1) * 60, a.minute * 60, f"minute {a.minute}")
        return 0
    up_got, up_lost, dn_got, dn_lost = s.line(0, 1 << 30, "at the end")
    leak_text, leaked = s.leak()
    print(f"soak:   {leak_text}")
    panel_text, panel_failed = s.panel()
    print(f"soak:   {panel_text}")
    print(f"soak:   faults: " + ", ".join(f"{n} {sec} at {st} s" for st, _, sec, n in s.faults))
    lost = (["caller->link TG %d at %.0f s" % x for x in up_lost] +
            ["link->caller TG %d at %.0f s" % x for x in dn_lost])
    checks = [  # (failed, why)
        (a.crashed, "Asterisk crashed"),
        (leaked, "a leak: " + leak_text),
        (bool(s.talks["unpaired"]), "unpaired talks: " + "; ".join(s.talks["unpaired"][:3])),
        (bool(lost), f"{len(lost)} talks not heard outside fault windows: " + ", ".join(lost[:4])),
        (panel_failed, panel_text),
        (a.sipp_rc != 0, f"SIPp's calls did not all last to their end (exit {a.sipp_rc}; see sipp-errors.log)"),
        (not up_got, "no talk from a caller was heard on the link"),
        (not dn_got, "no talk from the link was heard by a caller"),
    ]
    why = [w for failed, w in checks if failed]
    print(f"soak: {len(checks)} checks, {len(checks) - len(why)} passed, {len(why)} failed")
    if why:
        print("soak: FAIL: " + " | ".join(why))
        return 1
    print("soak: PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
