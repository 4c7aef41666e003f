"""Firmware downloads end to end in the sandbox: the real gateway under the
supervisor, the test peer (tools/peer/hubm.py) ordering the upgrade with
message 8, and on the LAN side a scripted per-block-CRC TFTP server
(web/testing/tftppeer.py) or Debian's pyftpdlib as the peer's FTP service
(web/testing/ftppeer.py). Containers are built here with Python's zlib and
gzip (web/testing/fwcontainer.py). Board time runs 10 times faster, so the
download's 30 s and 60 s waits take 3 s and 6 s."""
import os
import random
import re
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
import fwcontainer  # noqa: E402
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

    def tftp_server(self, blob, *args):
        """The scripted TFTP server serving blob as 41G, with its scenarios."""
        d = tempfile.mkdtemp()
        path = os.path.join(d, "41G")
        with open(path, "wb") as f:
            f.write(blob)
        return self.serve(["/usr/bin/python3", "-u", os.path.join(HERE, "testing", "tftppeer.py"), "--bind", LAN_IP,
                           "--file", path] + list(args))

    def read(self, board, path):
        with open(board.path(path), "rb") as f:
            return f.read()

    def reset_log(self, board):
        return [v for k, v in stored(board).items() if k.startswith("RESET_") and k != "RESET_CNT"]

    def test_tftp_error_silence_and_damaged_blocks_then_install_and_restart_on_the_new_slot(self):
        board, gw = self.start()
        blob, image, conf = firmware()
        srv = self.tftp_server(blob, "error", "silent", "faults")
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

    def test_tftp_packets_of_another_sender_never_hold_a_try_open(self):
        board, gw = self.start()
        blob, image, _ = firmware()
        # The first try: block 1, then only another port of the server's
        # address sends block 2, for 100 s of board time.
        srv = self.tftp_server(blob, "--flood", str(100.0 / SCALE), "flood", "good")
        self.order(1, 1, name=b"41G")
        flood = srv.wait(lambda x: x.get("ev") == "flood", 30, "the stream")
        gave_up = srv.wait(lambda x: x.get("ev") == "rx" and x.get("n") == 0 and x.get("error") == 0, 60,
                           "the first try's end")
        again = srv.wait(lambda x: x.get("ev") == "rrq" and x["n"] == 1, 60, "the next try")
        end = srv.wait(lambda x: x.get("ev") == "flood_end", 60, "the stream's end")
        # 30 s without the block end the try, 30 s later the next one comes,
        # both while the stream goes on.
        self.assertAlmostEqual(gave_up["t"] - flood["t"], 30.0 / SCALE, delta=1.0)
        self.assertAlmostEqual(again["t"] - gave_up["t"], 30.0 / SCALE, delta=1.5)
        self.assertLess(again["t"], end["t"])
        gw.wait_line(r"\[supervisor\] start 2: /home/http/_main_app2\.rom", 60)
        self.running(2)
        self.registered_again(gw)
        self.assertEqual(self.read(board, SLOT2), image)

    def web(self, *args, data=None):
        """curl in the LAN namespace: (exit status, body)."""
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "b")
            cmd = ["curl", "-s", "--max-time", "60", "-o", out] + list(args)
            if data is not None:
                cmd += ["--data-raw", data]
            rc = daxltest.lan(cmd).returncode
            with open(out, "rb") if os.path.exists(out) else open(os.devnull, "rb") as f:
                return rc, f.read()

    def web_token(self):
        end = time.monotonic() + daxltest.START_TIMEOUT
        while True:
            rc, body = self.web("http://%s/settings.htm" % GW_IP)
            m = re.search(rb'name="CSRF" value="([0-9a-f]{32})"', body)
            if m:
                return m.group(1).decode()
            self.assertLess(time.monotonic(), end, "no form token")
            time.sleep(0.2)

    def upload(self, token, blob, name):
        """A firmware upload through the page; the page it leads to."""
        d = tempfile.mkdtemp()
        path = os.path.join(d, name)
        with open(path, "wb") as f:
            f.write(blob)
        rc, body = self.web("-F", "CSRF=" + token, "-F", "ROMFILE=@%s;filename=%s" % (path, name),
                            "http://%s/upgrade.htm" % GW_IP)
        self.assertEqual(rc, 0)
        m = re.search(rb"URL=([a-z]+\.htm)", body)
        return m.group(1).decode() if m else body

    def test_two_web_installs_in_a_run_leave_the_next_start_a_whole_image(self):
        board, gw = self.start()
        stand_in = self.read(board, SLOT1)

        def bad(seed):
            # An application entry whose inflated-size field is wrong, under
            # a valid CRC: the installer removes the slot and then fails.
            raw = bytearray(fwcontainer.entry(5, firmware(size=20000, seed=seed)[1], gzip_it=True))
            raw[12 + 16:12 + 20] = struct.pack(">I", 20000 + 1000)
            return Container(1).add_raw(bytes(raw)).build()

        def good(seed):
            img = firmware(size=60000, seed=seed)[1]
            return Container(1).add(5, img).build(), img

        a, img_a = good(11)
        c, img_c = good(13)
        d, img_d = good(14)
        # (uploads with the pages they lead to, the slot of the next start, what it holds)
        runs = [
            ([(a, "upsuccess.htm"), (bad(12), "upfail.htm")], SLOT1, stand_in),   # good then bad
            ([(bad(12), "upfail.htm"), (a, "upsuccess.htm")], SLOT2, img_a),     # bad then good
            ([(c, "upsuccess.htm"), (d, "upsuccess.htm")], SLOT1, img_d),        # good then good
        ]
        for start, (uploads, slot, image) in enumerate(runs, 1):
            token = self.web_token()
            for i, (blob, page) in enumerate(uploads):
                self.assertEqual(self.upload(token, blob, "ab41G-%d-%d.rom" % (start, i)), page, (start, i))
            self.web("http://%s/index.htm" % GW_IP, data="CSRF=%s&RESET=1" % token)
            gw.wait_line(r"\[supervisor\] start %d: %s$" % (start + 1, re.escape(slot)), 60)
            self.running(start + 1)
            self.registered_again(gw)
            self.assertEqual(self.read(board, "/etc/autoload"), slot.encode())
            self.assertEqual(self.read(board, slot), image, start)
        self.assertEqual(self.read(board, SLOT2), img_a)  # the image run by start 3, kept by start 3's installs


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
