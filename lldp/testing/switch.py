#!/usr/bin/python3
"""The test switch on the LAN side: LLDPDUs of an LLDP-MED switch built with
scapy's LLDP layers, well-formed or damaged on purpose, each sent once.

  switch.py IFACE CASE[:TTL[:NN]] [CASE[:TTL[:NN]] ...]

Every case comes from its own chassis MAC 02:aa:00:00:00:NN (NN its number
in CASES, from 1, or the hex number given, for many neighbours of one
case) unless it names one; the voice policy is VLAN 100,
priority 5, DSCP 46 unless the case says otherwise."""
import sys
import time

from scapy.all import Ether, Raw, conf, sendp
from scapy.contrib.lldp import (LLDPDUChassisID, LLDPDUEndOfLLDPDU, LLDPDUGenericOrganisationSpecific,
                                LLDPDUPortID, LLDPDUSystemCapabilities, LLDPDUSystemName, LLDPDUTimeToLive)

conf.verb = 0
conf.contribs["LLDP"].strict_mode_disable()

BRIDGE = "01:80:c2:00:00:0e"
TIA = 0x0012BB


def med_caps():
    return LLDPDUGenericOrganisationSpecific(org_code=TIA, subtype=1, data=bytes.fromhex("002f04"))


def voice(bits="40c96e", app=1):
    return LLDPDUGenericOrganisationSpecific(org_code=TIA, subtype=2, data=bytes([app]) + bytes.fromhex(bits))


def frame(n, ttl, body, dst=BRIDGE):
    mac = "02:aa:00:00:00:%02x" % n
    return Ether(dst=dst, src=mac, type=0x88CC) / body(mac, ttl)


def std(mac, ttl, *rest):
    p = LLDPDUChassisID(subtype=4, id=mac) / LLDPDUPortID(subtype=5, id="gi1/0/1") / LLDPDUTimeToLive(ttl=ttl)
    p = p / LLDPDUSystemName(system_name=b"switch") / LLDPDUSystemCapabilities(mac_bridge_available=1, mac_bridge_enabled=1)
    for r in rest:
        p = p / r
    return p


# name: (dst, body(mac, ttl))
CASES = {
    "voice": (BRIDGE, lambda m, t: std(m, t, med_caps(), voice(), LLDPDUEndOfLLDPDU())),
    "voice-dscp34": (BRIDGE, lambda m, t: std(m, t, med_caps(), voice("40c962"), LLDPDUEndOfLLDPDU())),
    "untagged": (BRIDGE, lambda m, t: std(m, t, med_caps(), voice("00016e"), LLDPDUEndOfLLDPDU())),
    "plain": (BRIDGE, lambda m, t: std(m, t, LLDPDUEndOfLLDPDU())),
    "wrong-dst": ("01:80:c2:00:00:03", lambda m, t: std(m, t, voice(), LLDPDUEndOfLLDPDU())),
    "ttl-second": (BRIDGE, lambda m, t: LLDPDUChassisID(subtype=4, id=m) / LLDPDUTimeToLive(ttl=t)
                   / LLDPDUPortID(subtype=5, id="gi1/0/1") / voice() / LLDPDUEndOfLLDPDU()),
    "no-chassis": (BRIDGE, lambda m, t: LLDPDUPortID(subtype=5, id="gi1/0/1") / LLDPDUTimeToLive(ttl=t)
                   / voice() / LLDPDUEndOfLLDPDU()),
    "ttl-zero": (BRIDGE, lambda m, t: std(m, 0, voice(), LLDPDUEndOfLLDPDU())),
    # A policy TLV whose length runs 190 bytes past the frame's end.
    "past-frame": (BRIDGE, lambda m, t: std(m, t) / Raw(bytes.fromhex("fec8 0012bb02 0140c96e"))),
    # A System Name of 300 bytes (at most 255).
    "oversized": (BRIDGE, lambda m, t: std(m, t, LLDPDUSystemName(system_name=b"x" * 300), voice(),
                                           LLDPDUEndOfLLDPDU())),
    # An organizationally specific TLV cut to 3 bytes (no subtype).
    "truncated": (BRIDGE, lambda m, t: std(m, t) / Raw(bytes.fromhex("fe03 0012bb")) / voice()
                  / LLDPDUEndOfLLDPDU()),
}


def main():
    iface = sys.argv[1]
    names = list(CASES)
    for arg in sys.argv[2:]:
        name, _, rest = arg.partition(":")
        ttl, _, nn = rest.partition(":")
        dst, body = CASES[name]
        sendp(frame(int(nn, 16) if nn else names.index(name) + 1, int(ttl or 120), body, dst), iface=iface)
        time.sleep(0.05)
    print("sent", len(sys.argv) - 2, flush=True)


if __name__ == "__main__":
    main()
