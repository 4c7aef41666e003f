"""Helpers of end-to-end tests that run in the sandbox's LAN namespace:
a child process printing JSON lines (Lines), and the test peer
(tools/peer/hubm.py) as such a child, sending what the test asks (HubmPeer)."""
import json
import os
import subprocess
import sys
import time

import daxltest

GW_IP = os.environ.get("DAXL_GW_IP", "198.18.0.2")
LAN_IP = os.environ.get("DAXL_LAN_IP", "198.18.0.1")

PEER = r'''
import json, sys, threading, time
sys.path.insert(0, %(peer_dir)r)
import hubm
h = hubm.Hubm(%(lan)r).start()
def cmds():
    for line in sys.stdin:
        w = line.split()
        if w and w[0] == "send":
            h.send(%(gw)r, int(w[1]), bytes.fromhex(w[3] if len(w) > 3 else ""), port=int(w[2]))
threading.Thread(target=cmds, daemon=True).start()
print("ready", flush=True)
seen = 0
while True:
    time.sleep(0.005)
    recs = h.messages()
    for r in recs[seen:]:
        print(json.dumps(r.as_dict()), flush=True)
    seen = len(recs)
'''



class Lines:
    """JSON lines of a helper in the LAN namespace."""

    def __init__(self, cmd, stdin=False):
        self.proc = daxltest.lan_popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       stdin=subprocess.PIPE if stdin else subprocess.DEVNULL, text=True)
        self.reader = daxltest.LineReader(self.proc.stdout)
        self.items = []

    def pump(self, timeout=0.0):
        line = self.reader.line(timeout)
        while line is not None:
            if line.startswith("{"):
                self.items.append(json.loads(line))
            line = self.reader.line(0.0)

    def wait(self, pred, timeout, what="an event"):
        end = time.monotonic() + timeout
        while True:
            for x in self.items:
                if pred(x):
                    return x
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("no %s in %.0fs; last: %s" % (what, timeout, self.items[-8:]))
            self.pump(min(left, 0.2))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(5)
        for f in (self.proc.stdout, self.proc.stdin):
            if f:
                f.close()


class HubmPeer(Lines):
    def __init__(self, source):
        src = PEER % {"peer_dir": os.path.join(source, "tools", "peer"), "lan": LAN_IP, "gw": GW_IP}
        super().__init__([sys.executable, "-u", "-c", src], stdin=True)
        assert (self.reader.line(30) or "").strip() == "ready"

    def send(self, code, area=b"", port=0):
        self.proc.stdin.write("send %d %d %s\n" % (code, port, area.hex()))
        self.proc.stdin.flush()
