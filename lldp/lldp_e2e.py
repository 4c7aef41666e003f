"""The LLDP agent of the real gateway on the sandbox's eth0, against a test
switch on the LAN side (scapy's LLDP layers, lldp/testing/switch.py):
the LLDPDU byte for byte with LLDP-MED off and on and its schedule, read
back by tshark's LLDP dissector; a voice network policy applied (VLAN
through the board's private request, ToS 0xB8 on signalling packets seen
by tshark, the console lines), the same again silent, the neighbour aged
out; malformed LLDPDUs counted and refused; the neighbour cache full, the
next neighbour refused and counted, the cache empty again once they age
out. time_scale 10: a tick of the
agent is 0.1 s."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
sys.path.insert(0, os.path.join(HERE, "..", "core"))
import daxltest  # noqa: E402
from store_image import write_image  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
SWITCH = os.path.join(HERE, "testing", "switch.py")
SCALE = 10
TICK = 1.0 / SCALE
GW_MAC = "02da00000002"
LAN_IF = os.environ.get("DAXL_LAN_IF", "lan0")


def tlv(t, value):
    return bytes([t << 1 | len(value) >> 8, len(value) & 0xFF]) + value


def inventory(sub, text):
    return tlv(127, bytes.fromhex("0012bb") + bytes([sub]) + text.encode())


def expected_lldpdu(med, ifindex, policy=None):
    """The gateway's LLDPDU as the frame and TLV tables give it (DAXL8 on
    the sandbox's eth0, 198.18.0.2)."""
    ip = bytes([198, 18, 0, 2])
    mac = bytes.fromhex(GW_MAC)
    f = bytes.fromhex("0180c200000e") + mac + bytes.fromhex("88cc")
    f += tlv(1, b"\x05\x01" + ip) + tlv(2, b"\x03" + mac) + tlv(3, (120).to_bytes(2, "big"))
    f += tlv(4, b"eth0") + tlv(5, b"DAXL8") + tlv(6, b"eKORA DAXL8-6.1Ga, 26 Jan 2016")
    f += tlv(7, bytes.fromhex("00200020"))
    f += tlv(8, b"\x05\x01" + ip + b"\x03" + ifindex.to_bytes(4, "big") + b"\x00")
    if med:
        f += tlv(127, bytes.fromhex("00120f01032400" "0010"))
        f += tlv(127, bytes.fromhex("0012bb01002302"))
        f += tlv(127, bytes.fromhex("0012bb0201") + bytes.fromhex(policy or "000004"))
        for sub, text in ((5, "0"), (6, "ARMBOOT 1.1.0 (simulated)"), (7, "6.1Ga"), (8, GW_MAC),
                          (9, "Marbowen"), (10, "DAXL8")):
            f += inventory(sub, text)
    f += b"\x00\x00"
    return f + bytes(max(0, 64 - len(f)))


def eth0_index():
    out = subprocess.run(["ip", "-o", "link", "show", "eth0"], capture_output=True, text=True, check=True).stdout
    return int(out.split(":", 1)[0])


