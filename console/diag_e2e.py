"""The console's diagnostics in the real gateway, end to end in the sandbox
over a remote maintenance session: ping to the LAN host with tshark seeing
the echoes, names through dnsmasq, arping finding the LAN host and a
duplicate of the gateway's own address, the thread registry and a thread's
trace, memory dump and write with their errors, PHY registers through the
simulated PHY, and the relay driver's files with the snapshot of real RTP,
compound RTCP and UDP-encapsulated ESP datagrams, whose decode is checked
against tshark's decode of the same captured bytes."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "testlib"))
import daxltest  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
GW = os.environ.get("DAXL_GW_IP", "198.18.0.2")
LAN = os.environ.get("DAXL_LAN_IP", "198.18.0.1")
LAN_MAC = os.environ.get("DAXL_LAN_MAC", "")


class Capture:
    """tshark on the LAN end of the link; rows of fields after stop()."""

    def __init__(self, bpf):
        self.file = tempfile.NamedTemporaryFile(suffix=".pcap", delete=False).name
        os.chmod(self.file, 0o666)
        self.proc = daxltest.lan_popen(["tshark", "-q", "-i", "lan0", "-f", bpf, "-w", self.file],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 15
        while b"Capturing on" not in self.proc.stderr.read1(4096):
            if time.monotonic() > deadline:
                raise TimeoutError("tshark did not start")

    def stop(self):
        time.sleep(0.3)
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stderr.close()

    def close(self):
        if self.proc.poll() is None:
            self.stop()
        os.unlink(self.file)

    def rows(self, fields, flt):
        args = ["tshark", "-r", self.file, "-Y", flt, "-T", "fields"]
        for f in fields:
            args += ["-e", f]
        out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
        return [ln.split("\t") for ln in out.splitlines() if ln]


def read_text(path):
    with open(path) as f:
        return f.read()


def lan_send(port, payload, sport=40000):
    """One UDP datagram from the LAN host to the gateway."""
    src = ("import socket,sys; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(('%s',%d)); "
           "s.sendto(bytes.fromhex(sys.argv[1]),('%s',%d))" % (LAN, sport, GW, port))
    daxltest.lan([sys.executable, "-c", src, payload.hex()], check=True)


def dumped_frame(out):
    """The bytes of the snapshot's hex dump lines ("0000: 02 da ...")."""
    data = b""
    for m in re.finditer(rb"([0-9a-f]{4}):((?: [0-9a-fA-F]{2})+)\n\r", out):
        data += bytes.fromhex(m.group(2).decode())
    return data


def tshark_fields(frame, fields, decode_as=None):
    """tshark's values of the fields in one frame (each a list, "," split)."""
    with tempfile.TemporaryDirectory() as d:
        txt, pcap = os.path.join(d, "f.txt"), os.path.join(d, "f.pcap")
        with open(txt, "w") as f:
            f.write("0000 " + " ".join("%02x" % b for b in frame) + "\n")
        subprocess.run(["text2pcap", "-q", txt, pcap], check=True)
        args = ["tshark", "-r", pcap, "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=,"]
        if decode_as:
            args += ["-d", decode_as]
        for fl in fields:
            args += ["-e", fl]
        out = subprocess.run(args, capture_output=True, text=True, check=True).stdout.rstrip("\n")
    return dict(zip(fields, [v.split(",") if v else [] for v in out.split("\t")]))


def shown(out, label):
    """Every value the decode printed after a label ("   ssrc: ...")."""
    return [m.group(1).decode() for m in re.finditer(rb"\n\r *" + re.escape(label.encode()) + rb": ([^\n\r]*)(?=\n\r)",
                                                     out)]


def number(text):
    """A decoded number as the console prints it ("66051l" has the 'l' of its format)."""
    return int(text.rstrip("l"), 0)


