"""The gateway starts once on a simulated DAXL8 board and registers with
the test peer (tools/peer/hubm.py) on the LAN side; it fails when the
gateway ends first (a sanitizer's report ends it) or does not register in
time. tools/test runs it on the optimised AddressSanitizer build, whose
threads have the stacks the program gives them. Inside tools/sandbox:

    tools/sandbox exec -- python3 tools/tests/registers_once.py --daxl build/core/daxl
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testlib"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "core"))
import daxltest  # noqa: E402
from store_image import write_image  # noqa: E402

GW_IP = os.environ.get("DAXL_GW_IP", "198.18.0.2")
LAN_IP = os.environ.get("DAXL_LAN_IP", "198.18.0.1")


def main():
    args, _ = daxltest.parse_args()
    board = daxltest.Board("DAXL8")
    keys = {"HUBPIPADDRESS": LAN_IP, "IPMODE": "LOCAL", "SETDIRECTSENDING": "NO", "IF0DHCP": "FIXED"}
    write_image(board.path("/home/config1"), keys, 4)
    write_image(board.path("/home/config2"), keys, 5)
    peer = daxltest.lan_popen([sys.executable, os.path.join(args.source, "tools", "peer", "hubm.py"),
                               "--bind", LAN_IP, "--gateway", GW_IP],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    gw = daxltest.Gateway(os.path.abspath(args.daxl), board)
    ok, ended = False, None
    try:
        end = time.monotonic() + daxltest.START_TIMEOUT
        while time.monotonic() < end and gw.proc.poll() is None:
            try:
                if board.get("setcadence", timeout=1.0) == "1":  # the tone plan ends the registration
                    ok = True
                    break
            except (OSError, RuntimeError):
                pass  # no control socket yet, or the value is not offered yet
            time.sleep(0.05)
        ended = gw.proc.poll()
    finally:
        gw.stop()
        daxltest.kill(peer)
        board.close()
    out = gw.output()
    if not ok or ended is not None:
        print("registers_once: the gateway %s; its last lines:" %
              ("ended with %s" % ended if ended is not None else "did not register in time"))
        print("\n".join(out[-60:]))
        return 1
    print("registers_once: the gateway registered with the test peer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
