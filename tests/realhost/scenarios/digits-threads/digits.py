"""Keys and un-keys live VESK calls from other threads while they are hung
up and redialled, through the manager (loopback).

    digits.py HOST PORT USER SECRET SECONDS

Each round originates VESK/rf1 running MilliWatt, then keys and un-keys it
a few times, alternating the manager's PlayDTMF (the manager's thread) and
a Local channel running SendDTMF(...,VESK/rf1-...) (that channel's thread),
and hangs up: in some rounds right after a key-up, in some while the
digits of an un-key are still on their way.  The last line counts rounds,
key-ups and un-keys sent."""
import random
import re
import socket
import sys
import time

host, port, user, secret, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], float(sys.argv[5])


class Manager:
    def __init__(self):
        self.sock = socket.create_connection((host, port), timeout=10)
        self.buf = b""
        self.n = 0
        self.sock.recv(100)  # the banner line
        self.action("Login", Username=user, Secret=secret)

    def send(self, name, **fields):
        """Sends an action; returns its id."""
        self.n += 1
        aid = "a%d" % self.n
        lines = ["Action: %s" % name, "ActionID: %s" % aid]
        for k, v in fields.items():
            for one in (v if isinstance(v, list) else [v]):
                lines.append("%s: %s" % (k, one))
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        return aid

    def read_block(self):
        while b"\r\n\r\n" not in self.buf:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("the manager closed the connection")
            self.buf += data
        block, self.buf = self.buf.split(b"\r\n\r\n", 1)
        return block.decode(errors="replace")

    def action(self, name, **fields):
        """Sends an action and returns its response (events are skipped)."""
        aid = self.send(name, **fields)
        while True:
            block = self.read_block()
            if ("ActionID: %s" % aid) in block and block.startswith("Response:"):
                return block

    def vesk_channel(self):
        out = self.action("Command", Command="core show channels concise")
        m = re.search(r"(VESK/rf1-[0-9a-f]+)!", out)
        return m.group(1) if m else None


def wait_channel(m, present, secs=5.0):
    end = time.time() + secs
    while time.time() < end:
        ch = m.vesk_channel()
        if (ch is not None) == present:
            return ch
        time.sleep(0.05)
    return None


def play(m, ch, digits):
    """The manager's thread sends each digit to the channel."""
    for d in digits:
        m.send("PlayDTMF", Channel=ch, Digit=d, Duration=60)


def send_dtmf(m, ch, digits):
    """A Local channel's thread sends the digits to the channel."""
    m.send("Originate", Channel="Local/s@keyer", Application="Wait", Data="1", Async="true",
           Variable=["TARGET=%s" % ch, "DIGITS=%s" % digits])


def main():
    random.seed(1)
    m = Manager()
    rounds = keys = unkeys = 0
    end = time.time() + seconds
    while time.time() < end:
        m.send("Originate", Channel="VESK/rf1", Application="MilliWatt", Async="true")
        ch = wait_channel(m, True)
        if not ch:
            print("no VESK channel came up", file=sys.stderr)
            return 1
        time.sleep(0.3)
        for i in range(random.randint(1, 3)):
            how = play if (rounds + i) % 2 == 0 else send_dtmf
            how(m, ch, "*99")
            keys += 1
            time.sleep(random.uniform(0.4, 0.8))
            how = send_dtmf if how is play else play
            how(m, ch, "#99")
            unkeys += 1
            time.sleep(random.uniform(0.4, 0.8))
        # The hang-up races digits still on their way.
        race = rounds % 3
        if race == 1:
            play(m, ch, "*99")
            keys += 1
            time.sleep(0.5)
        elif race == 2:
            play(m, ch, "*99")
            keys += 1
            time.sleep(0.5)
            send_dtmf(m, ch, "#99")
            unkeys += 1
            time.sleep(0.05)
        m.send("Hangup", Channel=ch)
        wait_channel(m, False)
        rounds += 1
    m.action("Logoff")
    print("%d rounds, %d key-ups and %d un-keys sent" % (rounds, keys, unkeys))
    return 0


sys.exit(main())
