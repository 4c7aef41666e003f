// The board kernel's IGMP version entry (net.ipv4 entry 17, which the host
// kernel lacks): written as text, "1" to "3".
#pragma once

constexpr const char* kIgmpVersionPath = "/proc/sys/net/ipv4/igmp_version";
