#!/usr/bin/python3
"""The peer's FTP service for the firmware download tests: Debian's
pyftpdlib (a real FTP server) with what the peer's own service adds: the
login "USER user <MAC digits>", "150" as the answer to RETR, the file size
in it (--announce), QUIT with the word TRUE or FALSE, and, on a passive data
connection, the MAC digits the module sends first. Every command is printed
as a JSON line.

    ftppeer.py --bind 198.18.0.1 --root DIR --mac 02da00000002 [--announce] [--max-cons N] [--mac-wait S]
"""
import argparse
import json
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, PassiveDTP, proto_cmds
from pyftpdlib.servers import FTPServer

T0 = time.monotonic()


def log(**kw):
    kw["t"] = round(time.monotonic() - T0, 4)
    print(json.dumps(kw), flush=True)


class PeerPassiveDTP(PassiveDTP):
    """Takes the MAC digits the module sends first on a passive data
    connection (pyftpdlib alone would leave them unread, and closing a
    connection with unread data resets it)."""

    mac_wait = 3.0

    def handle_accepted(self, sock, addr):
        if not self.mac_wait:
            return PassiveDTP.handle_accepted(self, sock, addr)
        sock.settimeout(self.mac_wait)
        try:
            mac = sock.recv(12)
        except OSError:
            mac = b""
        sock.setblocking(False)
        log(ev="data_in", text=mac.decode(errors="replace"))
        return PassiveDTP.handle_accepted(self, sock, addr)


class PeerHandler(FTPHandler):
    passive_dtp = PeerPassiveDTP
    announce = False
    proto_cmds = dict(proto_cmds)
    proto_cmds["QUIT"] = dict(proto_cmds["QUIT"], arg=None)

    def on_connect(self):
        log(ev="connect", src="%s:%d" % (self.remote_ip, self.remote_port))

    def pre_process_command(self, line, cmd, arg):
        log(ev="cmd", line=line)
        return FTPHandler.pre_process_command(self, line, cmd, arg)

    def ftp_RETR(self, file):
        self._size = os.path.getsize(file) if os.path.isfile(file) else 0
        return FTPHandler.ftp_RETR(self, file)

    def respond(self, resp, logfun=None):
        # The peer's service answers RETR with 150 also when the active data
        # connection is already open (pyftpdlib alone says 125 then).
        if resp.startswith("125 "):
            resp = "150 " + resp[4:]
        if self.announce and resp.startswith("150 "):
            resp = "150 %d bytes" % self._size
        log(ev="reply", line=resp)
        if logfun is None:
            return FTPHandler.respond(self, resp)
        return FTPHandler.respond(self, resp, logfun)

    def on_file_sent(self, file):
        log(ev="sent", file=os.path.basename(file), bytes=os.path.getsize(file))

    def on_incomplete_file_sent(self, file):
        log(ev="incomplete", file=os.path.basename(file))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bind", default="198.18.0.1")
    ap.add_argument("--port", type=int, default=21)
    ap.add_argument("--root", required=True)
    ap.add_argument("--mac", default="02da00000002")
    ap.add_argument("--password", default="quiltmob")
    ap.add_argument("--announce", action="store_true")
    ap.add_argument("--max-cons", type=int, default=0)
    ap.add_argument("--mac-wait", type=float, default=3.0,
                    help="seconds to wait for the MAC digits on a passive data connection (0: none)")
    a = ap.parse_args()
    auth = DummyAuthorizer()
    auth.add_user("user " + a.mac, a.password, a.root, perm="elr")
    PeerHandler.authorizer = auth
    PeerHandler.announce = a.announce
    PeerPassiveDTP.mac_wait = a.mac_wait
    PeerHandler.passive_ports = range(40000, 40100)
    server = FTPServer((a.bind, a.port), PeerHandler)
    if a.max_cons:
        server.max_cons = a.max_cons
    log(ev="ready")
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
