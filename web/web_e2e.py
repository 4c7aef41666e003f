"""The web pages of the real gateway on a simulated board, from the LAN
namespace: curl for the exact bytes (header and filler, tokens, password,
login, logout, refused clients and paths) and headless Chromium for what a
person does (log in, change a setting, upload firmware)."""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "testlib"))
sys.path.insert(0, os.path.join(HERE, "..", "core"))
sys.path.insert(0, os.path.join(HERE, "testing"))
import daxltest  # noqa: E402
from lanproc import HubmPeer  # noqa: E402
from store_image import stored, write_image  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()
GW = "http://198.18.0.2"
LAN_IP = os.environ.get("DAXL_LAN_IP", "198.18.0.1")
RAWHTTP = os.path.join(HERE, "testing", "rawhttp.py")
PAGES = os.path.join(HERE, "pages")
# Screenshots are kept beside the build's programs.
ARTEFACTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(ARGS.daxl))), "test-artefacts")

HEADER = ("HTTP/1.0 200 OK\r\nCache-control: no-cache\r\nPragma: no-cache\r\n"
          "Expires: \"Mon, 06 Jan 1990 00:00:01 GMT\"\r\nContent-length: %d\r\nContent-type: %s\r\n\r\n")


def read_file(path):
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def curl(*args, data=None):
    """(exit status, header bytes, body bytes) of one curl run in the LAN namespace."""
    with tempfile.TemporaryDirectory() as d:
        h, b = os.path.join(d, "h"), os.path.join(d, "b")
        cmd = ["curl", "-s", "--max-time", "15", "-D", h, "-o", b] + list(args)
        if data is not None:
            cmd += ["--data-raw", data]
        rc = daxltest.lan(cmd).returncode
        return rc, read_file(h), read_file(b)


def form_token(url, cookie=None):
    args = [url] + (["-b", "DAXLSID=" + cookie] if cookie else [])
    _, _, body = curl(*args)
    m = re.search(rb'name="CSRF" value="([0-9a-f]*)"', body)
    return m.group(1).decode() if m else ""


def cookie_of(header):
    m = re.search(rb"Set-Cookie: DAXLSID=([0-9a-f]{32});", header)
    return m.group(1).decode() if m else ""


