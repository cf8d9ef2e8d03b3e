// serialSettings: termios values for a frame format, a speed and a read time-out.
#include "SerialSettings.h"

namespace {

// One row of the table that maps baud rates to termios speed codes; the lookup goes both ways.
struct Speed {
    unsigned int baudrate;
    speed_t code;
};

// The speeds used as they are; every other value selects B9600.
constexpr Speed kSpeeds[] = {
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
};

constexpr int kMaxTenths = 255; // VTIME is one byte

} // namespace

termios serialSettings(int baudrate, int timeoutMs, int dataBits, int stopBits, int parity) {
    termios settings{};
    // Only IGNPAR is set among the input flags, so bytes with parity or framing errors are dropped
    // and there is no CR/NL translation or XON/XOFF. Output and local flags stay zero: no output
    // processing, no echo, non-canonical reads.
    settings.c_iflag = IGNPAR;
    switch (dataBits) {
    case 5:
        settings.c_cflag |= CS5;
        break;
    case 6:
        settings.c_cflag |= CS6;
        break;
    case 7:
        settings.c_cflag |= CS7;
        break;
    default:
        settings.c_cflag |= CS8;
    }
    if (stopBits == 2)
        settings.c_cflag |= CSTOPB;
    if (parity == 1)
        settings.c_cflag |= PARENB;
    else if (parity == 2)
        settings.c_cflag |= PARENB | PARODD;
    // CREAD enables the receiver. CLOCAL ignores the modem control lines, so open and read do not
    // wait for carrier.
    settings.c_cflag |= CREAD | CLOCAL;
    const speed_t speed = serialSpeed(static_cast<unsigned int>(baudrate));
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    serialReadTimeout(settings, timeoutMs);
    return settings;
}

void serialReadTimeout(termios& settings, int timeoutMs) {
    if (timeoutMs == -1) {
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
    } else if (timeoutMs == 0) {
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
    } else {
        // For example, 250 ms gives 2 tenths (200 ms); 50 ms rounds to 0 and is raised to 1; 30000
        // ms gives 300 and is capped at 255 (25.5 s). Negative values other than -1 end up at 1.
        int tenths = timeoutMs / 100;
        if (tenths <= 0)
            tenths = 1;
        if (tenths > kMaxTenths)
            tenths = kMaxTenths;
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = static_cast<cc_t>(tenths);
    }
}

// A linear search of the 17 rows; the first match wins.
speed_t serialSpeed(unsigned int baudrate) {
    for (const Speed& speed : kSpeeds)
        if (speed.baudrate == baudrate)
            return speed.code;
    return B9600;
}

unsigned int serialBaudrate(speed_t code) {
    for (const Speed& speed : kSpeeds)
        if (speed.code == code)
            return speed.baudrate;
    return 9600;
}
