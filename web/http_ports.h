// Port settings of the web server and the remote maintenance service.
#pragma once

#include <cstdint>

// The port (key read once, then only the setters change it); default 80 / 5003.
uint16_t RdPsysHttpPort();
uint16_t RdPsysTcpMaintPort();
// Stores the port (0: the default, key removed) and commits; the commit's result.
int WrPsysHttpPort(uint16_t port);
int WrPsysTcpMaintPort(uint16_t port);
// Rung by the maintenance port's setter: the console's pump waits on it
// beside its sockets and moves its listener at once.
class Bell;
Bell& maint_port_bell();
// Forgets the cached values (tests that change the store under them).
void http_ports_reload();
