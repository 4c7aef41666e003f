"""Firmware downloads end to end in the sandbox: the real gateway under the
supervisor, the test peer (tools/peer/hubm.py) ordering the upgrade with
message 8, and on the LAN side a scripted per-block-CRC TFTP server
(web/testing/tftppeer.py) or Debian's pyftpdlib as the peer's FTP service
(web/testing/ftppeer.py). Containers are built here with Python's zlib and
gzip (web/testing/fwcontainer.py). Board time runs 10 times faster, so the
download's 30 s and 60 s waits take 3 s and 6 s."""
import os
import random
import socket
import struct
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
sys.path.insert(0, os.path.join(HERE, "..", "core"))
sys.path.insert(0, os.path.join(HERE, "testing"))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "peer"))
import daxltest  # noqa: E402
import hubm  # noqa: E402
from lanproc import HubmPeer, Lines  # noqa: E402
from fwcontainer import Container, archive  # noqa: E402
from store_image import stored, write_image  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
GW_IP = os.environ.get("DAXL_GW_IP", "198.18.0.2")
LAN_IP = os.environ.get("DAXL_LAN_IP", "198.18.0.1")
SCALE = 10
SLOT1, SLOT2 = "/home/_main_app1.rom", "/home/http/_main_app2.rom"

def firmware(size=150000, seed=1, revision=1):
    rnd = random.Random(seed)
    image = bytes(rnd.getrandbits(8) for _ in range(size))
    conf = b"UPGRADED=%d\n" % seed
    pages = archive([("fw.htm", b"<html>%d</html>" % seed), ("zHtmlEnd.dat", b"ZV41X ____")])
    blob = (Container(revision).add(5, image).add(6, conf, name="fw.conf", gzip=True)
            .add(4, pages).build())
    return blob, image, conf


