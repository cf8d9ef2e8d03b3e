// Loopback: addresses and free ports on 127.0.0.1 for the rigs of network tests.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// 127.0.0.1:`port`.
sockaddr_in loopbackAddress(uint16_t port);

// A loopback port nobody listened on a moment ago (the kernel's choice for port 0).
uint16_t freeLoopbackPort();
