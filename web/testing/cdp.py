"""Headless Chromium driven over the DevTools protocol on a pipe (fds 3 and
4 of the browser, NUL-separated JSON): one page, navigation, script
evaluation, file inputs and screenshots. Standard library only."""
import base64
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class Browser:
    def __init__(self, prefix=None):
        """prefix: a command the browser runs under (e.g. ip netns exec NS)."""
        self.profile = tempfile.mkdtemp(prefix="daxl-chromium-")
        to_browser_r, self._w = os.pipe()
        self._r, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + self.profile, "--remote-debugging-pipe", "--window-size=1000,900"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        argv = (prefix or []) + [CHROMIUM] + flags + ["about:blank"]
        self.log = open(os.path.join(self.profile, "chromium.log"), "wb")
        self.pid = os.posix_spawn(argv[0] if os.path.isabs(argv[0]) else shutil.which(argv[0]), argv, os.environ,
                                  file_actions=[(os.POSIX_SPAWN_DUP2, to_browser_r, 3),
                                                (os.POSIX_SPAWN_DUP2, from_browser_w, 4),
                                                (os.POSIX_SPAWN_DUP2, self.log.fileno(), 1),
                                                (os.POSIX_SPAWN_DUP2, self.log.fileno(), 2)],
                                  setsid=True)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._id = 0
        self._buf = b""
        self.events = []
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.page("Page.enable")
        self.page("Runtime.enable")

    def _send(self, msg):
        os.write(self._w, json.dumps(msg).encode() + b"\0")

    def _next(self, timeout):
        end = time.monotonic() + timeout
        while b"\0" not in self._buf:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from chromium")
            r, _, _ = select.select([self._r], [], [], left)
            if r:
                chunk = os.read(self._r, 1 << 20)
                if not chunk:
                    raise RuntimeError("chromium ended: " + self.log_text()[-2000:])
                self._buf += chunk
        msg, self._buf = self._buf.split(b"\0", 1)
        return json.loads(msg)

    def call(self, method, session=None, timeout=30, **params):
        self._id += 1
        msg = {"id": self._id, "method": method, "params": params}
        if session:
            msg["sessionId"] = session
        self._send(msg)
        while True:
            m = self._next(timeout)
            if m.get("id") == self._id:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"]))
                return m.get("result", {})
            self.events.append(m)

    def page(self, method, **params):
        return self.call(method, session=self.session, **params)

    def eval(self, expression):
        r = self.page("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in r:
            raise RuntimeError("script failed: %s" % r["exceptionDetails"])
        return r["result"].get("value")

    def wait(self, expression, timeout=20):
        """Waits until the expression is true in the page; its value."""
        end = time.monotonic() + timeout
        while True:
            try:
                v = self.eval(expression)
                if v:
                    return v
            except RuntimeError:
                pass  # a page being replaced
            if time.monotonic() > end:
                raise TimeoutError("page never got %s; it shows %r" % (expression, self.text()[:500]))
            time.sleep(0.1)

    def goto(self, url, timeout=20):
        self.page("Page.navigate", url=url)
        self.wait("document.readyState === 'complete' && location.href === %s" % json.dumps(url), timeout)

    def text(self):
        try:
            return self.eval("document.body ? document.body.innerText : ''") or ""
        except RuntimeError:
            return ""

    def set_files(self, selector, paths):
        root = self.page("DOM.getDocument")["root"]["nodeId"]
        node = self.page("DOM.querySelector", nodeId=root, selector=selector)["nodeId"]
        self.page("DOM.setFileInputFiles", nodeId=node, files=paths)

    def screenshot(self, path):
        data = self.page("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def log_text(self):
        try:
            with open(os.path.join(self.profile, "chromium.log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            os.killpg(self.pid, 9)
        except ProcessLookupError:
            pass
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        for fd in (self._r, self._w):
            try:
                os.close(fd)
            except OSError:
                pass
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)