class Upgrade(unittest.TestCase):
    def start(self, conf=None):
        # Console texts come on the serial console, which the test holds.
        self.serial = daxltest.SerialConsole()
        self.addCleanup(self.serial.close)
        c = {"time_scale": str(SCALE), "flash_size": "0x400000", "flash_boot": "top", "flash_env_offset": "0x3f2000"}
        c.update(self.serial.conf())
        c.update(conf or {})
        board = daxltest.Board("DAXL8", conf=c)
        self.addCleanup(board.close)
        keys = {"HUBPIPADDRESS": LAN_IP, "IPMODE": "LOCAL", "SETDIRECTSENDING": "NO", "IF0DHCP": "FIXED"}
        write_image(board.path("/home/config1"), keys, 4)
        write_image(board.path("/home/config2"), keys, 5)
        self.peer = HubmPeer(ARGS.source)
        self.addCleanup(self.peer.stop)
        gw = daxltest.Gateway(ARGS.daxl, board, supervise=True)
        self.addCleanup(gw.stop)
        self.registered()
        return board, gw

    def running(self, start, timeout=20):
        """Waits until the program of the start-th start runs its tick."""
        end = time.monotonic() + timeout
        while self.serial.out.since(0).count(b"[DEBUG] Timer_1_HISR: ") < start:
            self.assertLess(time.monotonic(), end, "start %d not running" % start)
            time.sleep(0.05)

    def registered(self):
        self.peer.wait(lambda m: m.get("code") == 0, 30, "status reply")

    def order(self, method, mode, server=LAN_IP, name=b""):
        """The peer's upgrade order (message 8)."""
        self.peer.send(hubm.UPGRADE, hubm.upgrade_ies(server, method, mode, name))

    def serve(self, cmd):
        helper = Lines(cmd)
        self.addCleanup(helper.stop)
        helper.wait(lambda x: x.get("ev") == "ready", 10, "ready")
        return helper

    def read(self, board, path):
        with open(board.path(path), "rb") as f:
            return f.read()

    def reset_log(self, board):
        return [v for k, v in stored(board).items() if k.startswith("RESET_") and k != "RESET_CNT"]

    def test_tftp_error_silence_and_damaged_blocks_then_install_and_restart_on_the_new_slot(self):
        board, gw = self.start()
        blob, image, conf = firmware()
        d = tempfile.mkdtemp()
        path = os.path.join(d, "41G")
        with open(path, "wb") as f:
            f.write(blob)
        srv = self.serve(["/usr/bin/python3", "-u", os.path.join(HERE, "testing", "tftppeer.py"), "--bind", LAN_IP,
                          "--file", path, "error", "silent", "faults"])
        self.order(1, 1, name=b"41G")
        done = srv.wait(lambda x: x.get("ev") == "sent" and x.get("n") == 2, 90, "the whole file")
        self.serial.out.wait_for(b" Download complete!! " + LAN_IP.encode(), 10)
        gw.wait_line(r"\[supervisor\] start 2: /home/http/_main_app2\.rom", 20)
        self.running(2)
        self.assertEqual(done["bytes"], len(blob))
        rrq = [x for x in srv.items if x.get("ev") == "rrq"]
        self.assertTrue(all(x["name"] == "41G" and x["mode"] == "octet" for x in rrq))
        first = [x["t"] for x in rrq if x["n"] == 0]
        silent = [x["t"] for x in rrq if x["n"] == 1]
        third = [x["t"] for x in rrq if x["n"] == 2]
        # An ERROR: the next try 30 s later.
        self.assertAlmostEqual(silent[0] - first[0], 30.0 / SCALE, delta=1.5)
        # Silence: the request again after 7.5, 15 and 22.5 s, then 30 s
        # without a block end the try, and the next one comes 30 s later.
        self.assertEqual(len(silent), 4, silent)
        for a, b in zip(silent, silent[1:]):
            self.assertAlmostEqual(b - a, 7.5 / SCALE, delta=0.4)
        self.assertAlmostEqual(third[0] - silent[0], 60.0 / SCALE, delta=2.0)
        end = time.monotonic() + 5
        while len([x for x in srv.items if x.get("confirm")]) < 5 and time.monotonic() < end:
            srv.pump(0.2)
        srv.pump(0.5)
        rx = [x for x in srv.items if x.get("ev") == "rx" and x.get("n") == 2]
        acks = [x["ack"] for x in rx if "ack" in x and not x.get("confirm")]
        blocks = len(blob) // 512 + 1
        # The duplicate of block 1 is acknowledged again; the damaged, early
        # and foreign copies of block 2 are not.
        self.assertEqual(acks, [1, 1] + list(range(2, blocks + 1)), acks[:6])
        confirms = [x for x in rx if x.get("confirm")]
        self.assertEqual(len(confirms), 5)
        self.assertEqual(len({x["src"] for x in rx}), 1)
        # Installed: the slot that was not running, /etc/autoload naming it.
        self.assertEqual(self.read(board, SLOT2), image)
        self.assertEqual(self.read(board, "/etc/autoload"), SLOT2.encode())
        self.assertEqual(self.read(board, "/etc/fw.conf"), conf)
        self.assertEqual(self.read(board, "/home/http/fw.htm"), b"<html>1</html>")
        keys = stored(board)
        self.assertEqual(keys.get("UPGRADE"), "NO")
        for k in ("UPGR_METHOD", "UPGR_MODE", "UPGR_SERV", "UPGR_FILENAME"):
            self.assertNotIn(k, keys)
        self.assertTrue(any("Download complete!!" in v for v in self.reset_log(board)), self.reset_log(board))
        self.assertFalse(os.path.exists(board.path("/home/ZV41G____,rom")))

    def test_tftp_damaged_container_is_tried_again_and_a_foreign_one_gives_the_module_back(self):
        board, gw = self.start({"board_issue": "5"})
        good, _, _ = firmware()
        body = good[32:]
        crc = zlib.crc32(body) & 0xFFFFFFFF
        damaged = good[:28] + struct.pack(">I", crc ^ 0x10) + body  # one bit of the stored CRC flipped
        foreign, _, _ = firmware(revision=0)  # for the old board; this one is issue 5
        d = tempfile.mkdtemp()
        for name, blob in (("damaged", damaged), ("foreign", foreign)):
            with open(os.path.join(d, name), "wb") as f:
                f.write(blob)
        srv = self.serve(["/usr/bin/python3", "-u", os.path.join(HERE, "testing", "tftppeer.py"), "--bind", LAN_IP,
                          "--file", os.path.join(d, "damaged"), "good", "good=" + os.path.join(d, "foreign")])
        self.order(1, 1, name=b"41G")
        text = "DeMerge:: Merged File CRC error CRC [%08x <> %08x] size [%d <> %d] " % (crc, crc ^ 0x10, len(body),
                                                                                       len(body))
        self.serial.out.wait_for(text.encode(), 60)
        gw.wait_line(r"TFTP: Invalid revision error!", 60)
        self.serial.out.wait_for(b"DeMerge:: mismatch g_oBoardIssue(5) with Revision(0)", 10)
        srv.pump(0.2)
        rrq = [x for x in srv.items if x.get("ev") == "rrq"]
        self.assertEqual([x["n"] for x in rrq], [0, 1])
        # The damaged container: the next try 30 s later.
        self.assertAlmostEqual(rrq[1]["t"] - rrq[0]["t"], 30.0 / SCALE, delta=1.5)
        # The foreign one: not retried, nothing installed, the keys kept;
        # the main loop and the watchdog run again.
        time.sleep(40.0 / SCALE)
        srv.pump(0.5)
        self.assertEqual(len([x for x in srv.items if x.get("ev") == "rrq"]), 2)
        self.assertFalse(os.path.exists(board.path(SLOT2)))
        self.assertFalse(os.path.exists(board.path("/home/ZV41G____,rom")))
        self.assertEqual(stored(board).get("UPGRADE"), "YES")
        state = board.ctl("watchdog")
        self.assertIn("running", state)
        before = int(state.split("pulses ")[1].split()[0])
        end = time.monotonic() + 10
        while int(board.ctl("watchdog").split("pulses ")[1].split()[0]) <= before and time.monotonic() < end:
            time.sleep(0.05)
        self.assertGreater(int(board.ctl("watchdog").split("pulses ")[1].split()[0]), before)
        n = len(self.peer.items)
        self.peer.send(29, b"", port=0)
        self.peer.pump(0.5)
        self.peer.wait(lambda m: m.get("code") == 29 and self.peer.items.index(m) >= n, 10, "a poll answer")

    def ftp(self, board, announce=False, max_cons=0):
        root = tempfile.mkdtemp()
        cmd = ["/usr/bin/python3", "-u", os.path.join(HERE, "testing", "ftppeer.py"), "--bind", LAN_IP, "--root", root]
        if announce:
            cmd.append("--announce")
        if max_cons:
            cmd += ["--max-cons", str(max_cons)]
        return root, self.serve(cmd)

    def commands(self, srv):
        srv.pump(0.5)
        return [x["line"] for x in srv.items if x.get("ev") == "cmd"]

    def test_ftp_passive_then_active_alternate_the_slots(self):
        board, gw = self.start()
        root, srv = self.ftp(board, announce=True)
        big, image, conf = firmware(size=4 * 1024 * 1024, seed=2)
        with open(os.path.join(root, "41G"), "wb") as f:
            f.write(big)
        self.order(2, 1)  # passive, from UPGR_SERV
        gw.wait_line(r"\[supervisor\] start 2: /home/http/_main_app2\.rom", 120)
        cmds = self.commands(srv)
        self.assertEqual(cmds[:4], ["USER user 02da00000002", "PASS quiltmob", "TYPE I", "PASV"])
        self.assertEqual(cmds[4:], ["RETR 41G", "QUIT TRUE"])
        self.assertIn("150 %d bytes" % len(big), [x["line"] for x in srv.items if x.get("ev") == "reply"])
        self.assertEqual([x["text"] for x in srv.items if x.get("ev") == "data_in"], ["02da00000002"])
        self.assertEqual(self.read(board, SLOT2), image)
        self.assertEqual(self.read(board, "/etc/autoload"), SLOT2.encode())
        self.assertTrue(any("FTP Upgrade Complete and Reset" in v for v in self.reset_log(board)))
        # The password is never shown.
        self.assertIn(b"FTP >> PASS ********", self.serial.out.since(0))
        self.assertNotIn(b"quiltmob", self.serial.out.since(0))
        self.assertFalse(any("quiltmob" in t for t in gw.output()))
        # Running slot 2 now: an active transfer (no size announced) goes to slot 1.
        self.running(2)
        self.registered_again(gw)
        srv.stop()
        root, srv = self.ftp(board)
        small, image1, _ = firmware(seed=3)
        with open(os.path.join(root, "41G"), "wb") as f:
            f.write(small)
        self.order(2, 0)
        gw.wait_line(r"\[supervisor\] start 3: /home/_main_app1\.rom", 120)
        cmds = self.commands(srv)
        self.assertEqual(cmds, ["USER user 02da00000002", "PASS quiltmob", "TYPE I", "PORT 198,18,0,2,26,133",
                                "RETR 41G", "QUIT TRUE"])
        self.assertEqual(self.read(board, SLOT1), image1)
        self.assertEqual(self.read(board, "/etc/autoload"), SLOT1.encode())

    def registered_again(self, gw):
        n = len(self.peer.items)
        self.peer.wait(lambda m: m.get("code") == 0 and self.peer.items.index(m) >= n, 30, "status after restart")

    def test_ftp_refused_three_times_then_reset_even_after_a_refused_container(self):
        board, gw = self.start({"board_issue": "5"})
        # First a TFTP download whose container is for the old board: refused,
        # the module given back. That refusal belongs to its own download and
        # does not cut the FTP download's attempts short.
        d = tempfile.mkdtemp()
        with open(os.path.join(d, "41G"), "wb") as f:
            f.write(firmware(revision=0)[0])
        self.serve(["/usr/bin/python3", "-u", os.path.join(HERE, "testing", "tftppeer.py"), "--bind", LAN_IP,
                    "--file", os.path.join(d, "41G"), "good"])
        self.order(1, 1, name=b"41G")
        gw.wait_line(r"TFTP: Invalid revision error!", 60)
        root, srv = self.ftp(board, max_cons=2)  # the listener counts as one
        with open(os.path.join(root, "41G"), "wb") as f:
            f.write(firmware()[0])
        hold = socket.create_connection((LAN_IP, 21), timeout=5)  # takes the one connection
        self.addCleanup(hold.close)
        self.assertTrue(hold.recv(100).startswith(b"220"))
        self.order(2, 0)
        gw.wait_line(r"\[supervisor\] start 2", 30 + 3 * 60 / SCALE + 30)
        srv.pump(0.5)
        gw_connects = [x for x in srv.items if x.get("ev") == "reply" and x["line"].startswith("421")]
        self.assertEqual(len(gw_connects), 3)
        self.assertTrue(any("reboot when upgrade fails" in v for v in self.reset_log(board)), self.reset_log(board))
        self.assertIn(b"FTP Control Return Value Mismatch 0[220:421]", self.serial.out.since(0))
        self.assertEqual(self.read(board, "/etc/autoload"), SLOT1.encode())

if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
