// Mosquitto: posix_spawn of /usr/sbin/mosquitto with a generated configuration; the broker's
// log goes to a file in its directory.
#include "Mosquitto.h"

#include "Loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

// The spawned children get this process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* Binary = "/usr/sbin/mosquitto";
constexpr const char* PasswdTool = "/usr/bin/mosquitto_passwd";
constexpr auto StartTimeout = 5s;
constexpr auto StopTimeout = 3s;
// This is how many sets of fresh ports the constructor tries before it gives up.
constexpr int PortAttempts = 5;

// Runs `argv` with output discarded; its exit status, or -1.
int run(const std::vector<std::string>& argv) {
    // posix_spawn takes a null-terminated char* array, so the strings are passed as they are and a
    // nullptr closes the list.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // args[0] is used as the path with no PATH search, so callers pass the tool's full path.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // A child killed by a signal, or a failed wait, counts as -1, the same as a failed spawn.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = loopbackAddress(port);
    const bool ok =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

// Ends `pid`: SIGTERM, then SIGKILL if it has not ended within the bound; always reaped.
void terminate(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + StopTimeout;
    // Checks every 2 ms, for up to StopTimeout (3 s), whether the process has ended.
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(2ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

bool Mosquitto::available() {
    // Both tools must be present, even when the broker will run anonymously.
    return access(Binary, X_OK) == 0 && access(PasswdTool, X_OK) == 0;
}

// Binds a new socket to a free loopback port; the socket, which never listens, and the port.
std::pair<int, uint16_t> reserve() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("Mosquitto: socket failed");
    const int on = 1;
    // The socket keeps the port bound but never listens. With SO_REUSEADDR the broker is expected
    // to be able to bind the same port while it stays held.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("Mosquitto: could not bind a loopback port");
    }
    return {fd, ntohs(address.sin_port)};
}

// Sets up a temporary directory and, unless anonymous, the password file. Then it tries up to
// PortAttempts rounds of reserving ports, writing the config and launching. A false from launch
// means the broker exited, likely because a port was taken, so the next round takes fresh ports.
// Whatever throws, the catch closes the reservations and removes the directory before rethrowing.
Mosquitto::Mosquitto(bool anonymous, std::vector<Listener> listeners)
    : mAnonymous(anonymous), mListeners(std::move(listeners)) {
    // mkdtemp replaces the X's in this buffer in place, so it must be a writable array.
    char dir[] = "/tmp/voltrin-mosquitto-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("Mosquitto: mkdtemp failed");
    mDir = dir;
    mConfigPath = mDir + "/mosquitto.conf";
    mLogPath = mDir + "/mosquitto.log";
    try {
        // "-b" takes the password from the command line and "-c" creates a new file holding only
        // this user.
        if (!anonymous && run({PasswdTool, "-b", "-c", mDir + "/passwd", User, Password}) != 0)
            throw std::runtime_error("Mosquitto: mosquitto_passwd failed");
        for (int attempt = 0; attempt < PortAttempts; ++attempt) {
            reservePorts();
            writeConfig();
            if (launch())
                return;
        }
        throw std::runtime_error("Mosquitto: no free port found\n" + log());
    } catch (...) {
        if (mReserveFd >= 0)
            close(mReserveFd);
        for (const int fd : mListenerReserveFds)
            close(fd);
        std::filesystem::remove_all(mDir);
        throw;
    }
}

Mosquitto::~Mosquitto() {
    // The broker is stopped and reaped first, so its process no longer uses the directory that is
    // removed below.
    stop();
    if (mReserveFd >= 0)
        close(mReserveFd);
    for (const int fd : mListenerReserveFds)
        close(fd);
    std::error_code ignored;
    std::filesystem::remove_all(mDir, ignored);
}

std::string Mosquitto::url() const {
    return "tcp://" + address();
}

std::string Mosquitto::address() const {
    return "127.0.0.1:" + std::to_string(mPort);
}

void Mosquitto::stop() {
    // Resetting mPid makes a second stop, and the one in the destructor, do nothing.
    if (mPid > 0)
        terminate(mPid);
    mPid = -1;
}

void Mosquitto::start() {
    // Does nothing while the broker runs. It reuses the reserved ports and the written config, so
    // there is no retry on fresh ports: a failed launch throws.
    if (mPid > 0)
        return;
    if (!launch())
        throw std::runtime_error("Mosquitto: restart on port " + std::to_string(mPort) +
                                 " failed\n" + log());
}

std::string Mosquitto::log() const {
    // A log file that does not exist yet gives an empty string.
    std::ifstream in(mLogPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Mosquitto::reservePorts() {
    // The reservations of the previous attempt are closed before new ones are taken, so they do
    // not pile up across rounds.
    if (mReserveFd >= 0)
        close(mReserveFd);
    for (const int fd : mListenerReserveFds)
        close(fd);
    mReserveFd = -1;
    mListenerReserveFds.clear();
    mListenerPorts.clear();
    // The plain port is reserved first, then one port per listener, in order. Entry i of
    // mListenerPorts and of mListenerReserveFds belongs to mListeners[i].
    std::tie(mReserveFd, mPort) = reserve();
    for (size_t i = 0; i < mListeners.size(); ++i) {
        const auto [fd, port] = reserve();
        mListenerReserveFds.push_back(fd);
        mListenerPorts.push_back(port);
    }
}

void Mosquitto::writeConfig() const {
    // Truncating lets a retry with new ports replace the previous attempt's config completely.
    std::ofstream config(mConfigPath, std::ios::trunc);
    config << "listener " << mPort << " 127.0.0.1\n"
           << "persistence false\n"
           << "max_queued_messages 10000\n"
           << "log_dest stderr\n"
           << "log_type all\n";
    // Further listeners share the plain one's authentication (per_listener_settings is off).
    for (size_t i = 0; i < mListeners.size(); ++i) {
        const Listener& listener = mListeners[i];
        config << "listener " << mListenerPorts[i] << " 127.0.0.1\n";
        if (listener.webSocket)
            config << "protocol websockets\n";
        // The key is written only together with a certificate; a key without one is ignored.
        if (!listener.cert.empty())
            config << "certfile " << listener.cert << "\n"
                   << "keyfile " << listener.key << "\n";
        if (!listener.ca.empty())
            config << "cafile " << listener.ca << "\n";
        if (listener.requireCertificate)
            config << "require_certificate true\n";
    }
    if (mAnonymous)
        config << "allow_anonymous true\n";
    else
        config << "allow_anonymous false\n"
               << "password_file " << mDir << "/passwd\n";
    // Run as root, the broker would change to the mosquitto user, which cannot read this
    // directory; naming the current user keeps it as it is.
    if (const passwd* user = getpwuid(geteuid()))
        config << "user " << user->pw_name << "\n";
    // The failbit of the stream sticks, so this one check covers every write above.
    if (!config)
        throw std::runtime_error("Mosquitto: could not write " + mConfigPath);
}

bool Mosquitto::launch() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, mLogPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Stderr is made a copy of stdout, so both streams append to the same log file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Only this launch's lines count: a restart appends to the same log.
    const size_t logStart = log().size();
    std::vector<std::string> argv = {Binary, "-c", mConfigPath};
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    // posix_spawn writes the child's pid straight into mPid.
    const int rc = posix_spawn(&mPid, Binary, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        mPid = -1;
        throw std::runtime_error("Mosquitto: could not start " + std::string(Binary));
    }
    const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // A broker that has already exited is reaped here, and the false tells the constructor to
        // try again with new ports.
        if (waitpid(mPid, nullptr, WNOHANG) == mPid) {
            mPid = -1;
            return false;
        }
        // The port accepting is not enough: another test process's broker may hold it, in
        // which case this one fails to bind and exits. It says "running" once it listens.
        if (log().find(" running", logStart) != std::string::npos && accepts(mPort))
            return true;
        std::this_thread::sleep_for(2ms);
    }
    // The broker neither came up nor ended within StartTimeout (5 s), so it is killed and reaped
    // before the throw.
    stop();
    throw std::runtime_error("Mosquitto: broker did not come up\n" + log());
}
