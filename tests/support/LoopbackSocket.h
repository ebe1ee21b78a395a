#pragma once
#include <cstdint>

// A socket of the given type (SOCK_DGRAM, SOCK_STREAM) bound to 127.0.0.1 on a port the
// kernel picks; the descriptor (close-on-exec) with that port, or -1 when it failed.
int loopbackSocket(int type, uint16_t &port);

// A UDP port on 127.0.0.1 where nothing listens (bound a moment ago, then closed).
uint16_t closedPort();
