// Log: prefixes, colours and the syslog priority mask.
#include "Log.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Written during start-up before other threads exist, read afterwards.
Log::Level gLevel = Log::Error;
std::string gId;
std::atomic<bool> gStdErr{false};
// The priorities syslog lets through (setlogmask's mask); every priority until setLevel runs.
std::atomic<int> gMask{0xFF};
bool gColor = false;
bool gLogfmt = false;
double gStartMs = 0;

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1.0e6;
}

// No LOG_CONS: without a syslog socket (a container, early boot) syslog would open, write and
// close the system console for every line, which costs milliseconds per line and fills a
// console nobody reads. Without the socket a line goes to standard error (with -e) or nowhere; a
// syslog daemon started later is used (see syslogSocketPresent).
int options(bool stdErr) {
    // The standard-error mirror is written by us (see emit), so that only it gets colours.
    (void)stdErr;
    return LOG_NDELAY;
}

// Whether the system log's socket exists, looked at no more than once a second. Without it, and
// without the standard-error mirror, a message reaches nobody: syslog would still format it and
// create, fail to connect and close a socket for it, several microseconds a line on the request
// path. A socket that appears is used from the next look on.
constexpr int64_t SocketLookNs = 1000000000;
std::atomic<int64_t> gSocketLookedAt{-2 * SocketLookNs}; // never looked yet
std::atomic<bool> gSocketPresent{false};

int64_t steadyNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool syslogSocketPresent() {
    const int64_t now = steadyNs();
    if (now - gSocketLookedAt.load(std::memory_order_acquire) < SocketLookNs)
        return gSocketPresent.load(std::memory_order_relaxed);
    const bool present = ::access(_PATH_LOG, F_OK) == 0;
    gSocketPresent.store(present, std::memory_order_relaxed);
    gSocketLookedAt.store(now, std::memory_order_release);
    return present;
}

// A message of this priority goes somewhere: the mask lets it through and syslog or the
// standard-error mirror can take it.
bool delivered(int priority) {
    if ((LOG_MASK(priority) & gMask.load(std::memory_order_relaxed)) == 0)
        return false;
    return gStdErr.load(std::memory_order_relaxed) || syslogSocketPresent();
}

int priority(Log::Level level) {
    switch (level) {
    case Log::Error:
        return LOG_ERR;
    case Log::Warning:
        return LOG_WARNING;
    case Log::Info:
        return LOG_INFO;
    default:
        return LOG_DEBUG;
    }
}

const char* colorCode(Log::Level level) {
    switch (level) {
    case Log::Error:
        return "\033[31m";
    case Log::Warning:
        return "\033[33m";
    case Log::Info:
        return "\033[39m";
    case Log::Debug:
        return "\033[35m";
    default:
        return "";
    }
}

} // namespace

void Log::open(const char* id, bool stdErr, bool color) {
    openlog(id, options(stdErr), LOG_LOCAL1);
    gId = id ? id : "";
    gStdErr = stdErr;
    gColor = color;
    gStartMs = nowMs();
}

void Log::close() {
    gId.clear();
    closelog();
}

void Log::setLevel(Level level) {
    gLevel = level;
    int mask;
    switch (level) {
    case Error:
        mask = 0x0F;
        break;
    case Warning:
        mask = 0x1F;
        break;
    case Info:
        mask = 0x7F;
        break;
    default:
        mask = 0xFF;
        break;
    }
    setlogmask(mask);
    gMask.store(mask, std::memory_order_relaxed);
}

// syslog keeps the identity pointer, so it must point at the stored string.
void Log::reopen() {
    openlog(gId.c_str(), options(gStdErr), LOG_LOCAL1);
}

void Log::setId(const std::string& id) {
    if (id == gId)
        return;
    gId = id;
    reopen();
}

void Log::setStdErr(bool stdErr) {
    if (stdErr == gStdErr)
        return;
    gStdErr = stdErr;
    if (!gId.empty())
        reopen();
}

