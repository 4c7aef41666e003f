#!/usr/bin/python3
"""Sends crafted replies on the LAN side (scapy), again and again for a few
seconds, after printing "ready".

  inject.py arp IFACE ETH_DST ETH_SRC SENDER_MAC SENDER_IP TARGET_IP
  inject.py icmp IFACE ETH_DST ETH_SRC IP_SRC IP_DST IDENT SEQ
"""
import sys

from scapy.all import ARP, ICMP, IP, Ether, Raw, conf, sendp

conf.verb = 0


def main():
    kind, iface = sys.argv[1], sys.argv[2]
    if kind == "arp":
        eth_dst, eth_src, sha, spa, tpa = sys.argv[3:8]
        frame = Ether(dst=eth_dst, src=eth_src) / ARP(
            op=2, hwsrc=sha, psrc=spa, hwdst=eth_dst, pdst=tpa)
    elif kind == "icmp":
        eth_dst, eth_src, src, dst, ident, seq = sys.argv[3:9]
        frame = Ether(dst=eth_dst, src=eth_src) / IP(src=src, dst=dst) / ICMP(
            type=0, id=int(ident, 0), seq=int(seq, 0)) / Raw(b"abcdefghijklmnopqrstuvwabcdefghi")
    else:
        sys.exit(2)
    print("ready", flush=True)
    sendp(frame, iface=iface, count=60, inter=0.05)


main()