class WebPages(unittest.TestCase):
    def setUp(self):
        self.board = daxltest.Board("DAXL8")
        self.addCleanup(self.board.close)
        self.gw = daxltest.Gateway(ARGS.daxl, self.board)
        self.addCleanup(self.gw.stop)
        deadline = time.monotonic() + 20
        while curl(GW + "/daxl.css")[0] != 0:
            self.assertLess(time.monotonic(), deadline, "web server never answered")
            time.sleep(0.2)

    def set_password(self, pw):
        t = form_token(GW + "/chpasswd.htm")
        self.assertEqual(len(t), 32)
        curl(GW + "/chpasswd.htm", data="CSRF=%s&REDIRECT=index.htm&NEWPASSWORD=%s" % (t, pw))
        self.assertTrue(stored(self.board)["$PWVAL"].startswith("pbkdf2$"))

    def login(self, pw):
        _, h, body = curl(GW + "/password.htm", data=".PASSWORD=%s&.REDIRECT=settings.htm" % pw)
        return cookie_of(h), body

    def test_pages_carry_the_exact_header_and_filler(self):
        for name, ctype, substituted in (("daxl.css", "text/css", False), ("index.htm", "text/html", True)):
            src = read_file(os.path.join(PAGES, name))
            rc, h, body = curl(GW + "/" + name)
            self.assertEqual(rc, 0)
            length = len(src) + (512 if substituted else 0)
            self.assertEqual(h.decode(), HEADER % (length, ctype), name)
            self.assertEqual(len(body), length, name)
            if not substituted:
                self.assertEqual(body, src)
                continue
            # Tokens replaced by their values, the rest of the room as CR bytes.
            text = body.rstrip(b"\r")
            self.assertNotIn(b"$$", text)
            self.assertIn(b"<title>DAXL8 Status</title>", text)
            self.assertIn(b"<td>Model</td><td>DAXL8</td>", text)
            self.assertTrue(body.endswith(b"\r" * (len(body) - len(text))))
            self.assertGreater(len(body) - len(text), 0)

    def test_every_page_carries_the_same_navigation(self):
        nav = re.compile(rb"<nav>.*?</nav>", re.S)
        want = nav.search(curl(GW + "/index.htm")[2]).group(0)
        self.assertEqual(want.count(b"<a "), 8)
        for name in sorted(os.listdir(PAGES)):
            if not name.endswith(".htm") or name == "password.htm":
                continue
            _, _, body = curl(GW + "/" + name)
            self.assertEqual(nav.search(body).group(0), want, name)
        # The log page after its form, built from the same template.
        t = form_token(GW + "/log.htm")
        _, _, body = curl(GW + "/log.htm", data="LOGVIEW=1&CSRF=%s" % t)
        self.assertEqual(nav.search(body).group(0), want)

    def test_password_login_logout_and_refused_clients(self):
        self.set_password("s3cret-pw")
        # No session: every page is the login page; an image still comes.
        for page in ("settings.htm", "log.htm", "index.htm"):
            body = curl(GW + "/" + page)[2]
            self.assertIn(b'name=".PASSWORD"', body, page)
            self.assertNotIn(b"IF0IPADDRESS", body, page)
        self.assertEqual(curl(GW + "/daxl.js")[0], 52)  # a script: refused, no answer
        # Wrong password: no session.
        sid, _ = self.login("wrong")
        self.assertEqual(sid, "")
        sid, body = self.login("s3cret-pw")  # held until the failure's wait is over
        self.assertEqual(len(sid), 32)
        self.assertIn(b"URL=settings.htm", body)
        page = curl(GW + "/settings.htm", "-b", "DAXLSID=" + sid)[2]
        self.assertIn(b'name="IF0IPADDRESS" value="198.18.0.2"', page)
        # A setting without the form token is not taken; with it, it is.
        curl(GW + "/settings.htm", "-b", "DAXLSID=" + sid, data="NETWORK_JITTER=61&REDIRECT=settings.htm")
        self.assertNotEqual(stored(self.board).get("NETWORK_JITTER"), "61")
        t = form_token(GW + "/settings.htm", sid)
        curl(GW + "/settings.htm", "-b", "DAXLSID=" + sid, data="CSRF=%s&NETWORK_JITTER=61&REDIRECT=settings.htm" % t)
        self.assertEqual(stored(self.board)["NETWORK_JITTER"], "61")
        # Log out: the cookie goes, and the old one no longer works.
        rc, h, body = curl(GW + "/logout.htm", "-b", "DAXLSID=" + sid)
        self.assertIn(b"Max-Age=0", h)
        self.assertIn(b'name=".PASSWORD"', body)
        self.assertIn(b'name=".PASSWORD"', curl(GW + "/settings.htm", "-b", "DAXLSID=" + sid)[2])

    def test_paths_outside_the_pages_are_refused(self):
        with open(self.board.path("/home/http/inside.htm"), "w") as f:
            f.write("inside")
        for path in ("/../board.conf", "/../home/config1", "/./../board.conf", "/%2e%2e/board.conf",
                     "/..%2fboard.conf", "//board.conf"):
            rc, h, body = curl("--path-as-is", GW + path)
            self.assertEqual((rc, h, body), (52, b"", b""), path)  # closed without an answer
        self.assertTrue(curl("--path-as-is", GW + "/./inside.htm")[2].startswith(b"inside"))

    def test_the_log_view_lists_the_fault_records(self):
        with open(self.board.path("/fault_log.txt"), "w") as f:
            f.write("=== Fault Time : one ===\nfirst\n=== Fault Time : two ===\n<b>second</b>\n")
        t = form_token(GW + "/log.htm")
        self.assertEqual(len(t), 32)
        rc, h, body = curl(GW + "/log.htm", data="LOGVIEW=1&CSRF=%s&LAST_OPT=on" % t)
        self.assertEqual(rc, 0)
        # The built page goes as it stands: its exact length, no filler.
        self.assertIn(b"Content-length: %d\r\n" % len(body), h)
        self.assertIn(b"Fault log: 2 record(s)", body)
        self.assertIn(b'name="LAST_OPT" checked>', body)
        self.assertIn(b"index(2)<BR>" + b"*" * 60 + b"<BR>", body)
        self.assertIn(b"&lt;b&gt;second&lt;/b&gt;", body)  # escaped
        self.assertNotIn(b"first", body)  # the newest record only
        self.assertTrue(body.endswith(b"</FORM></FONT></BODY></HTML>"))
        # Without the form token nothing is cleared.
        curl(GW + "/log.htm", data="LOGVIEW=1&LOG_CLEAR=on")
        self.assertTrue(os.path.exists(self.board.path("/fault_log.txt")))

    def browser(self):
        import cdp
        b = cdp.Browser(prefix=["ip", "netns", "exec", os.environ["DAXL_LAN_NS"]])
        self.addCleanup(b.close)
        return b

    def test_a_person_logs_in_and_changes_a_setting(self):
        self.set_password("browser-pw")
        b = self.browser()
        b.goto(GW + "/settings.htm")
        b.wait("document.getElementById('pw') !== null")  # the login page instead
        b.eval("document.getElementById('pw').value = 'browser-pw';"
               "document.getElementById('login').click()")
        b.wait("document.title.indexOf('Status') >= 0")
        b.goto(GW + "/settings.htm")
        b.wait("document.getElementById('save') !== null")
        self.assertEqual(b.eval("document.querySelector('select[name=IF0DHCP]').value"), "FIXED")
        b.eval("document.querySelector('input[name=NETWORK_JITTER]').value = '70';"
               "document.querySelector('input[name=HUBPIPADDRESS]').value = '198.18.0.1';"
               "document.querySelector('select[name=DUALFILTER]').value = 'DFDATTEN';"
               "document.getElementById('save').click()")
        deadline = time.monotonic() + 15
        while stored(self.board).get("NETWORK_JITTER") != "70":
            self.assertLess(time.monotonic(), deadline, "the setting never reached the store")
            time.sleep(0.2)
        keys = stored(self.board)
        self.assertEqual(keys["HUBPIPADDRESS"], "198.18.0.1")
        self.assertEqual(keys["DUALFILTER"], "DFDATTEN")
        # Back on the settings page, the new values are shown.
        b.wait("document.title.indexOf('Settings') >= 0 && document.querySelector('input[name=NETWORK_JITTER]')"
               " && document.querySelector('input[name=NETWORK_JITTER]').value === '70'")
        self.assertEqual(b.eval("document.querySelector('select[name=DUALFILTER]').value"), "DFDATTEN")
        os.makedirs(ARTEFACTS, exist_ok=True)
        shot = os.path.join(ARTEFACTS, "web_settings.png")
        b.screenshot(shot)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_a_firmware_upload_through_the_page_reaches_the_installer(self):
        if not os.path.exists(os.path.join(HERE, "testing", "fwcontainer.py")):
            self.skipTest("the firmware installer is not built yet")
        import fwcontainer
        image = bytes((i * 7 + i // 251) & 0xFF for i in range(100000))
        d = tempfile.mkdtemp(prefix="daxl-upload-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", d]))
        rom = os.path.join(d, "ab41G-web.rom")  # a firmware name of the 4/8-line board
        with open(rom, "wb") as f:
            f.write(fwcontainer.Container(revision=1).add(5, image).build())
        self.set_password("upload-pw")
        b = self.browser()
        b.goto(GW + "/password.htm")
        b.eval("document.getElementById('pw').value = 'upload-pw'; document.getElementById('login').click()")
        b.wait("document.title.indexOf('Status') >= 0")
        b.goto(GW + "/upgrade.htm")
        b.set_files("input[type=file]", [rom])
        b.eval("document.querySelector('input[type=submit]').click()")
        b.wait("document.getElementById('result') !== null", timeout=60)
        self.assertIn("installed", b.text())
        with open(self.board.path("/etc/autoload")) as f:
            slot = f.read()
        self.assertIn(slot, ("/home/_main_app1.rom", "/home/http/_main_app2.rom"))
        with open(self.board.path(slot), "rb") as f:
            self.assertEqual(f.read(), image)
        self.assertFalse(os.path.exists(self.board.path("/home/ab41G-web.rom")))  # the container is gone


