"""The sandbox leaves nothing behind on the host: namespaces, interfaces and
System V queues made inside are gone after it ends."""
import os
import subprocess
import unittest

SANDBOX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sandbox")


def host_state():
    ns = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
    q = subprocess.run(["ipcs", "-q"], capture_output=True, text=True).stdout
    return ({l.split()[0] for l in ns.splitlines() if l.startswith("daxl-")},
            {l.split(":")[1].strip().split("@")[0] for l in links.splitlines()},
            q)


class Sandbox(unittest.TestCase):
    def test_nothing_left_behind(self):
        before = host_state()
        script = ("ip -o addr show eth0 | grep -q 198.18.0.2/24 && "
                  "ip netns exec $DAXL_LAN_NS ping -c1 -W2 198.18.0.2 >/dev/null && "
                  "python3 -c 'import sysv_ipc' 2>/dev/null; "
                  "ipcmk -Q >/dev/null && ipcs -q | grep -q 0x")
        r = subprocess.run([SANDBOX, "exec", "--", "bash", "-c", script])
        self.assertEqual(r.returncode, 0)
        after = host_state()
        self.assertEqual(before[0], after[0], "namespaces left behind")
        self.assertEqual(before[1], after[1], "interfaces left behind")
        self.assertEqual(before[2], after[2], "queues left behind on the host")

    def test_exit_status_passes_through(self):
        r = subprocess.run([SANDBOX, "exec", "--", "sh", "-c", "exit 7"])
        self.assertEqual(r.returncode, 7)


if __name__ == "__main__":
    unittest.main()