class Capture:
    """tshark on the LAN side, into a file; started before the gateway."""

    def __init__(self, capfilter):
        self.file = tempfile.NamedTemporaryFile(suffix=".pcap", delete=False).name
        self.proc = daxltest.lan_popen(["tshark", "-i", LAN_IF, "-f", capfilter, "-w", self.file, "-q"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # tshark says "Capturing on ..." once it captures.
        deadline = time.monotonic() + 15
        buf = b""
        while b"Capturing on" not in buf and time.monotonic() < deadline:
            buf += self.proc.stderr.read1(256)

    def stop(self):
        time.sleep(0.3)
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stderr.close()

    def read(self, *args):
        return subprocess.run(["tshark", "-r", self.file] + list(args), capture_output=True, text=True).stdout

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.proc.stderr.closed:
            self.proc.stderr.close()
        os.unlink(self.file)


class LldpE2E(unittest.TestCase):
    def start(self, keys):
        board = daxltest.Board("DAXL8", {"time_scale": str(SCALE)})
        self.addCleanup(board.close)
        write_image(board.path("/home/config1"), keys, 4)
        write_image(board.path("/home/config2"), keys, 5)
        gw = daxltest.Gateway(ARGS.daxl, board)
        self.addCleanup(gw.stop)
        self.addCleanup(self.end, gw)
        gw.wait_line(r"LLDP : On, MED : ", timeout=20)
        gw.wait_ctl()
        # The agent's port is set up (its first LLDPDU is out).
        self.assertTrue(self.wait(lambda: self.lldp_stats_or_none(board), timeout=20), "no LLDP port")
        return board, gw

    def lldp_stats_or_none(self, board):
        try:
            v = board.get("lldp_stats")
        except RuntimeError:
            return None
        return v if v != "none" else None

    def end(self, gw):
        """Stops the gateway, which must have run until now and end with 0."""
        if gw.proc.returncode is not None:
            return
        alive = gw.proc.poll() is None
        gw.stop()
        self.assertTrue(alive, "the gateway ended early (a sanitizer finding?): %r" % gw.output()[-20:])
        self.assertEqual(gw.proc.returncode, 0, "SIGTERM ends the gateway through the agent's handler")

    def switch(self, *cases):
        out = daxltest.lan(["/usr/bin/python3", SWITCH, LAN_IF] + list(cases), capture_output=True, text=True)
        self.assertIn("sent", out.stdout, out.stderr)

    def stats(self, board):
        return dict(kv.split("=") for kv in board.get("lldp_stats").split())

    def counted(self, board, stats=None):
        """The receive counters (the transmit count moves on its own)."""
        stats = stats or self.stats(board)
        return {k: stats[k] for k in ("in", "errors", "discarded")}

    def neighbours(self, board):
        v = board.get("lldp_neighbours")
        return [n.split(",") for n in v.split(";")] if v else []

    def wait(self, pred, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r = pred()
            if r:
                return r
            time.sleep(0.02)
        return pred()

    def test_lldpdu_bytes_and_schedule(self):
        index = eth0_index()
        for med in (False, True):
            with self.subTest(med=med):
                cap = Capture("ether proto 0x88cc")
                self.addCleanup(cap.close)
                _, gw = self.start({"LLDP_CTRL_LAN1": "1", "LLDP_MEDCTRL_LAN1": "1" if med else "0",
                                    "HUBPIPADDRESS": "198.18.0.1"})
                # set-up, tick 31, tick 62: three frames (a busy machine may send them late)
                end = time.monotonic() + 70 * TICK + 30
                while len(cap.read("-T", "fields", "-e", "frame.number").split()) < 3 and time.monotonic() < end:
                    time.sleep(0.2)
                cap.stop()
                self.end(gw)
                times = [float(t) for t in cap.read("-T", "fields", "-e", "frame.time_relative").split()]
                frames = self.raw_frames(cap)
                self.assertGreaterEqual(len(frames), 3, times)
                want = expected_lldpdu(med, index)
                for f in frames:
                    self.assertEqual(f.hex(), want.hex())
                gaps = [b - a for a, b in zip(times, times[1:])]
                for g in gaps[:2]:
                    self.assertAlmostEqual(g, 31 * TICK, delta=6 * TICK, msg=gaps)
                # tshark's dissector: every TLV, no error, the gateway a telephone.
                text = cap.read("-V", "-c", "1")
                self.assertNotIn("Malformed", text)
                self.assertNotIn("Expert Info (Error", text)
                self.assertIn("Telephone: Capable", text)
                self.assertIn("Chassis Id: 198.18.0.2", text)
                self.assertIn("Port Id: 02:da:00:00:00:02", text)
                if med:
                    for s in ("Endpoint Class II", "Hardware Revision: 0",
                              "Firmware Revision: ARMBOOT 1.1.0 (simulated)", "Software Revision: 6.1Ga",
                              "Serial Number: 02da00000002", "Manufacturer Name: Marbowen",
                              "Model Name: DAXL8", "Application Type: Voice"):
                        self.assertIn(s, text)
                else:
                    self.assertNotIn("TIA", text)

    def raw_frames(self, cap):
        out = cap.read("-x")
        frames, cur = [], ""
        for line in out.splitlines():
            m = re.match(r"^[0-9a-f]{4}  ((?:[0-9a-f]{2} ){1,16})", line)
            if m:
                cur += m.group(1).replace(" ", "")
            elif cur:
                frames.append(bytes.fromhex(cur))
                cur = ""
        if cur:
            frames.append(bytes.fromhex(cur))
        return frames

    def tos_of_signalling(self, timeout=20.0):
        """The ToS bytes of the gateway's next burst of signalling packets
        (its registration attempts come some seconds apart)."""
        cap = Capture("src host 198.18.0.2 and (udp port 5588 or udp port 6254)")
        self.addCleanup(cap.close)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not cap.read("-T", "fields", "-e", "ip.dsfield").split():
            time.sleep(0.5)
        cap.stop()
        return set(cap.read("-T", "fields", "-e", "ip.dsfield").split())

    def test_voice_policy_applied_once_and_aged_out(self):
        board, gw = self.start({"LLDP_CTRL_LAN1": "1", "LLDP_MEDCTRL_LAN1": "1", "HUBPIPADDRESS": "198.18.0.1"})
        self.assertEqual(self.tos_of_signalling(), {"0x10"}, "DSCP 4 before the policy")
        self.assertIn("vlan eth0 untagged", board.ctl("kpriv"))
        n0 = len(gw.output())
        self.switch("voice:30")
        gw.wait_line(r"^ DSCP Value          : 46 \(4\)$", start=n0)
        gw.wait_line(r"^ \(B\) VLAN ID             : 100 \(65535\)$", start=n0)
        gw.wait_line(r"^ \(B\) Layer 2 Priority    : 5 \(0\)$", start=n0)
        self.assertIn("vlan eth0 priority 5 id 100", board.ctl("kpriv"))
        self.assertEqual(len(self.neighbours(board)), 1)
        self.assertEqual(self.tos_of_signalling(), {"0xb8"}, "ToS DSCP 46 << 2")
        # The same policy again: nothing printed; the neighbour is back.
        n1 = len(gw.output())
        in0 = int(self.stats(board)["in"])
        # The agent takes the LLDPDU between t0 and t1 (the switch's own
        # start and end take their time on a busy machine).
        t0 = time.monotonic()
        self.switch("voice:30")
        self.assertTrue(self.wait(lambda: int(self.stats(board)["in"]) > in0, timeout=10), "LLDPDU not taken")
        t1 = time.monotonic()
        time.sleep(5 * TICK)
        self.assertFalse([l for l in gw.output()[n1:] if "DSCP" in l or "(B)" in l])
        self.assertEqual(len(self.neighbours(board)), 1, board.get("lldp_stats"))
        # Aged out after its 30 ticks without another LLDPDU, not before.
        gone = self.wait(lambda: not self.neighbours(board), timeout=60 * TICK)
        self.assertTrue(gone)
        t = time.monotonic()
        self.assertGreater(t - t0, 30 * TICK - 8 * TICK)
        self.assertLess(t - t1, 30 * TICK + 8 * TICK)
        # An untagged policy removes the tag.
        n2 = len(gw.output())
        self.switch("untagged")
        gw.wait_line(r"^ \(B\) VLAN ID             : 65535 \(100\)$", start=n2)
        self.assertIn("vlan eth0 untagged", board.ctl("kpriv"))

    def test_neighbour_cache_bound_and_drain(self):
        # 16 neighbours a port: a LAN of 17 switches fills the cache, the
        # 17th is refused and counted while the known ones are still
        # refreshed; they age out and the cache is empty again, with room.
        board, gw = self.start({"LLDP_CTRL_LAN1": "1", "LLDP_MEDCTRL_LAN1": "1"})
        self.assertEqual(self.neighbours(board), [])
        drops0 = int(self.stats(board)["drops"])
        first16 = ["plain:600:%02x" % (0x40 + k) for k in range(16)]
        self.switch(*first16)
        self.assertTrue(self.wait(lambda: len(self.neighbours(board)) == 16, timeout=20), self.neighbours(board))
        kept = {n[0] for n in self.neighbours(board)}
        in0 = int(self.stats(board)["in"])
        self.switch("plain:600:50")
        self.assertTrue(self.wait(lambda: int(self.stats(board)["in"]) > in0, timeout=10), "LLDPDU not taken")
        self.assertEqual(int(self.stats(board)["drops"]), drops0 + 1)
        self.assertEqual({n[0] for n in self.neighbours(board)}, kept)
        # The known ones refreshed with a TTL of 2 s: each is updated in
        # place (nothing dropped), then all age out.
        self.switch(*[c.replace(":600:", ":2:") for c in first16])
        self.assertTrue(self.wait(lambda: not self.neighbours(board), timeout=20 + 60 * TICK), self.neighbours(board))
        self.assertEqual(int(self.stats(board)["drops"]), drops0 + 1)
        self.switch("plain:600:50")
        self.assertTrue(self.wait(lambda: len(self.neighbours(board)) == 1, timeout=10), "room again")

    def test_malformed_lldpdus(self):
        board, gw = self.start({"LLDP_CTRL_LAN1": "1", "LLDP_MEDCTRL_LAN1": "1"})
        # case: (frames in, discarded/in-error, a neighbour entry made)
        cases = [
            ("wrong-dst", 0, 0, True),
            ("ttl-second", 1, 2, True),
            ("no-chassis", 1, 3, False),
            ("ttl-zero", 1, 0, False),
            ("past-frame", 1, 0, True),
            ("oversized", 1, 0, True),
            ("truncated", 1, 0, True),
        ]
        n0 = len(gw.output())
        for name, d_in, d_disc, entry in cases:
            with self.subTest(name):
                before = self.stats(board)
                # By identity: an earlier case's entry may age out meanwhile.
                before_n = {n[0] for n in self.neighbours(board)}
                self.switch(name)
                # The frame is taken (it is counted or makes an entry), then
                # a little more for anything else it would change.
                self.assertTrue(self.wait(lambda: self.counted(board) != self.counted(None, before) or
                                          {n[0] for n in self.neighbours(board)} - before_n, timeout=10),
                                "frame not taken")
                time.sleep(5 * TICK)
                after = self.stats(board)
                self.assertEqual(int(after["in"]) - int(before["in"]), d_in)
                self.assertEqual(int(after["discarded"]) - int(before["discarded"]), d_disc)
                self.assertEqual(int(after["errors"]) - int(before["errors"]), d_disc)
                made = {n[0] for n in self.neighbours(board)} - before_n
                self.assertEqual(len(made), 1 if entry else 0, made)
        self.assertFalse([l for l in gw.output()[n0:] if "DSCP" in l or "(B)" in l], "no policy taken")
        self.assertIn("vlan eth0 untagged", board.ctl("kpriv"))
        # The agent still takes a good one.
        self.switch("voice")
        gw.wait_line(r"^ DSCP Value          : 46 \(4\)$", start=n0)


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