def sized(head, n, body=b""):
    """A request of exactly n bytes: a padding header fills it up."""
    fixed = len(head) + len(b"X-Pad: ") + 4 + len(body)
    return head + b"X-Pad: " + b"p" * max(0, n - fixed) + b"\r\n\r\n" + body


def raw(request, segments=1, gap=0.02, timeout=20):
    """(answer, closed, seconds from the last byte sent to the close) of a
    request a client on the LAN sends over a raw socket (web/testing/rawhttp.py)."""
    r = daxltest.lan([sys.executable, RAWHTTP, "--segments", str(segments), "--gap", str(gap),
                      "--timeout", str(timeout)], input=request, capture_output=True, check=True)
    d = json.loads(r.stdout)
    return bytes.fromhex(d["answer"]), d["closed"], d["after"]


BOUNDARY = b"----daxle2eBOUNDARY"


def multipart(parts, path=b"/upgrade.htm", cookie=None):
    """A multipart POST of [(name, value)] and [(name, data, filename)] parts,
    the file name sent byte for byte as a browser would."""
    body = b""
    for p in parts:
        body += b"--" + BOUNDARY + b'\r\nContent-Disposition: form-data; name="' + p[0] + b'"'
        if len(p) > 2:
            body += b'; filename="' + p[2] + b'"\r\nContent-Type: application/octet-stream'
        body += b"\r\n\r\n" + p[1] + b"\r\n"
    body += b"--" + BOUNDARY + b"--\r\n"
    head = (b"POST " + path + b" HTTP/1.0\r\nHost: 198.18.0.2\r\n" +
            (b"Cookie: DAXLSID=" + cookie.encode() + b"\r\n" if cookie else b"") +
            b"Content-Type: multipart/form-data; boundary=" + BOUNDARY + b"\r\n" +
            b"Content-Length: %d\r\n\r\n" % len(body))
    return head + body


