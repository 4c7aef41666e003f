"""The console login and shell of the real gateway, end to end over TCP
(socat on the LAN side) and the serial console (a pseudo-terminal held by
the test): banner and prompts, bad input, help, completion, prefixes,
command lists, CTRL-C, the line editor and history, the built-ins, the IP
dialog through its save and the factory setting, each with the store and
boot environment read back after the restart."""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "testlib"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core"))
import daxltest  # noqa: E402
from store_image import write_image, stored  # noqa: E402

ARGS, UNITTEST_ARGV = daxltest.parse_args()

PROMPT = daxltest.PROMPT
BAD = b"\a\a\t Bad input!\n\r"
RULE = b"=" * 68 + b"\r\n"
HEADER = b"Command     Arguments                Description\r\n"
# The command table in its order: name, usage, help.
ROWS = [
    (b"ver", b"[msp|ker]              - Show S/W version\r\n",
     b"\t    msp : Display msp Version\r\n\t    ker : Display Linux Kernel Version\r\n"),
    (b"bdissue", b"bdissue  : Show current board issue\r\n", b""),
    (b"nr", b"view|set               - View/Set Networking Resources\r\n",
     b"\t    view : View network resource\r\n\t    set  : Set network resource\r\n"),
    (b"tr", b"[ace] cmd|off          - Set Trace Options\r\n",
     b"\t    cmd : Enable Board Trace\r\n\t    off : Disable Board Trace\r\n"),
    (b"httpport", b"[port]                 - set HTTP maint port\r\n", b""),
    (b"maintport", b"[port]                 - set TCP maint port\r\n", b""),
    (b"log", b"view|clear [dump last] - System log management tool\r\n",
     b"\t    view  : print fault log\r\n\t    clear : clear fault log\r\n\t    dump  : print fault log with stack dump\r\n"
     b"\t    last  : print a last fault log\r\n"),
    (b"ts", b"                       - Display Thread Information\r\n", b""),
    (b"ping", b"ipaddress              - Send ICMP ECHO REQUEST to network host\r\n", b""),
    (b"clearpw", b"                       - Clear Web Password\r\n", b""),
    (b"reset", b"                       - Reset Gateway\r\n", b""),
    (b"history", b"[!n|reset]             - Commamd history\r\n",
     b"\t    !n    : Run n-th command\r\n\t    reset : Clear histories\r\n"),
    (b"sys", b"shell-command          - run linux command\r\n", b""),
    (b"help", b"(or ?) [cmd-name]      - Display Help on Menu\r\n", b"\t    command-name \r\n"),
    (b"srtp", b"[tx|rx|all] [rtp|rtcp] - print srtp configuration\r\n", b""),
    (b"exit", b"(or x)                 - Exit Monitor Mode\r\n", b""),
    (b"arping", b"- send ARP REQUEST to a neighbour host\n\r", b""),
]


def row(name, usage):
    return name + b" " * (12 - len(name) if len(name) < 12 else 2) + usage


def help_all():
    return RULE + HEADER + RULE + b"".join(row(n, u) for n, u, _ in ROWS)


def help_one(name):
    n, u, h = next(r for r in ROWS if r[0] == name)
    return RULE + HEADER + RULE + row(n, u) + h


def listing(names, prompt=PROMPT, typed=b""):
    """The completion list: a new line and two blanks before the first name
    and every wrapped line, one blank between names, a wrap before a name
    that would reach column 78; then a new line, the prompt and the text."""
    out, col = b"", 78
    for n in names:
        if col + len(n) + 1 >= 78:
            out += b"\n\r  "
            col = 1
        else:
            out += b" "
        out += n
        col += len(n) + 1
    return out + b"\n\r" + prompt + typed


onlcr = daxltest.onlcr


banner = daxltest.login_banner