class Diagnostics(daxltest.ConsoleGateway, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not daxltest.in_sandbox():
            raise unittest.SkipTest("needs tools/sandbox")

    def setUp(self):
        self.start_console(ARGS.daxl, "DAXL8")
        if self._testMethodName != "test_duplicate_address":
            self.c = self.remote_login()

    def line(self, typed, timeout=20):
        return self.run_line(self.c, typed.encode() + b"\r", timeout)

    def test_ping_dns_arping(self):
        cap = Capture("icmp or arp or udp port 53")
        self.addCleanup(cap.close)
        out = self.line("ping -c2 -i0.2 " + LAN)
        replies = re.findall(rb" reply from 198\.18\.0\.1: seq=(\d) time=(\d+)\.(\d{3}) ms\n\r", out)
        self.assertEqual([r[0] for r in replies], [b"1", b"2"], out)
        out = self.line("ping -c1 -w0.2 198.18.0.77")
        self.assertIn(b" ping, failure(-4)\n\r", out)  # nobody has the address: no next hop

        dns = daxltest.lan_popen(["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--port=53",
                                  "--listen-address=" + LAN, "--bind-interfaces", "--no-resolv", "--no-hosts",
                                  "--address=/lanhost.test/" + LAN, "--local=/test/", "--local-ttl=300",
                                  "--log-queries", "--log-facility=-"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: (dns.kill(), dns.wait(5), dns.stdout.close()))
        # it answers once it says it started (it binds first)
        out, end, line = daxltest.LineReader(dns.stdout), time.monotonic() + 15, ""
        while "started" not in line:
            line = out.line(max(end - time.monotonic(), 0))
            self.assertIsNotNone(line, "dnsmasq did not start")
        out = self.line("ping -d%s -c1 lanhost.test" % LAN)
        self.assertIn(b" lanhost.test -> 198.18.0.1, ttl=300 seconds\n\r", out)
        self.assertRegex(out, rb" reply from 198\.18\.0\.1: seq=1 time=\d+\.\d{3} ms\n\r")
        out = self.line("ping -d%s -c1 nobody.test" % LAN)
        self.assertIn(b" dns query not found!\n\r", out)
        # No server given and none configured: the query goes to server 0.
        out = self.line("ping -c1 lanhost.test")
        self.assertRegex(out, rb" dns query error=-\d+\n\r")

        out = self.line("arping " + LAN)
        self.assertIn(b" responded mac -> %s\n\r" % LAN_MAC.encode(), out)
        self.assertNotIn(b"duplicated", out)
        out = self.line("arping -s -c2 -i0.1 " + LAN)
        self.assertEqual(out.count(b" an arp request was sent!\n\r"), 2, out)
        out = self.line("arping -c1 -w0.2 " + GW)
        self.assertIn(b" no reply!\n\r", out)
        cap.stop()
        rows = cap.rows(["icmp.type", "ip.src", "ip.dst"], "icmp")
        self.assertEqual(rows, [["8", GW, LAN], ["0", LAN, GW]] * 3, "two pings and the named one")
        q = cap.rows(["dns.qry.name", "dns.flags.response", "ip.dst"], "dns")
        self.assertEqual(q, [["lanhost.test", "0", LAN], ["lanhost.test", "1", GW], ["nobody.test", "0", LAN],
                             ["nobody.test", "1", GW]])
        arps = cap.rows(["arp.opcode", "arp.src.proto_ipv4", "arp.dst.proto_ipv4"], "arp.opcode == 1 && eth.src == "
                        + os.environ["DAXL_GW_MAC"])
        self.assertIn(["1", GW, LAN], arps)
        self.assertIn(["1", GW, GW], arps)

    def test_duplicate_address(self):
        # A host on the LAN that holds the gateway's own address answers the
        # probe for it (on the serial console: the LAN cannot reach the
        # gateway's address while it holds it).
        self.serial_login()
        out = self.serial_line(b"arping -c1 -w0.3 %s\r" % GW.encode(), daxltest.PROMPT)
        self.assertIn(b" no reply!", out)
        L = ["ip", "netns", "exec", os.environ["DAXL_LAN_NS"]]
        subprocess.run(L + ["ip", "addr", "add", GW + "/32", "dev", "lan0"], check=True)
        self.addCleanup(subprocess.run, L + ["ip", "addr", "del", GW + "/32", "dev", "lan0"])
        subprocess.run(L + ["sysctl", "-qw", "net.ipv4.conf.lan0.accept_local=1"], check=True)
        out = self.serial_line(b"arping %s\r" % GW.encode(), daxltest.PROMPT)
        self.assertIn(daxltest.onlcr(b" responded mac -> %s\n\r !!!duplicated ip address!!!\n\r"
                                     % LAN_MAC.encode()), out)

    def test_threads_memory_phy(self):
        out = self.line("ts")
        entries = re.findall(rb"\[(\d\d)\] pid=(\d+), entry=([^\n\r]+)\n\r", out)
        names = [e[2] for e in entries]
        for n in (b"main", b"Maint_Task", b"LMON_Task", b"Init_Task"):
            self.assertIn(n, names)
        self.assertEqual([int(e[0]) for e in entries], list(range(len(entries))))
        pid = int(entries[0][1])
        out = self.line("ts %d" % pid)
        self.assertIn(b"Pid:\t%d" % pid, out)
        self.assertIn(b"error=-3\n\r", self.line("ts 1"))

        cases = [
            ("mw 10000000 0x12345678", b"\n\r  Addr(0x10000000) : old(0x00000000) ==> new(0x12345678)"),
            ("mr.1 10000000 4", b"\n\r 10000000 78 56 34 12 xV4."),
            ("mr 10000002", b"\n\r 10000000 12345678 00000000 00000000 00000000 .4Vx............"),
            ("mr.3 10000000", b"\n\r read align error! valid - 1, 2, or 4"),
            ("mr 0x30000000", b"\n\r invalid address range! addr=0x30000000"),
            ("mw.2 10000001 1", b"\n\r addresse alignment error!"),
            ("mw.4 10000002 1", b"\n\r addresse alignment error!"),
            ("mw 30000000 1", b"\n\r invalid address input!"),
            ("mw 10000000", b"\n\r Memory write, need more input!"),
        ]
        for typed, want in cases:
            with self.subTest(typed=typed):
                self.assertIn(want, self.line(typed))
        out = self.line("mr.1 101FFFF0 64")
        self.assertEqual(len(re.findall(rb"\n\r 101FFF[0-9A-F]{2} ", out)), 1, out)

        out = self.line("phy get 2")
        self.assertIn(b" mdio read about lan2\n\r [0x02] : 0x0022\n\r", out)
        self.line("phy set 4 01e1")
        self.assertIn("r4=01e1", self.board.ctl("phy show 1"))
        self.assertIn(b" [0x04] : 0x01e1\n\r", self.line("phy get 4"))
        out = self.line("phy get 20")
        self.assertEqual(len(re.findall(rb" \[0x[0-9a-f]{2}\] : 0x[0-9a-f]{4}\n\r", out)), 32)

    def snapshot(self, typed, port, payload):
        """rd armed, a datagram from the LAN, the console's answer."""
        m = self.c.out.mark()
        self.c.send(typed.encode() + b"\r")
        dump = self.board.path("/proc/driver/relay_dump")
        deadline = time.monotonic() + 5
        while not read_text(dump).startswith("ip="):
            self.assertLess(time.monotonic(), deadline, "no capture request")
            time.sleep(0.01)
        lan_send(port, payload, sport=port)
        end = self.c.out.wait_for(daxltest.PROMPT, start=m, timeout=20)
        return self.c.out.since(m)[:end - m]

    def check_common(self, out, frame, t):
        self.assertEqual(shown(out, "dest-ip"), t["ip.dst"])
        self.assertEqual(shown(out, "src-ip"), t["ip.src"])
        self.assertEqual([int(v, 16) for v in shown(out, "ttl")], [int(t["ip.ttl"][0])])
        self.assertEqual([int(v, 16) for v in shown(out, "id")], [int(t["ip.id"][0], 16)])
        self.assertEqual(shown(out, "len "), [str(len(frame))])
        self.assertEqual(shown(out, "src-port"), t["udp.srcport"])
        self.assertEqual(shown(out, "dest-port"), t["udp.dstport"])

    def test_relay_files_and_snapshots(self):
        out = self.line("rs")
        self.assertRegex(out, rb" STAT:         RX         TX       DROP  DROP_SSRC     MC_GEN\n\r +\d+ +\d+ +\d+")
        out = self.line("rp 8002")
        self.assertRegex(out, rb"\r\n port: side[^\n\r]*\n\r 8002: net  rtp [^\n\r]*\n\r")
        self.assertIn(b"9999, not registered relay port!", self.line("rport 9999"))
        self.assertIn(b"security associations: 0", self.line("rc"))
        self.assertEqual(self.line("srtp rx"), b"srtp rx\n\r" + daxltest.PROMPT)  # no context, no block
        before = self.board.ctl("netc log").count("IOCTL_RELEASE_SRTP")
        self.line("srtp release all")
        self.assertEqual(self.board.ctl("netc log").count("IOCTL_RELEASE_SRTP"), before + 2)

        # RTP with two contributing sources, towards the first port's RTP socket.
        rtp = bytes([0x92, 0xe0, 0x12, 0x34, 0, 1, 2, 3, 0xde, 0xad, 0xbe, 0xef]) + bytes.fromhex(
            "1111111122222222") + bytes(160)
        out = self.snapshot("rd port=8002 rtp decode wait=5", 8002, rtp)
        frame = dumped_frame(out)
        self.assertTrue(frame.endswith(rtp))
        self.assertRegex(out, rb"capture time: \d{4}/\d\d/\d\d, \d\d:\d\d:\d\d-\d+\.\d{3} \n\r")
        t = tshark_fields(frame, ["ip.src", "ip.dst", "ip.ttl", "ip.id", "udp.srcport", "udp.dstport", "rtp.version",
                                  "rtp.cc", "rtp.p_type", "rtp.seq", "rtp.timestamp", "rtp.ssrc", "rtp.csrc.item"],
                          "udp.port==8002,rtp")
        self.check_common(out, frame, t)
        self.assertIn(b"   version: %s, ext=yes cc=%s\n\r" % (t["rtp.version"][0].encode(), t["rtp.cc"][0].encode()), out)
        self.assertIn(b"    payload: %s, marker=yes\n\r" % t["rtp.p_type"][0].encode(), out)
        self.assertEqual(shown(out, "sequence"), t["rtp.seq"])
        self.assertEqual([number(v) for v in shown(out, "timestamp")], [int(t["rtp.timestamp"][0])])
        self.assertEqual([int(v, 16) for v in shown(out, "ssrc")], [int(t["rtp.ssrc"][0], 16)])
        self.assertEqual([int(v, 16) for v in shown(out, "csrc")], [int(v, 16) for v in t["rtp.csrc.item"]])
        self.assertEqual(shown(out, "p_len"), ["160"])
        self.assertEqual(read_text(self.board.path("/proc/driver/relay_dump")), "stop")

        # Receiver report (32 bytes), source description, goodbye; the odd port decodes RTCP.
        rtcp = (bytes([0x81, 201, 0, 7]) + bytes.fromhex("01020304" "0a0b0c0d" "05000102" "00034321" "0000004d"
                                                         "11223344" "00010000") +
                bytes([0x81, 202, 0, 3]) + bytes.fromhex("01020304") + bytes([1, 5]) + b"alice" + bytes(1) +
                bytes([0x81, 203, 0, 1]) + bytes.fromhex("01020304"))
        out = self.snapshot("rd port=8003 decode wait=5", 8003, rtcp)
        frame = dumped_frame(out)
        self.assertTrue(frame.endswith(rtcp))
        t = tshark_fields(frame, ["ip.src", "ip.dst", "ip.ttl", "ip.id", "udp.srcport", "udp.dstport", "rtcp.pt",
                                  "rtcp.length", "rtcp.senderssrc", "rtcp.ssrc.identifier", "rtcp.ssrc.fraction",
                                  "rtcp.ssrc.cum_nr", "rtcp.ssrc.high_cycles", "rtcp.ssrc.high_seq",
                                  "rtcp.ssrc.jitter", "rtcp.ssrc.lsr", "rtcp.ssrc.dlsr", "rtcp.sdes.type",
                                  "rtcp.sdes.length", "rtcp.sdes.text"],
                          "udp.port==8003,rtcp")
        self.check_common(out, frame, t)
        self.assertEqual(t["rtcp.pt"], ["201", "202", "203"])
        labels = re.findall(rb"\n\r  (receiver report packet|source description packet|goodbye packet)\n\r", out)
        self.assertEqual(labels, [b"receiver report packet", b"source description packet", b"goodbye packet"])
        self.assertEqual([number(v) for v in shown(out, "rtcp_len")], [(int(v) + 1) * 4 for v in t["rtcp.length"]])
        self.assertEqual(int(shown(out, "ssrc")[0], 16), int(t["rtcp.senderssrc"][0], 16))
        block = {"ssrc": int(t["rtcp.ssrc.identifier"][0], 16), "fraction lost": int(t["rtcp.ssrc.fraction"][0]),
                 "cum. number": int(t["rtcp.ssrc.cum_nr"][0]), "seq. cycles": int(t["rtcp.ssrc.high_cycles"][0]),
                 "highest cycles": int(t["rtcp.ssrc.high_seq"][0]), "int-jitter": int(t["rtcp.ssrc.jitter"][0]),
                 "last SR time": int(t["rtcp.ssrc.lsr"][0], 0), "SR delay": int(t["rtcp.ssrc.dlsr"][0])}
        after = out[out.index(b"[report block]"):]
        for label, want in block.items():
            got = shown(after, label)[0]
            self.assertEqual(int(got, 16) if label == "ssrc" else number(got), want, label)
        self.assertEqual(number(shown(out, "cname")[0]), int(t["rtcp.sdes.type"][0]))
        self.assertEqual(number(shown(out, "len")[0]), int(t["rtcp.sdes.length"][0]))
        self.assertEqual(shown(out, "name"), t["rtcp.sdes.text"])

        # ESP in UDP (RFC 3948) to the RTP port.
        esp = bytes.fromhex("00001001" "00000007") + bytes(range(24))
        out = self.snapshot("rd port=8002 udpencap decode wait=5", 8002, esp)
        frame = dumped_frame(out)
        t = tshark_fields(frame, ["ip.src", "ip.dst", "ip.ttl", "ip.id", "udp.srcport", "udp.dstport", "esp.spi",
                                  "esp.sequence"], "udp.port==8002,udpencap")
        self.check_common(out, frame, t)
        self.assertIn(b"\n\r [udp-encapsulated]\n\r", out)
        self.assertEqual(int(shown(out, "spi")[0], 16), int(t["esp.spi"][0], 0))
        self.assertEqual(int(shown(out, "sequence")[0], 16), int(t["esp.sequence"][0]))

        # Nothing comes: only the first line, and the capture is stopped.
        out = self.line("rd port=8010 wait=1")
        self.assertEqual(out, b"rd port=8010 wait=1\n\r\r\n" + daxltest.PROMPT)
        self.assertEqual(read_text(self.board.path("/proc/driver/relay_dump")), "stop")


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
