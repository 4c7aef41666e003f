"""Media helpers of the end-to-end tests: the DSP's frames for the relay
stand-in, the relay's entries from its log, tshark decoding RTP on the LAN
end of the link, and the simulated media processor's channels and command
log through the board's control socket."""
import os
import re
import socket
import struct
import subprocess
import tempfile
import time

import daxltest

ADD = re.compile(r"IOCTL_ADD_RELAY\(5\) sock=\d+ rtcp=(\d) src=([\d.]+):(\d+)/\S+ dst=([\d.]+):(\d+)/(\S+) "
                 r"tos=0x([0-9a-f]{2}) fixed=0x80 kind=(\d) -> 0")
RECORD = re.compile(r"\[idx \d+ len \d+ (\d+)/(\d+) 0x([0-9a-f]{4})((?: [0-9a-f]{4})*)\]")


def udp_frame(src, sport, dst, dport, payload):
    """Ethernet, IPv4 and UDP around a payload, as the DSP sends it."""
    total = 28 + len(payload)
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, total, 1, 0, 64, 17, 0, socket.inet_aton(src), socket.inet_aton(dst))
    return bytes(12) + b"\x08\x00" + ip + struct.pack(">HHHH", sport, dport, 8 + len(payload), 0) + payload


def netc_log(board):
    """(number, text) of each request the relay model still holds, numbered
    from the driver's start."""
    out = []
    for ln in board.ctl("netc log").splitlines():
        n, _, text = ln.partition(" ")
        out.append((int(n), text))
    return out


def netc_next(board):
    """The number the relay model's next request will get."""
    log = netc_log(board)
    return log[-1][0] + 1 if log else 0


def relay_adds(board, since=0):
    """(rtcp, src ip, src port, dst ip, dst port, dst mac, tos, kind) of each
    relay entry added from request number `since` on."""
    return [ADD.search(t).groups() for n, t in netc_log(board) if n >= since and ADD.search(t)]


def relay_entries(board):
    return int(re.search(r"(\d+) entries", board.ctl("netc")).group(1))


def relay_rx_packets(board):
    return int(re.search(r"packets rx (\d+)", board.ctl("netc")).group(1))


class Capture:
    """tshark on the LAN end of the link, UDP to one far-end port, decoded as RTP."""

    def __init__(self, port):
        self.port = port
        fd, self.file = tempfile.mkstemp(suffix=".pcap")
        os.close(fd)
        self.p = daxltest.lan_popen(["tshark", "-q", "-i", "lan0", "-w", self.file, "-f", "udp dst port %d" % port],
                                    stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        for ln in self.p.stderr:
            if "Capturing on" in ln:
                break
        time.sleep(0.2)

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait(10)
        self.p.stderr.close()
        if os.path.exists(self.file):
            os.unlink(self.file)

    def packets(self, want, timeout=10):
        """[ip.src, udp.srcport, ip.dst, udp.dstport, dscp, rtp.ssrc, rtp.p_type] of each packet."""
        end = time.monotonic() + timeout
        while time.monotonic() < end and self._count() < want:
            time.sleep(0.1)
        self.p.terminate()
        self.p.wait(10)
        out = subprocess.run(["tshark", "-r", self.file, "-T", "fields", "-E", "separator=\t", "-d",
                              "udp.port==%d,rtp" % self.port, "-e", "ip.src", "-e", "udp.srcport", "-e", "ip.dst",
                              "-e", "udp.dstport", "-e", "ip.dsfield.dscp", "-e", "rtp.ssrc", "-e", "rtp.p_type"],
                             capture_output=True, text=True, check=True).stdout
        self.stop()
        return [ln.split("\t") for ln in out.splitlines() if ln]

    def _count(self):
        r = subprocess.run(["tshark", "-r", self.file, "-T", "fields", "-e", "frame.number"], capture_output=True,
                           text=True)
        return len(r.stdout.split())


class Processor:
    """The simulated media processor through the board's control socket."""

    def __init__(self, board):
        self.board = board
        self.seen = 0  # log sequence numbers below this are old

    def channel(self, timeslot, timeout=10):
        """The DSP channel of a port's connection (timeslot = port)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for line in self.board.ctl("mp state").splitlines():
                w = line.split()
                if w[0] == "channel" and int(w[5]) == timeslot:
                    return int(w[1])
            time.sleep(0.02)
        raise TimeoutError("no channel for timeslot %d" % timeslot)

    def commands(self):
        """(channel, function code, [w4, ...]) of every command received
        since the last call."""
        out = []
        top = self.seen
        for line in self.board.ctl("mp log 3000").splitlines():
            w = line.split()
            if len(w) < 6 or not w[0].isdigit():
                continue
            seq = int(w[0])
            top = max(top, seq + 1)
            if seq < self.seen or w[1] != "rx":
                continue
            ch = int(w[5], 16)
            for m in RECORD.finditer(line):
                out.append((ch, int(m.group(3), 16), [int(x, 16) for x in m.group(4).split()]))
        self.seen = top
        return out

    def wait(self, pred, timeout=5):
        """Commands received until one satisfies pred (all of them)."""
        got = []
        end = time.monotonic() + timeout
        while True:
            got += self.commands()
            if any(pred(c) for c in got):
                return got
            if time.monotonic() > end:
                raise TimeoutError("no such command in %s" % [(c[0], hex(c[1])) for c in got])
            time.sleep(0.02)

    def ctl(self, line):
        reply = self.board.ctl("mp " + line)
        assert reply == "ok\n", reply
