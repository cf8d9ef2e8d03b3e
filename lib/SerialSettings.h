// serialSettings: the raw terminal settings SerialPort applies, built from zero.
#pragma once

#include <termios.h>

// Raw input and output, receiver on, modem lines ignored, no flow control. Data bits 5, 6, 7,
// anything else 8; stop bits 2, anything else 1; parity 1 even, 2 odd, anything else none.
// The speed from SerialPort's table (9600 for a speed outside it) and the read time-out in
// VMIN/VTIME (see serialReadTimeout).
termios serialSettings(int baudrate, int timeoutMs, int dataBits, int stopBits, int parity);
// Sets VMIN and VTIME for a read time-out: -1 blocks until the first byte, 0 never waits,
// anything else waits timeoutMs / 100 tenths of a second, at least 1 and at most 255.
void serialReadTimeout(termios& settings, int timeoutMs);
// The termios speed for `baudrate` (B9600 outside the table) and back (9600 outside it).
speed_t serialSpeed(unsigned int baudrate);
unsigned int serialBaudrate(speed_t speed);