def raw_popen(request, head=0, segments=1, gap=0.02, timeout=30):
    """rawhttp.py started in the LAN namespace (its result: raw_result)."""
    p = daxltest.lan_popen([sys.executable, RAWHTTP, "--head", str(head), "--segments", str(segments), "--gap",
                            str(gap), "--timeout", str(timeout)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p.stdin.write(request)
    p.stdin.close()
    return p


def raw_result(p, timeout=120):
    p.wait(timeout)
    out = p.stdout.read()
    p.stdout.close()
    return json.loads(out)


def board_files(board):
    """Digest of every regular file of the board root but its control socket."""
    out = {}
    for root, _, files in os.walk(board.dir):
        for name in files:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    out[os.path.relpath(path, board.dir)] = hashlib.sha256(f.read()).hexdigest()
    return out


class RequestsFromTheLan(unittest.TestCase):
    """Requests a client on the LAN sends over a raw socket, while the test
    peer keeps the gateway registered: the gateway stays up, its polls are
    answered on time and the board root's files stay as they were."""

    def setUp(self):
        self.board = daxltest.Board("DAXL8")
        self.addCleanup(self.board.close)
        keys = {"HUBPIPADDRESS": LAN_IP, "IPMODE": "LOCAL", "SETDIRECTSENDING": "NO", "IF0DHCP": "FIXED"}
        write_image(self.board.path("/home/config1"), keys, 4)
        write_image(self.board.path("/home/config2"), keys, 5)
        self.peer = HubmPeer(ARGS.source)
        self.addCleanup(self.peer.stop)
        self.gw = daxltest.Gateway(ARGS.daxl, self.board)
        self.addCleanup(self.gw.stop)
        self.peer.wait(lambda m: m.get("code") == 0, daxltest.START_TIMEOUT, "the status after registration")
        deadline = time.monotonic() + daxltest.START_TIMEOUT
        while curl(GW + "/daxl.css")[0] != 0:
            self.assertLess(time.monotonic(), deadline, "web server never answered")
            time.sleep(0.2)
        _, _, self.css = curl(GW + "/daxl.css")
        self.token = form_token(GW + "/settings.htm")
        self.assertEqual(len(self.token), 32)
        self.registrations = len([m for m in self.peer.items if m.get("code") == 31])
        self.files = board_files(self.board)

    def assert_still_serving(self, what):
        """The gateway runs, registered as before, and answers a poll within a second."""
        self.assertIsNone(self.gw.proc.poll(), "the gateway ended after %s" % what)
        sent = time.monotonic()
        self.peer.send(29, b"", port=0)
        ans = self.peer.wait(lambda m: m.get("code") == 29 and m["t"] >= sent and m["callid"] == "c0000100"
                             and m["ies"] == "", 10, "a poll answer after %s" % what)
        self.assertLess(ans["t"] - sent, 1.0, what)
        self.assertEqual(len([m for m in self.peer.items if m.get("code") == 31]), self.registrations, what)

    def test_form_posts_with_bad_lengths_leave_the_gateway_up(self):
        body = b"CSRF=%s&NETWORK_JITTER=41" % self.token.encode()
        n = len(body)
        head = b"POST /settings.htm HTTP/1.0\r\nHost: 198.18.0.2\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        # (Content-Length lines, body, outcome); the form sets NETWORK_JITTER
        # to 41, to 4 when it is cut after the 4.
        cases = [
            (b"Content-Length: %d\r\n" % n, body, "41"),
            (b"Content-Length: %d\r\n" % (n - 1), body + b"&NETWORK_JITTER=99", "4"),
            (b"Content-Length: 2147483600\r\n", b"a=1", "refused"),
            (b"Content-Length: 2147483647\r\n", body, "refused"),
            (b"Content-Length: 1900\r\n", body, "refused"),
            (b"Content-Length: 4294967296\r\n", body, "refused"),
            (b"Content-Length: -1\r\n", body, "refused"),
            (b"Content-Length: %dabc\r\n" % n, body, "refused"),
            (b"Content-Length: \r\n", body, "refused"),
            (b"Content-Length: 0\r\n", body, "refused"),
            (b"Content-Length: %d\r\nContent-Length: 3\r\n" % n, body, "refused"),
            (b"", body, "refused"),
            (b"Content-Length: %d\r\n" % (n + 10), body, "waits"),
        ]
        keys = stored(self.board)
        for length, data, outcome in cases:
            answer, closed, after = raw(head + length + b"\r\n" + data)
            self.assertTrue(closed, length)
            if outcome in ("refused", "waits"):
                self.assertEqual(answer, b"", length)
            else:
                self.assertIn(b"URL=index.htm", answer, length)
                keys["NETWORK_JITTER"] = outcome
            if outcome == "refused":
                self.assertLess(after, 4.0, length)  # at once, not at the slot's time-out (over 5 s)
            if outcome == "waits":
                self.assertGreater(after, 3.0, length)
            self.assertEqual(stored(self.board), keys, length)
            self.assert_still_serving(length.decode())
        out = "\n".join(self.gw.output())
        self.assertIn("Error! Http max buffer size reached", out)
        self.assertIn("without a valid Content-Length", out)
        self.assertEqual(curl(GW + "/daxl.css")[2], self.css)
        # Only the store changed, by the forms taken.
        files = board_files(self.board)
        for f in (files, self.files):
            for k in ("home/config1", "home/config2"):
                f.pop(k, None)
        self.assertEqual(files, self.files)
    def assert_files_kept(self, what, skip=()):
        files = board_files(self.board)
        for f in (files, self.files):
            for k in skip:
                f.pop(k, None)
        self.assertEqual(files, self.files, what)

    def polls_during(self, action, after=6.0):
        """Runs action() while the peer polls every 0.5 s, and goes on
        polling for `after` seconds; returns its result and [(seconds from
        the start to the poll, seconds to its answer)]."""
        import threading
        done = threading.Event()
        sent = []

        def poller():
            while not done.is_set():
                sent.append(time.monotonic())
                self.peer.send(29, b"", port=0)
                done.wait(0.5)
        t = threading.Thread(target=poller)
        start = time.monotonic()
        t.start()
        try:
            result = action()
            time.sleep(after)
        finally:
            done.set()
            t.join()
        def answers():
            return sorted(m["t"] for m in self.peer.items if m.get("code") == 29 and m["t"] >= sent[0]
                          and m["callid"] == "c0000100" and m["ies"] == "")
        deadline = time.monotonic() + 30
        while len(answers()) < len(sent) and time.monotonic() < deadline:
            self.peer.pump(0.2)
        answers = answers()
        out = []
        for t0 in sent:
            later = [a for a in answers if a >= t0]
            self.assertTrue(later, "a poll never answered")
            answers.remove(later[0])
            out.append((t0 - start, later[0] - t0))
        return result, out

    def test_uploads_never_replace_files_they_did_not_make(self):
        for path in ("/home/http/_main_app2.rom", "/home/http/bootapp.rom"):
            with open(self.board.path(path), "wb") as f:
                f.write(b"precious " + path.encode())
        self.files = board_files(self.board)
        import fwcontainer
        fw = fwcontainer.Container(revision=1).add(6, b"x=1\n", name="x.conf").build()
        prompts = fwcontainer.archive([("a.pcm", b"a"), ("prompt.ver", b"ZV42X ____")])
        token = self.token.encode()
        cases = [
            ([(b"ROMFILE", fw, b"C:\\x\\_main_app1.rom")], "slot 1"),
            ([(b"ROMFILE", fw, b"config1")], "the store"),
            ([(b"JOQPT_UPLOAD", b"1"), (b"ROMFILE", prompts, b"_main_app2.rom")], "slot 2"),
            ([(b"JOQPT_UPLOAD", b"1"), (b"ROMFILE", prompts, b"C:\\p\\bootapp.rom")], "the boot application"),
            ([(b"JOQPT_UPLOAD", b"1"), (b"ROMFILE", prompts, b"index.htm")], "a page"),
        ]
        for parts, what in cases:
            answer, closed, _ = raw(multipart([(b"CSRF", token)] + parts))
            self.assertTrue(closed, what)
            self.assertIn(b"URL=upfail.htm", answer, what)
            self.assert_files_kept(what)
            self.assert_still_serving(what)
        self.assertIn("exists, not replaced", "\n".join(self.gw.output()))

    def test_a_page_of_one_dollar_sends_its_announced_length(self):
        with open(self.board.path("/home/http/one.htm"), "wb") as f:
            f.write(b"$")
        self.files = board_files(self.board)
        answer, closed, _ = raw(b"GET /one.htm HTTP/1.0\r\n\r\n")
        self.assertTrue(closed)
        self.assertEqual(answer, HEADER.encode() % (513, b"text/html") + b"\r" * 513)
        self.assert_files_kept("one.htm")
        self.assert_still_serving("one.htm")

    def test_a_second_upload_never_touches_the_first(self):
        import fwcontainer
        image = bytes((i * 13 + i // 7) & 0xFF for i in range(30000))
        first = fwcontainer.Container(revision=1).add(5, image).build()
        second = fwcontainer.Container(revision=1).add(6, b"second=1\n", name="second.conf").build()
        token = self.token.encode()
        a_req = multipart([(b"CSRF", token), (b"ROMFILE", first, b"aa41G-first.rom")])
        b_req = multipart([(b"CSRF", token), (b"ROMFILE", second, b"bb41G-second.rom")])
        # The first browser sends its headers and some of its file, then waits
        # while the second sends a whole upload.
        a = raw_popen(a_req, head=a_req.index(b"aa41G") + 3000, segments=1, gap=1.5)
        time.sleep(0.5)
        b_answer, b_closed, _ = raw(b_req)
        a_out = raw_result(a)
        self.assertTrue(b_closed)
        self.assertIn(b"URL=upfail.htm", b_answer)
        self.assertIn(b"URL=upsuccess.htm", bytes.fromhex(a_out["answer"]))
        with open(self.board.path("/etc/autoload")) as f:
            slot = f.read()
        self.assertEqual(slot, "/home/http/_main_app2.rom")
        with open(self.board.path(slot), "rb") as f:
            self.assertEqual(f.read(), image)
        self.assertFalse(os.path.exists(self.board.path("/etc/second.conf")))
        self.assertIn("Downloader is Working", "\n".join(self.gw.output()))
        self.assert_files_kept("two uploads", skip=("etc/autoload", "home/http/_main_app2.rom"))
        self.assert_still_serving("two uploads")

    def test_a_trickled_upload_gives_the_main_loop_back(self):
        import fwcontainer
        fw = fwcontainer.Container(revision=1).add(5, bytes(range(256)) * 40).build()
        req = multipart([(b"CSRF", self.token.encode()), (b"ROMFILE", fw, b"tt41G-trickle.rom")])
        head = req.index(b"tt41G") + 3000  # the headers and the first piece: the download holds the loop
        # Then a byte every half second for 20 s.
        out, polls = self.polls_during(lambda: raw_result(raw_popen(req[:head + 40], head=head, segments=40,
                                                                    gap=0.5)))
        self.assertTrue(out["closed"])
        self.assertEqual(out["answer"], "")
        self.assertLess(out["elapsed"], 6.0)  # closed at its bounds, not after 20 s
        self.assertLess(out["sent"], head + 12)
        # Polls wait at most until the upload is cut (its two seconds of credit
        # and a pass), then every one is answered at once.
        for at, took in polls:
            self.assertLess(took, 5.0, (at, took))
            if at > out["elapsed"] + 0.5:
                self.assertLess(took, 1.0, (at, took))
        self.assertGreater(len([p for p in polls if p[0] > out["elapsed"] + 0.5]), 10)
        log = "\n".join(self.gw.output())
        self.assertIn("over its bounds", log)
        self.assertIn("Upload cut short, download ended", log)
        # The watchdog is fed again.
        before = int(self.board.ctl("watchdog").split("pulses ")[1].split()[0])
        deadline = time.monotonic() + 10
        while int(self.board.ctl("watchdog").split("pulses ")[1].split()[0]) <= before:
            self.assertLess(time.monotonic(), deadline, "the watchdog is not fed again")
            time.sleep(0.05)
        self.assert_files_kept("a trickled upload")
        self.assert_still_serving("a trickled upload")

    def test_a_fourth_client_waits_for_a_slot_and_every_slot_comes_free(self):
        # Three clients that send part of a request and then nothing take
        # the three connection slots until their time-out; a fourth is
        # taken in only once one of them is closed, and afterwards the
        # slots are free for three more.
        for round_ in range(2):
            n0 = len(self.gw.output())
            held = [raw_popen(b"GET /daxl.css HTTP/1.0\r\n") for _ in range(3)]

            def count(text):
                return [i for i, ln in enumerate(self.gw.output()[n0:]) if text in ln]
            deadline = time.monotonic() + 20
            while len(count("Http connection on socket")) < 3:
                self.assertLess(time.monotonic(), deadline, "the three clients were not taken in")
                time.sleep(0.05)
            rc, _, body = curl(GW + "/daxl.css")
            self.assertEqual((rc, body), (0, self.css), round_)
            conns, expired = count("Http connection on socket"), count("Http socket timeout expired")
            self.assertEqual(len(conns), 4, round_)
            self.assertTrue(expired and expired[0] < conns[3], self.gw.output()[n0:])
            for p in held:
                o = raw_result(p)
                self.assertTrue(o["closed"])
                self.assertEqual(o["answer"], "")
        self.assert_still_serving("clients holding every slot")

    def test_clients_without_a_session_never_keep_the_slots(self):
        t = self.token
        curl(GW + "/chpasswd.htm", data="CSRF=%s&REDIRECT=index.htm&NEWPASSWORD=owner-pw" % t)
        self.assertTrue(stored(self.board)["$PWVAL"].startswith("pbkdf2$"))
        self.files = board_files(self.board)
        req = multipart([(b".PASSWORD", b"guess"), (b".REDIRECT", b"index.htm")], path=b"/password.htm")
        head = req.index(b"\r\n\r\n") + 4
        # Three clients trickle a login form a byte every half second: 15 s.
        trickles = [raw_popen(req[:head + 30], head=head, segments=30, gap=0.5) for _ in range(3)]
        time.sleep(1.0)
        start = time.monotonic()
        rc, _, body = curl(GW + "/password.htm")
        took = time.monotonic() - start
        outs = [raw_result(p) for p in trickles]
        self.assertEqual(rc, 0)
        self.assertIn(b'name=".PASSWORD"', body)
        self.assertLess(took, 8.0)  # the slots came free at their time-outs
        for o in outs:
            self.assertTrue(o["closed"])
            self.assertEqual(o["answer"], "")
            self.assertLess(o["elapsed"], 8.0)
        # More than a login form from a client without a session: closed at once.
        big = multipart([(b".PASSWORD", b"x")] + [(b"F%d" % i, b"x" * 100) for i in range(30)], path=b"/password.htm")
        answer, closed, after = raw(big)
        self.assertEqual((answer, closed), (b"", True))
        self.assertLess(after, 4.0)
        self.assertIn("larger than a login form", "\n".join(self.gw.output()))
        self.assert_files_kept("clients without a session")
        self.assert_still_serving("clients without a session")

    def test_the_status_page_shows_the_start_time_the_peer_gave(self):
        row = re.compile(rb"<tr><td>Running since</td><td>([^<]*)</td></tr>")
        self.assertEqual(row.search(curl(GW + "/index.htm")[2]).group(1), b"")  # none given yet
        # Attribute message 7 with the time IE 29: day, month, year, weekday
        # (0 Monday), hour, minute, second.
        self.peer.send(7, bytes([29, 7, 27, 12, 25, 5, 13, 5, 9]), port=0)
        deadline = time.monotonic() + 10
        while row.search(curl(GW + "/index.htm")[2]).group(1) == b"":
            self.assertLess(time.monotonic(), deadline, "the start time never reached the page")
            time.sleep(0.2)
        self.assertEqual(row.search(curl(GW + "/index.htm")[2]).group(1), b"13:05:09, 27(Sat) Dec 2025")
        self.assert_still_serving("the peer's time")

    def test_requests_come_in_any_pieces_up_to_two_thousand_bytes(self):
        get = b"GET /daxl.css HTTP/1.0\r\nHost: 198.18.0.2\r\n"
        # (request, segments, answered)
        cases = [
            (get + b"\r\n", 45, True),
            (get + b"\r\n", 12, True),
            (sized(get, 1999), 1, True),
            (sized(get, 2000), 30, True),
            (sized(get, 2001), 1, False),
        ]
        for request, segments, answered in cases:
            what = "%d bytes in %d" % (len(request), segments)
            answer, closed, after = raw(request, segments=segments, gap=0.03)
            self.assertTrue(closed, what)
            if answered:
                self.assertTrue(answer.endswith(b"\r\n\r\n" + self.css), what)
            else:
                self.assertEqual(answer, b"", what)
                self.assertLess(after, 4.0, what)  # at once, not at the slot's time-out (over 5 s)
            self.assert_still_serving(what)
        self.assertIn("Error! Http max buffer size reached", "\n".join(self.gw.output()))


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
