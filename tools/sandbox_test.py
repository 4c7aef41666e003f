"""The sandbox leaves nothing behind on the host: its namespaces, its veth
pair and the System V queues made inside are gone after it ends. Other
sandboxes may run at the same time, so only this run's names are checked."""
import os
import subprocess
import tempfile
import unittest

SANDBOX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sandbox")
KEY = 0x4441584C  # a queue key made inside the sandbox

MAKE_QUEUE = ("import ctypes; libc = ctypes.CDLL(None, use_errno=True); "
              f"assert libc.msgget({KEY}, 0o1600) >= 0")


def host_names():
    ns = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
    return ns + links


def host_has_queue():
    q = subprocess.run(["ipcs", "-q"], capture_output=True, text=True).stdout
    return ("0x%08x" % KEY) in q


class Sandbox(unittest.TestCase):
    def test_nothing_left_behind(self):
        script = ("ip -o addr show eth0 | grep -q 198.18.0.2/24 && "
                  "ip netns exec $DAXL_LAN_NS ping -c1 -W2 198.18.0.2 >/dev/null && "
                  f"python3 -c '{MAKE_QUEUE}' && ipcs -q | grep -q 0x{KEY:08x} && "
                  "echo $DAXL_GW_NS $DAXL_LAN_NS")
        p = subprocess.run([SANDBOX, "exec", "--", "bash", "-c", script],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        names = p.stdout.split()
        self.assertEqual(len(names), 2)
        pid = names[0].split("-")[2]
        left = host_names()
        for n in names + ["veth-" + pid, "vlan-" + pid]:
            self.assertNotIn(n, left, "left behind on the host")
        self.assertFalse(host_has_queue(), "queue of the sandbox visible on the host")

    def test_nat_translates_and_randomises_the_source(self):
        # The WAN side says when it listens; only then is the datagram sent.
        probe = (
            "f=$(mktemp); ip netns exec $DAXL_WAN_NS python3 -c '"
            "import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
            "s.bind((\"198.19.0.2\", 5588)); print(\"ready\", flush=True); s.settimeout(60); "
            "d, a = s.recvfrom(100); print(a[0], a[1])' >$f & "
            "for i in $(seq 1200); do grep -q ready $f && break; sleep 0.05; done; "
            "python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
            "s.bind((\"198.18.0.2\", 5588)); s.sendto(b\"x\", (\"198.19.0.2\", 5588))'; "
            "wait $!; rc=$?; tail -n +2 $f; rm -f $f; exit $rc")
        p = subprocess.run([SANDBOX, "exec", "--nat", "--", "bash", "-c", probe],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        ip, port = p.stdout.split()
        self.assertEqual(ip, "198.19.0.1")
        self.assertNotEqual(port, "5588")

    def test_record_holds_the_names_while_it_runs(self):
        with tempfile.TemporaryDirectory() as d:
            rec = os.path.join(d, "sandbox.env")
            p = subprocess.run([SANDBOX, "exec", "--record", rec, "--", "bash", "-c",
                                'cat "$0"; echo "ns $DAXL_GW_NS $DAXL_LAN_NS"', rec],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            *lines, last = p.stdout.splitlines()
            got = dict(ln.split("=", 1) for ln in lines)
            _, gw, lan = last.split()
            self.assertEqual((got["DAXL_GW_NS"], got["DAXL_LAN_NS"]), (gw, lan))
            self.assertEqual((got["DAXL_GW_IP"], got["DAXL_LAN_IP"]), ("198.18.0.2", "198.18.0.1"))
            self.assertTrue(got["DAXL_SANDBOX_PID"].isdigit())
            self.assertFalse(os.path.exists(rec), "record left behind")

    def test_exit_status_passes_through(self):
        r = subprocess.run([SANDBOX, "exec", "--", "sh", "-c", "exit 7"])
        self.assertEqual(r.returncode, 7)


if __name__ == "__main__":
    unittest.main()