class Shell(daxltest.ConsoleGateway, unittest.TestCase):
    def start(self, model="DAXL8", conf=None, keys=None, supervise=False, fault_log=None):
        def prepare(board):
            if keys is not None:
                write_image(board.path("/home/config1"), keys, 4)
                write_image(board.path("/home/config2"), keys, 5)
            if fault_log is not None:
                with open(board.path("/fault_log.txt"), "w", newline="") as f:
                    f.write(fault_log)
        self.start_console(ARGS.daxl, model, conf, supervise, prepare)
        # The login thread's banner once the start gates open.
        self.serial.out.wait_for(onlcr(b"\n\n\n\r eKORA System, %s Maintenance Utility \n\r     Ver. 6.1Ga, last updated "
                                       b"time & date - 10:20:05, 26 Jan 2016\n\r" % self.model), timeout=10)

    def test_login_prompts_and_bad_input(self):
        self.start()
        c = self.remote_login()
        cases = [
            (b"qq\r", b"qq\n\r" + BAD + PROMPT),           # reaches the interpreter, which knows no qq
            (b"q\r", b"q\n\r" + PROMPT),                   # one letter no command knows: silent
            (b"\r", b"\n\r" + PROMPT),
            (b"s\r", b"s\n\r" + PROMPT),                   # sys and srtp: no unique prefix
            (b"rport\r", b"rport\n\r\r\n\n\r [usage] rp[ort] port-number|all" + PROMPT),  # a fixed word
            (b"nr foo\r", b"nr foo\n\r" + BAD + PROMPT),
            (b"ver.x\r", None),
        ]
        for typed, want in cases:
            with self.subTest(typed=typed):
                got = self.run_line(c, typed)
                if want is None:
                    self.assertIn(b" Current Ver.  : 6.1Ga, 26 Jan 2016\r\n", got)
                else:
                    self.assertEqual(got, want)
        # exit leaves the shell: the greeting, then keys start a new login.
        m = c.out.mark()
        c.send(b"exit\r")
        greeting = (b"exit\n\r\n\r\n\n\n\r eKORA System, %s Maintenance Utility\n\r\t\t\a\a- 17:09:02, Mar 18 2013\n\r"
                    % self.model)
        c.out.wait_for(greeting, start=m)
        self.assertEqual(c.out.since(m), greeting)
        m = c.out.mark()
        c.send(b"k")
        c.out.wait_for(banner(self.model), start=m)
        # A wrong password: bad input and the banner again; capitals pass.
        m = c.out.mark()
        c.send(b"wubza\r")
        c.out.wait_for(b"*****\n\r" + BAD + banner(self.model), start=m)
        m = c.out.mark()
        c.send(b"WUBZOX\r")
        c.out.wait_for(b"******\n\r\r\n" + PROMPT, start=m)

    def test_help_and_completion(self):
        self.start()
        c = self.remote_login()
        self.assertEqual(self.run_line(c, b"help\r"), b"help\n\r" + help_all() + PROMPT)
        self.assertEqual(self.run_line(c, b"?\r"), b"?\n\r" + help_all() + PROMPT)
        self.assertEqual(self.run_line(c, b"help ping\r"), b"help ping\n\r" + help_one(b"ping") + PROMPT)
        self.assertEqual(self.run_line(c, b"help log\r"), b"help log\n\r" + help_one(b"log") + PROMPT)
        self.assertEqual(self.run_line(c, b"help nosuch\r"), b"help nosuch\n\r" + PROMPT)
        # Tab: all names on an empty line, one completion, a common part.
        names = [n for n, _, _ in ROWS]
        cases = [
            (b"\t", listing(names)),
            (b"cl\t", b"cl" + b"earpw "),
            (b"h\t", b"h" + listing([b"httpport", b"history", b"help"], typed=b"h")),
            (b"hi\t", b"hi" + b"story "),
            (b"ma\t", b"ma" + b"intport "),
            (b"zz\t", b"zz\a"),
            (b"ver x\t", b"ver x"),
        ]
        for typed, want in cases:
            with self.subTest(typed=typed):
                m = c.out.mark()
                c.send(typed)
                c.out.wait_for(want, start=m)
                time.sleep(0.1)
                self.assertEqual(c.out.since(m), want)
                self.run_line(c, b"\x15\r")  # CTRL-U empties the line
        # The completed word runs.
        got = self.run_line(c, b"bdi\t\r")
        self.assertEqual(got, b"bdi" + b"ssue " + b"\n\r Board Issue   : 0\r\n" + PROMPT)

    def test_prefixes_lists_and_ctrl_c(self):
        self.start()
        c = self.remote_login()
        issue = b" Board Issue   : 0\r\n"
        log_usage = (b"\r\nsystem log management tool\n\rusage : log view|clear [dump last]\n\r        view   - view "
                     b"reset history\n\r        clear  - clears reset history\n\r        dump   - view reset history "
                     b"with stack dump\n\r        last   - view a latest\n\r")
        cases = [
            (b"l", log_usage),                     # one name begins with l
            (b"bd", issue),
            (b"ex", b"\r\n"),                      # the table's exit only prints
            (b"bdissue; bdissue", issue * 2),
            (b"bdissue;bdissue;bdissue", issue * 3),
            (b"bdissue 'a;b'", issue),             # quoted
            (b"bdissue a\\;b", issue),             # escaped
            (b"zz;bdissue", issue),                # a known command last: no fallback
            (b"bdissue;zz", issue + BAD),          # ends unknown: the interpreter gets the line
            (b";bdissue", BAD),                    # a ";" first in a part does not split
        ]
        for typed, want in cases:
            with self.subTest(typed=typed):
                self.assertEqual(self.run_line(c, typed + b"\r"), typed + b"\n\r" + want + PROMPT)
        # CTRL-C abandons the line being typed.
        self.assertEqual(self.run_line(c, b"bdissue\x03"), b"bdissue" + PROMPT)
        # CTRL-C typed while a command of a list runs stops the list after it.
        m = c.out.mark()
        c.send(b"sys x;bdissue\r\x03")
        end = c.out.wait_for(PROMPT, start=m)
        self.assertEqual(c.out.since(m)[:end - m], b"sys x;bdissue\n\r\r\n\n\r" + PROMPT)
        self.assertIn("system x", "\n".join(self.board.calls()))

    def test_line_editor_keys_and_history(self):
        self.start()
        c = self.remote_login()
        ver_help = help_one(b"ver")
        # Each typed form ends as the line "help ver".
        cases = [
            (b"help ver\r", b"help ver"),
            (b"elp ver\x01h\r", b"elp ver" + b"\b" * 7 + b"help ver" + b"\b" * 7),
            (b"xelp ver\x01\x0fh\r", None),               # CTRL-O: overwrite
            (b"help vr\x1b[De\r", None),                  # ESC [ D left, then insert
            (b"help vxer\x1b[D\x1b[D\x1b[D\x1b[3~\r", None),  # ESC [ 3 ~ deletes under the cursor
            (b"help vxer\x02\x02\x02\x04\r", None),       # CTRL-B, CTRL-D
            (b"help vexr\x02\x08\r", None),               # BS deletes left of the cursor
            (b"help vexr\x02\x7f\r", None),               # DEL too
            (b"help verxyz\x02\x02\x02\x0b\r", None),     # CTRL-K cuts to the end
            (b"junk\x15help ver\r", None),                # CTRL-U empties
            (b"junk\x18help ver\r", None),                # CTRL-X too
            (b"help ve\x01\x05r\r", None),                # CTRL-E to the end
            (b"elp ver\x1b[Hh\x1b[F\r", None),            # ESC [ H home, ESC [ F end
            (b"help ver\x1b[2~\r", None),                 # ESC [ 2 ~ does nothing
            (b"help vr\x1bOD" + b"e\r", None),            # ESC O D left too
        ]
        for typed, echo in cases:
            with self.subTest(typed=typed):
                got = self.run_line(c, typed)
                self.assertTrue(got.endswith(b"\n\r" + ver_help + PROMPT), got)
                if echo is not None:
                    self.assertEqual(got, echo + b"\n\r" + ver_help + PROMPT)
        # ESC followed by x: the ESC goes into the line, the x is dropped.
        self.assertEqual(self.run_line(c, b"help\x1bx\r"), b"help\x1b\n\r" + BAD + PROMPT)
        # History: CTRL-P / ESC [ A back, CTRL-N / ESC [ B forward, BEL past the ends.
        self.run_line(c, b"history reset\r")
        self.run_line(c, b"bdissue\r")
        self.run_line(c, b"ver\r")
        got = self.run_line(c, b"\x10\x10\r")
        self.assertEqual(got, b"ver" + b"\b\b\b   \b\b\b" + b"bdissue" + b"\n\r Board Issue   : 0\r\n" + PROMPT)
        got = self.run_line(c, b"\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[B\r")
        self.assertIn(b"\a", got)  # the oldest line is the first: the next step back rings
        m = c.out.mark()
        c.send(b"\x0e")  # nothing newer than the line being typed
        c.out.wait_for(b"\a", start=m)
        self.run_line(c, b"\x15\r")
        # The listing and the recall by number.
        got = self.run_line(c, b"history\r")
        self.assertIn(b"hist_printf!! hist_num(", got)
        lines = [l for l in got.split(b"\n\r") if l[:2].strip().isdigit()]
        self.assertEqual(lines[-1][4:], b"history")
        n = next(int(l[:2]) for l in lines if l[4:] == b"bdissue")
        self.assertEqual(self.run_line(c, b"!%d\r" % n), b"!%d\n\r" % n + b" Board Issue   : 0\r\n" + PROMPT)
        self.assertEqual(self.run_line(c, b"!0\r"), b"!0\n\r" + PROMPT)
        self.assertEqual(self.run_line(c, b"!31\r"), b"!31\n\r" + PROMPT)

    def test_recall_lines_are_no_history_lines(self):
        # A recall line with a blank before its "!" is a recall like any
        # other, never a line of the history: as the first line of a login it
        # recalls nothing (it used to recall itself and hang the shell), later
        # it runs the line it names, and the listing shows neither.
        self.start()
        c = self.remote_login()
        self.run_line(c, b"history reset\r")
        self.assertEqual(self.run_line(c, b" !1\r"), b" !1\n\r" + PROMPT)
        self.run_line(c, b"bdissue\r")
        self.assertEqual(self.run_line(c, b"\x0c!2\r"), b"\x0c!2\n\r" + PROMPT)  # a form feed separates words too
        self.assertEqual(self.run_line(c, b" !1\r"), b" !1\n\r Board Issue   : 0\r\n" + PROMPT)
        got = self.run_line(c, b"history\r")
        self.assertIn(b"hist_printf!! hist_num(2)\n", got)
        self.assertTrue(got.endswith(b"1 : bdissue\n\r2 : history\n\r" + PROMPT), got)

    def test_builtins(self):
        faults = ""
        for i in range(3):
            faults += (f"=== Fault Time : 2026-12-0{i + 1} ===\nPC is at c00{i:05d}\n"
                       f"\rSP-dump Start: {i}\nbef00000: 0000000{i}\n\rSP-dump End: {i}\n")
        keys = {"RESET_CNT": "05", "IPMODE": "LOCAL", "SETDIRECTSENDING": "YES", "IF0DHCP": "FIXED",
                "HUBPIPADDRESS": "198.18.0.1"}
        for k in range(1, 21):
            keys["RESET_%02d" % k] = "entry %d" % k
        self.start(keys=keys, fault_log=faults)
        c = self.remote_login()
        got = self.run_line(c, b"ver\r")
        self.assertEqual(got, b"ver\n\r\r\n ArmBoot Ver.  : ARMBOOT 1.1.0 (simulated)\r\n Current Ver.  : 6.1Ga, 26 Jan 2016\r\n"
                              b" Board Issue   : 0\r\n\r\n\r\n" + PROMPT)
        got = self.run_line(c, b"ver foo\r")
        self.assertEqual(got, b"ver foo\n\r\r\nShow S/W version Display\n\rusage : ver     - Display Gateway Version\n\r"
                              b"        ver msp - Display MSP Version\n\r        ver ker - Display Kernel Version\n\r" + PROMPT)
        self.assertIn(b"\r\n  Kernel version : " + os.uname().release.encode() + b", ", self.run_line(c, b"ver ker\r"))
        # nr against the store as its files hold it (read here independently,
        # after a command that commits it).
        self.run_line(c, b"trace cmd\r")
        s = stored(self.board)
        want = b"\r\nRegistration Mode    : Local Mode\r\nIP Mode              : Fixed Mode\r\n"
        for label, k in ((b"ip address           ", "IF0IPADDRESS"), (b"subnet mask          ", "IF0IPNETMASK"),
                         (b"gateway address      ", "IF0IPGATEWAY"), (b"hubp gateway address ", "HUBPIPADDRESS"),
                         (b"vlan tag             ", "IF0VLANTAG"), (b"priority tag         ", "IF0PRIORITYTAG")):
            v = s.get(k)
            want += label + b": " + (v.encode() if v else b"N/A") + b"\r\n"
        want += b"\r\nmac address          : " + s["IF0MAC"].encode() + b"\r\n\r\n" if "IF0MAC" in s else \
            b"\r\nmac address has not been set.\r\n\r\n"
        self.assertEqual(self.run_line(c, b"nr\r"), b"nr\n\r" + want + PROMPT)
        # The fault log of the fixture (the dump parts only with "dump").
        got = self.run_line(c, b"log view\r")
        self.assertIn(b"\r\nTotal Fault Count = 3\n\r", got)
        for i in range(3):
            self.assertIn(b"index(%d)\n\r" % (i + 1) + b"*" * 60 + b"\n\r=== Fault Time : 2026-12-0%d ===" % (i + 1), got)
        self.assertNotIn(b"SP-dump", got)
        got = self.run_line(c, b"log view last dump\r")
        self.assertNotIn(b"index(1)", got)
        self.assertIn(b"index(3)", got)
        self.assertIn(b"SP-dump Start: 2", got)
        # The reset log, oldest first: 06..20, then 01..05.
        got = self.run_line(c, b"reset log\r")
        order = list(range(6, 21)) + list(range(1, 6))
        want = b"reset log\n\r\r\nsystem reset management tool\n\r   Reset Count:  05\r\n" + b"".join(
            b"   log_%02d:  entry %d \r\n" % (k, k) for k in order)
        self.assertEqual(got, want + PROMPT)
        self.assertEqual(self.run_line(c, b"reset foo\r"), b"reset foo\n\r\r\n!! invalid parameter\n\r" + PROMPT)
        self.assertEqual(self.run_line(c, b"trace t1\r"), b"trace t1\n\r\r\n\r\n<-- wrong option...\n\r" + PROMPT)
        got = self.run_line(c, b"trace cmd\r")
        self.assertIn(b"     Board Trace Enabled.........\r\n", got)
        self.assertEqual(stored(self.board).get("BTENABLE"), "YES")
        # pid: usage forms; another process is not the program's own.
        self.assertEqual(self.run_line(c, b"pid set 34\r"),
                         b"pid set 34\n\r\r\nProcess priority management tool\n\rusage : pid set|get pid # priority\n\r"
                         b"   Ex)  pid set 34 00\r\n" + PROMPT)
        got = self.run_line(c, b"pid set 34 -05\r")
        self.assertEqual(got, b"pid set 34 -05\n\r\r\npid : 34, priority : -5\r\npid : 34, priority : -1\r\n" + PROMPT)
        self.assertIn("setpriority 0 34 -5 (not the program's own: refused)", self.board.calls())
        self.assertEqual(self.run_line(c, b"reset del\r"), b"reset del\n\r\r\nreset count was deleted.\n\r" + PROMPT)
        s = stored(self.board)
        self.assertEqual(s.get("RESET_CNT"), "00")
        self.assertFalse(any(k.startswith("RESET_0") or k.startswith("RESET_1") for k in s))

    def test_reset_restarts_under_the_supervisor(self):
        self.start(supervise=True)
        c = self.remote_login()
        m, ms = c.out.mark(), self.serial.out.mark()
        c.send(b"reset\r")
        c.out.wait_for(b"reset\n\r\r\nthe adjunct gateway is reset\r\n\r\n", start=m)
        self.gw.wait_line(r"\[supervisor\] reboot \(start 1\)", timeout=10)
        self.serial.out.wait_for(b"[DEBUG] Timer_1_HISR: ", start=ms, timeout=daxltest.START_TIMEOUT)
        s = stored(self.board)
        self.assertIn("reset command in serial", s.get("RESET_" + s.get("RESET_CNT", "")))

    def test_port_commands_move_the_listener_and_clearpw(self):
        self.start(keys={"$PWVAL": "12345", "IPMODE": "LOCAL"})
        c = self.remote_login()
        for typed in (b"maintport 1720\r", b"maintport 70000\r", b"maintport 80\r", b"maintport x\r",
                      b"httpport 5003\r", b"httpport 0\r"):
            with self.subTest(typed=typed):
                self.assertEqual(self.run_line(c, typed), typed[:-1] + b"\n\r" + PROMPT)
        self.assertEqual(self.run_line(c, b"maintport\r"), b"maintport\n\r TCP maintenance port : 5003\r\n" + PROMPT)
        m = c.out.mark()
        self.assertEqual(self.run_line(c, b"httpport 8080\r"), b"httpport 8080\n\r Http maintenance port : 8080\r\n" + PROMPT)
        # The web server's thread reports the move when it takes it.
        c.out.wait_for(b"Http listen port is changed(80 -> 8080)\n", start=m)
        self.assertEqual(self.run_line(c, b"maintport 5010\r"), b"maintport 5010\n\r TCP maintenance port : 5010\r\n" + PROMPT)
        self.gw.wait_line(r"TCP listen port is changed\(5003 -> 5010\)", timeout=5)
        self.assertEqual(stored(self.board).get("TCP_MAINT_PORT"), "5010")
        # The session goes on; the old port is closed; the new one counts
        # the session as its one client.
        self.assertIn(b" Board Issue   : 0\r\n", self.run_line(c, b"bdissue\r"))
        old = daxltest.TcpClient(5003)
        self.addCleanup(old.close)
        old.out.wait_eof(timeout=5)
        self.assertEqual(old.out.since(0), b"")
        second = daxltest.TcpClient(5010)
        self.addCleanup(second.close)
        second.out.wait_eof(timeout=5)
        self.assertEqual(second.out.since(0), b"")
        # clearpw: anything but y keeps the web password; y removes it.
        m = c.out.mark()
        c.send(b"clearpw\r")
        c.out.wait_for(b"Are you sure to clear Web Password? (y/n) : ", start=m)
        self.assertEqual(self.run_line(c, b"n"), b"n\n\rOperation is cancelled\n\r" + PROMPT)
        self.assertEqual(stored(self.board).get("$PWVAL"), "12345")
        c.send(b"clearpw\r")
        self.assertIn(b"Y\n\rWeb password cleared successfully\n\r", self.run_line(c, b"Y"))
        self.assertNotIn("$PWVAL", stored(self.board))
        # A port another program listens on: reported, the old listener
        # stays and serves once the session is over.
        busy = socket.socket()
        busy.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        busy.bind(("0.0.0.0", 5011))
        busy.listen(1)
        self.addCleanup(busy.close)
        self.run_line(c, b"maintport 5011\r")
        self.gw.wait_line(r"TCP listen, reopen\(port=5011\) error=98", timeout=5)
        c.close()
        self.welcomed(5010)

    def test_ip_dialog_saves_and_resets(self):
        self.start(supervise=True, keys={"IPMODE": "LOCAL", "SETDIRECTSENDING": "NO", "IF0DHCP": "FIXED",
                                         "IF0IPADDRESS": "198.18.0.2", "IF0IPNETMASK": "255.255.255.0",
                                         "IF0IPGATEWAY": "198.18.0.1", "HUBPIPADDRESS": "198.18.0.1"})
        self.serial_login()
        self.serial_line(b"nr set\r", b"\r\n     Mode(1:Local/2:LocalRemote/3:Remote) : ")
        # Keys a question cannot use are dropped; a single key acts at once.
        self.serial_line(b"x2", b" 2\r\n     DHCP (Y/N)             : ")
        self.serial_line(b"n", b" N\r\n     IP Address             : ")
        self.serial_line(b"1a0.0.0.999\r", b"10.0.0.999  Invalid IP Address\r\n     IP Address             : ")
        self.serial_line(b"10.0.0.5\r", b"10.0.0.5\r\n     GATEWAY                : ")
        self.serial_line(b"\r", b"198.18.0.1\r\n     SUBNET MASK            : ")
        self.serial_line(b"255.255.0.0\r", b"255.255.0.0\r\n     HUBM IP Address        : ")
        self.serial_line(b"\r", b"198.18.0.1\r\n     VLAN TAG (0~4094|del)  : ")
        self.serial_line(b"4095\r", b"4095  Invalid VLAN Tag\r\n     VLAN TAG (0~4094|del)  : ")
        self.serial_line(b"12\r", b"12\r\n     PRIORITY TAG (0~7|del) : ")
        self.serial_line(b"8\r", b"8  Invalid PTag\r\n     PRIORITY TAG (0~7|del) : ")
        summary = (b"5\r\n\r\n     [Network Configuration]\r\n     REGISTRATION MODE  : LOCAL REMOTE\r\n"
                   b"     IP MODE            : FIXED\r\n     IP Address         : 10.0.0.5\r\n"
                   b"     GATEWAY            : 198.18.0.1\r\n     SUBNET MASK        : 255.255.0.0\r\n"
                   b"     HUBM IP Address    : 198.18.0.1\r\n     VLAN TAG (0~4094)  : 12\r\n"
                   b"     PRIORITY TAG (0~7) : 5\r\n\r\n\r\n     SAVE&RESET(S) or IGNORE&EXIT(I)? ")
        self.serial_line(b"5\r", summary)
        ms = self.serial.out.mark()
        self.serial_line(b"\rS", b" S\r\n     Save IP Configuration and Reset.\r\n\r\n")
        self.gw.wait_line(r"\[supervisor\] reboot \(start 1\)", timeout=10)
        self.serial.out.wait_for(b"[DEBUG] Timer_1_HISR: ", start=ms, timeout=daxltest.START_TIMEOUT)
        self.gw.wait_ctl()
        s = stored(self.board)
        for k, v in {"IPMODE": "LOCAL", "SETDIRECTSENDING": "NO", "IF0DHCP": "FIXED", "IF0IPADDRESS": "10.0.0.5",
                     "IF0IPNETMASK": "255.255.0.0", "IF0IPGATEWAY": "198.18.0.1", "IF0VLANTAG": "12",
                     "IF0PRIORITYTAG": "5"}.items():
            self.assertEqual(s.get(k), v, k)
        env = self.board.ctl("bootenv").replace(" ", "")
        self.assertIn("ipaddr=10.0.0.5", env)
        self.assertIn("netmask=255.255.0.0", env)
        self.assertIn("IPCFG_SaveReset ipconfig changed", s.get("RESET_" + s.get("RESET_CNT", "")))

    def test_ip_dialog_cancel_and_dhcp_path(self):
        self.start()
        self.serial_login()
        self.serial_line(b"nr set\r", b"Mode(1:Local/2:LocalRemote/3:Remote) : ")
        self.serial_line(b"3", b" 3\r\n     DHCP (Y/N)             : ")
        self.serial_line(b"y", b" Y\r\n     HUBM IP Address        : ")
        self.serial_line(b"\r", b"\r\n     VLAN TAG (0~4094|del)  : ")
        self.serial_line(b"DEL\r", b"DEL\r\n     PRIORITY TAG (0~7|del) : ")
        self.serial_line(b"\r", b"N/A\r\n\r\n\r\n     [Network Configuration]\r\n     REGISTRATION MODE  : REMOTE\r\n"
                                b"     IP MODE            : DHCP\r\n")
        before = stored(self.board)
        self.serial_line(b"I", b" I\r\n     Operation Cancelled...\r\n\r\n")
        self.serial_line(b"bdissue\r", b"bdissue\n\r Board Issue   : 0\r\n" + PROMPT)
        self.assertEqual(stored(self.board), before)
        # CTRL-C ends the dialog from any question.
        self.serial_line(b"nr set\r", b"Mode(1:Local/2:LocalRemote/3:Remote) : ")
        self.serial_line(b"1\x03", b" 1\r\n     DHCP (Y/N)             : ^C\r\n\r\n")

    def test_factory_setting(self):
        self.start(supervise=True, keys={"IF0VLANTAG": "7", "HUBPIPADDRESS": "198.18.0.1"})
        self.serial_login()
        self.serial_line(b"factory\r", b" Proceed? (Y/N) : ")
        self.serial_line(b"n", b"n\r\n cancelled...\r\n\r\n")
        self.assertEqual(stored(self.board).get("IF0VLANTAG"), "7")
        self.serial_line(b"factory\r", b" Proceed? (Y/N) : ")
        ms = self.serial.out.mark()
        out = self.serial_line(b"Y", b"\r\n rebooting...\r\n\r\n")
        self.assertIn(onlcr(b"   IP       : 10.10.10.248\r\n"), out)
        self.gw.wait_line(r"\[supervisor\] reboot \(start 1\)", timeout=10)
        self.serial.out.wait_for(b"[DEBUG] Timer_1_HISR: ", start=ms, timeout=daxltest.START_TIMEOUT)
        self.gw.wait_ctl(timeout=daxltest.START_TIMEOUT)
        env = self.board.ctl("bootenv").replace(" ", "")
        for kv in ("ipaddr=10.10.10.248", "gatewayip=10.10.10.254", "netmask=255.255.255.0"):
            self.assertIn(kv, env)
        s = stored(self.board)
        self.assertNotIn("IF0VLANTAG", s)
        self.assertEqual(s.get("HUBPIPADDRESS"), "10.10.10.2")  # the start-up default of an empty store


if __name__ == "__main__":
    unittest.main(argv=UNITTEST_ARGV)