void Log::setColor(bool color) {
    gColor = color;
}
void Log::setLogfmt(bool logfmt) {
    gLogfmt = logfmt;
}
Log::Level Log::level() {
    return gLevel;
}
const std::string& Log::id() {
    return gId;
}
bool Log::stdErr() {
    return gStdErr;
}
bool Log::enabled(Level level) {
    return delivered(priority(level));
}
bool Log::color() {
    return gColor;
}
bool Log::logFmt() {
    return gLogfmt;
}

std::string Log::levelToStr(Level level) {
    switch (level) {
    case Error:
        return "error";
    case Warning:
        return "warn";
    case Info:
        return "info";
    case Debug:
        return "debug";
    }
    char text[40];
    std::snprintf(text, sizeof(text), "<unknown-level(%d)>", static_cast<int>(level));
    return text;
}

Log::Level Log::levelFromStr(const std::string& text) {
    if (text == "error")
        return Error;
    if (text == "warn" || text == "warning")
        return Warning;
    if (text == "debug")
        return Debug;
    return Info;
}

std::string Log::compose(Level level, const char* body) {
    return compose(level, body, gColor);
}

std::string Log::compose(Level level, const char* body, bool color) {
    std::string out;
    char prefix[64];
    if (gLogfmt) {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &tm);
        std::snprintf(prefix, sizeof(prefix), "ts=%s level=%s ", stamp, levelToStr(level).c_str());
    } else {
        std::snprintf(prefix, sizeof(prefix), "[%9.03f] ", (nowMs() - gStartMs) / 1000.0);
    }
    out = prefix;
    if (color) {
        out += colorCode(level);
        out += body;
        out += "\033[39m";
    } else {
        out += body;
    }
    return out;
}

void Log::vprint(Level level, const char* fmt, va_list args) {
    if (!delivered(priority(level)))
        return;
    char stack[512];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(stack, sizeof(stack), fmt, copy);
    va_end(copy);
    if (length < 0)
        return;
    if (static_cast<size_t>(length) < sizeof(stack)) {
        emit(level, stack);
        return;
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<size_t>(length));
    emit(level, text.c_str());
}

// The system log gets plain text; standard error, when mirrored, the same line after the
// program's name, in colour when wanted.
void Log::emit(Level level, const char* text) {
    if (syslogSocketPresent())
        syslog(priority(level), "%s", compose(level, text, false).c_str());
    if (gStdErr.load(std::memory_order_relaxed)) {
        const std::string line = gId + ": " + compose(level, text, gColor) + "\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    }
}

bool Log::colorWanted() {
    const char* noColor = std::getenv("NO_COLOR");
    if (noColor != nullptr && *noColor != '\0')
        return false;
    // CLICOLOR_FORCE asks for colours on a pipe too (a test that reads the levels, a pager).
    const char* force = std::getenv("CLICOLOR_FORCE");
    if (force != nullptr && *force != '\0' && std::string(force) != "0")
        return true;
    return isatty(STDERR_FILENO) == 1;
}

void Log::vprintTagged(Level level, const char* tag, const char* fmt, va_list args) {
    if (!delivered(priority(level)))
        return;
    const std::string format = std::string(tag) + fmt;
    vprint(level, format.c_str(), args);
}

void Log::print(Level level, const std::string& text) {
    if (!delivered(priority(level)))
        return;
    emit(level, text.c_str());
}

void Log::print(Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vprint(level, fmt, args);
    va_end(args);
}

#define VOLTRIN_LOG_AT(name, level)                                                                \
    void Log::name(const char* fmt, ...) {                                                         \
        va_list args;                                                                              \
        va_start(args, fmt);                                                                       \
        vprint(level, fmt, args);                                                                  \
        va_end(args);                                                                              \
    }
VOLTRIN_LOG_AT(error, Error)
VOLTRIN_LOG_AT(warning, Warning)
VOLTRIN_LOG_AT(info, Info)
VOLTRIN_LOG_AT(debug, Debug)
#undef VOLTRIN_LOG_AT
