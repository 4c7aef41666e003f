"""Start-up configuration of the real gateway on a simulated board: the key
set an empty store gets, and how stored keys start (VLAN tag on eth0, mode
keys, DHCP identity from the sandbox's eth0). The parameter store images are
read and written here with an implementation of their own."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "testlib"))
import daxltest  # noqa: E402
from store_image import stored, write_image  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
class StartUp(unittest.TestCase):
    def start(self, keys=None):
        board = daxltest.Board("DAXL8")
        self.addCleanup(board.close)
        if keys is not None:
            write_image(board.path("/home/config1"), keys, 4)
            write_image(board.path("/home/config2"), keys, 5)
        gw = daxltest.Gateway(ARGS.daxl, board)
        self.addCleanup(gw.stop)
        gw.wait_line(r"\[DEBUG\] Timer_1_HISR: ")
        gw.wait_ctl()
        return board, gw

    def test_empty_store_gets_the_key_set(self):
        board, _ = self.start()
        self.assertEqual(stored(board), {
            "IPMODE": "LOCAL", "SETDIRECTSENDING": "YES", "HUBPIPADDRESS": "10.10.10.2",
            "IF0DHCP": "FIXED", "IF0DHCP_A": "Static", "NETWORK_JITTER": "20",
            "IF0ENABLED": "YES", "IMPEDANCE": "0000",
            # The LLDP switches' defaults, whose commit also stores the own
            # identity that start-up configuration read.
            "LLDP_CTRL_LAN1": "1", "LLDP_MEDCTRL_LAN1": "0",
            "IF0IPADDRESS": "198.18.0.2", "IF0IPADDRESS_A": "198.18.0.2",
            "IF0IPGATEWAY": "198.18.0.1", "IF0IPGATEWAY_A": "198.18.0.1",
            "IF0IPNETMASK": "255.255.255.0", "IF0IPNETMASK_A": "255.255.255.0",
            "IF0MAC": "02:da:00:00:00:02"})
        self.assertIn("vlan eth0 untagged", board.ctl("kpriv"))

    def test_stored_keys_start_as_configured(self):
        cases = [
            ("remote", {"IPMODE": "REMOTE", "SETDIRECTSENDING": "NO"},
             {"IPMODE": "REMOTE", "SETDIRECTSENDING": "NO"}, "vlan eth0 untagged"),
            ("local, other mode text", {"IPMODE": "local"}, {"IPMODE": "LOCAL", "SETDIRECTSENDING": "YES"},
             "vlan eth0 untagged"),
            ("vlan 0", {"IF0VLANTAG": "0", "IF0PRIORITYTAG": "6"}, {"IF0VLANTAG": "0"},
             "vlan eth0 priority 6 id 0"),
            ("vlan 100", {"IF0VLANTAG": "100"}, {}, "vlan eth0 priority 0 id 100"),
            ("vlan empty", {"IF0VLANTAG": ""}, {}, "vlan eth0 untagged"),
            ("dhcp", {"IF0DHCP": "DHCP"}, {"IF0DHCP": "DHCP", "IF0DHCP_A": "Dynamic"}, "vlan eth0 untagged"),
        ]
        for name, keys, want, vlan in cases:
            with self.subTest(name):
                board, gw = self.start(keys)
                got = stored(board)
                for k, v in want.items():
                    self.assertEqual(got.get(k), v, k)
                self.assertIn(vlan, board.ctl("kpriv"))
                gw.stop()


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
