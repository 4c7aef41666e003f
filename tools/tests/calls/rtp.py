"""An RTP endpoint of the call tests (RFC 3550 fixed header, no
extensions): sends a stream of one payload type and SSRC at a fixed packet
time and counts what arrives per stream (source, payload type, SSRC), with
the IP TOS byte it came with. Standard library only."""
import socket
import struct
import threading
import time

# Payload bytes of one 20 ms frame by payload type (G.711 u/A-law, G.723.1, G.729).
FRAME_BYTES = {0: 160, 8: 160, 4: 24, 18: 20}


def packet(pt, ssrc, seq, ts, payload, marker=False):
    return struct.pack(">BBHII", 0x80, (0x80 if marker else 0) | pt, seq & 0xFFFF, ts & 0xFFFFFFFF,
                       ssrc) + payload


def parse(data):
    """(payload type, SSRC, sequence number) of an RTP packet, or None."""
    if len(data) < 12 or data[0] >> 6 != 2:
        return None
    _, m_pt, seq, _, ssrc = struct.unpack_from(">BBHII", data)
    return m_pt & 0x7F, ssrc, seq


class Endpoint:
    def __init__(self, bind_ip, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_RECVTOS, 1)
        self.sock.bind((bind_ip, port))
        self._lock = threading.Lock()
        self._streams = {}
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data, anc, _, src = self.sock.recvmsg(2048, socket.CMSG_SPACE(4))
            except OSError:
                return
            tos = None
            for level, kind, value in anc:
                if level == socket.IPPROTO_IP and kind == socket.IP_TOS and value:
                    tos = value[0]
            p = parse(data)
            if p is None:
                continue
            pt, ssrc, seq = p
            key = ("%s:%d" % src, pt, ssrc)
            with self._lock:
                s = self._streams.setdefault(key, {"src": key[0], "pt": pt, "ssrc": ssrc, "count": 0,
                                                   "tos": tos, "first_seq": seq, "bytes": len(data) - 12})
                s["count"] += 1
                s["last_seq"] = seq
                s["tos"] = tos

    def send_stream(self, dst, pt, ssrc, n, ms=20):
        """n packets to dst on a thread of their own, one every ms."""
        size = FRAME_BYTES.get(pt, 160) * ms // 20

        def run():
            t0 = time.monotonic()
            for i in range(n):
                self.sock.sendto(packet(pt, ssrc, 1000 + i, 8 * ms * i, bytes([0xD5]) * size, i == 0), dst)
                wait = t0 + (i + 1) * ms / 1000.0 - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
        threading.Thread(target=run, daemon=True).start()

    def streams(self):
        with self._lock:
            return [dict(s) for s in self._streams.values()]
