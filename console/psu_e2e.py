"""The cabinet power-supply monitor end to end: the real gateway registers
with the test peer (tools/peer/hubm.py) in the sandbox's LAN namespace; the
peer's attributes switch monitoring on with a cabinet number; the test
plays the cabinet monitor on the serial console's pseudo-terminal: the
cabinet-number command and status request, its echo frame, status frames
acknowledged and reaching the peer as cabinet reports (code 1, IE 127
sub-IE 7), repeats and invalid texts neither acknowledged nor forwarded,
the command repeated without an answer and for a wrong number, and the
console given back when monitoring is switched off. The monitor's texts
are read on a remote maintenance session, which holds the print channel
while the UART is the monitor's."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
sys.path.insert(0, os.path.join(HERE, "..", "core"))
import daxltest  # noqa: E402
import peercmds_e2e  # noqa: E402  (its LAN-side peer)
from store_image import write_image  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
LAN_IP = os.environ.get("DAXL_LAN_IP", "198.18.0.1")
tlv = daxltest.tlv


def frame(text):
    return b"\n\n" + text + b"\n\n\x18"


def attributes(check, cabinet=None):
    """Attribute message IEs: sub-IE 6 cabinet check, sub-IE 8 its number."""
    sub = tlv(6, bytes([check]))
    if cabinet is not None:
        sub += tlv(8, cabinet.to_bytes(2, "big"))
    return tlv(127, sub)


class CabinetMonitor(daxltest.ConsoleGateway, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not daxltest.in_sandbox():
            raise unittest.SkipTest("needs tools/sandbox")

    def setUp(self):
        keys = {"HUBPIPADDRESS": LAN_IP, "IPMODE": "LOCAL", "SETDIRECTSENDING": "NO", "IF0DHCP": "FIXED"}

        def prepare(board):
            write_image(board.path("/home/config1"), keys, 4)
            write_image(board.path("/home/config2"), keys, 5)
        self.peer = peercmds_e2e.Peer()
        self.addCleanup(self.peer.stop)
        self.start_console(ARGS.daxl, "DAXL8", prepare=prepare)
        i, _ = self.peer.wait(31, 15)
        self.peer.wait(0, 10, start=i)
        self.tcp = self.remote_login()

    def uart(self, want, start, timeout=5):
        """Waits for exact bytes on the serial line from start on; the offset past them."""
        return self.serial.out.wait_for(want, start=start, timeout=timeout)

    def reports(self, start=0):
        return [daxltest.ie(daxltest.ie(m["area"], 127), 7) for m in self.peer.msgs[start:] if m.get("code") == 1]

    def test_monitoring_through_the_serial_line(self):
        s = self.serial.out
        m = s.mark()
        t = self.tcp.out.mark()
        self.peer.send(7, attributes(1, 7))
        end = self.uart(b"\x1asetcn 007\r\x15", m)
        self.tcp.out.wait_for(b" psu_mon> ctrl-message: 01\n\r psu_mon> command: setcn 007\n\r", start=t)
        self.assertEqual(s.since(m), b"\x1asetcn 007\r\x15", "nothing of the console on the monitor's line")

        # The echo frame with the number: acknowledged, status asked again.
        t = self.tcp.out.mark()
        self.serial.type(frame(b"MC007 SET OK"))
        end = self.uart(b"\x06\x15", end)
        self.tcp.out.wait_for(b" psu_mon> set of mc(7) is ok!, start monitoring...\n\r"
                              b" psu_mon> start monitoring...\n\r", start=t)

        # Status texts: new ones acknowledged and reported; a repeat, an
        # invalid one and a CAN outside a frame (answered) are not reported.
        n = len(self.peer.msgs)
        t = self.tcp.out.mark()
        self.serial.type(frame(b"MC007 PSU1 FAIL"))
        end = self.uart(b"\x06", end)
        self.peer.wait(1, 5, start=n)
        self.tcp.out.wait_for(b" psu_mon> rcv_msg:MC007 PSU1 FAIL[eol]\n\r", start=t)
        self.serial.type(frame(b"MC007 PSU1 FAIL"))
        self.serial.type(frame(b"MC007XY"))
        self.tcp.out.wait_for(b" psu_mon> decoding-error:-6\n\r", start=t)
        self.serial.type(frame(b"PSU2 FAIL"))
        self.tcp.out.wait_for(b" psu_mon> decoding-error:-2\n\r", start=t)
        self.serial.type(b"\x18")
        end = self.uart(b"\x06", end)
        self.serial.type(frame(b"MC007 PSU1 OK"))
        end = self.uart(b"\x06", end)
        self.peer.drain(0.5)
        self.assertEqual(self.reports(n), [b"MC007 PSU1 FAIL", b"MC007 PSU1 OK"])
        self.assertEqual(s.since(end), b"", "nothing more was acknowledged")

        # Off: the console has its line back (a key starts a login there).
        t = self.tcp.out.mark()
        self.peer.send(7, attributes(0))
        self.tcp.out.wait_for(b" psu_mon> ctrl-message: 00\n\r psu_mon> stop monitoring...\n\r", start=t)
        self.tcp.close()
        # a key until one starts the login (the line comes back once the
        # remote session has ended, which a busy machine may make late)
        m = s.mark()
        banner = daxltest.onlcr(daxltest.login_banner(self.model))
        for _ in range(30):
            self.serial.type(b"k")
            try:
                self.uart(banner, m, timeout=1)
                break
            except TimeoutError:
                pass
        else:
            self.uart(banner, m, timeout=0)

    def test_cabinet_number_repeated_until_answered(self):
        s = self.serial.out
        m = s.mark()
        t = self.tcp.out.mark()
        self.peer.send(7, attributes(1, 9))
        end = self.uart(b"\x1asetcn 009\r\x15", m)
        # No answer within 1000 polls: the command again.
        end = self.uart(b"\x1asetcn 009\r\x15", end, timeout=10)
        self.tcp.out.wait_for(b" psu_mon> set of mc(9), no response!, set again...\n\r", start=t)
        # An echo with another number: acknowledged, then the command again.
        self.serial.type(frame(b"MC008 SET OK"))
        end = self.uart(b"\x06\x1asetcn 009\r\x15", end)
        self.tcp.out.wait_for(b" psu_mon> set of mc(9) is fail!, set again...\n\r", start=t)
        self.serial.type(frame(b"MC009 SET OK"))
        self.uart(b"\x06\x15", end)
        self.tcp.out.wait_for(b" psu_mon> set of mc(9) is ok!, start monitoring...\n\r", start=t)


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
