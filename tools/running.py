"""The board roots of this clone's gateways, for tools/boardctl and tools/lan:
tools/run-gateway makes them under run/ (DAXL_RUN names another folder), one
per model, and its sandbox records its namespaces in <root>/sandbox.env
while it runs. Only this clone's roots are ever looked at, so another
clone's gateway or a test's sandbox is never taken."""
import os
import socket
import sys

TOOLS = os.path.dirname(os.path.realpath(__file__))
RUN = os.path.abspath(os.environ.get("DAXL_RUN") or os.path.join(TOOLS, "..", "run"))


class Error(Exception):
    pass


def roots():
    """Every board root under the run folder (a folder with a board.conf)."""
    try:
        names = sorted(os.listdir(RUN))
    except FileNotFoundError:
        return []
    return [os.path.join(RUN, n) for n in names if os.path.isfile(os.path.join(RUN, n, "board.conf"))]


def answers(root):
    """True when the board's control socket answers a request."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(5)
    try:
        s.connect(os.path.join(root, "board.sock"))
        s.sendall(b"help\n")
        while s.recv(65536):
            pass
        return True
    except OSError:
        return False
    finally:
        s.close()


def sandbox(root):
    """The variables its sandbox recorded, or None when no sandbox of that
    root runs (no record, or the recorded process has ended)."""
    try:
        with open(os.path.join(root, "sandbox.env")) as f:
            env = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except FileNotFoundError:
        return None
    pid = env.get("DAXL_SANDBOX_PID", "")
    if not pid.isdigit():
        return None
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            if b"sandbox" not in f.read():
                return None
    except (OSError, ValueError):
        return None
    if os.geteuid() == 0 and not os.path.exists("/run/netns/" + env.get("DAXL_LAN_NS", "-")):
        return None
    return env


def choose(root, live, what):
    """The board root to use: the one named, else the only one of this clone
    for which live(root) holds. Raises Error with a one-line reason."""
    if root:
        root = os.path.abspath(root)
        if not os.path.isfile(os.path.join(root, "board.conf")):
            raise Error("%s is no board root (no board.conf)" % root)
        if not live(root):
            raise Error("no %s on the board in %s (is its gateway running? tools/start starts one)" % (what, root))
        return root
    found = [r for r in roots() if live(r)]
    if not found:
        raise Error("no gateway of this clone is running (under %s); tools/start starts one" % RUN)
    if len(found) > 1:
        raise Error("several gateways of this clone are running; choose one with -r: %s" % " ".join(found))
    return found[0]


def fail(prog, err):
    sys.stderr.write("%s: %s\n" % (prog, err))
    sys.exit(1)
