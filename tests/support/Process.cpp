// Process: posix_spawn with two pipes and a poll loop that collects their output.
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

// The child's environment is built from this process's own environment, so the child inherits
// everything set here.
extern char** environ;

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps these pipe ends out of any program exec'd later. The dup2 copies onto
    // descriptors 1 and 2 do not carry the flag, so the child keeps only those, and the parent's
    // reads see end of file once the child's copies close.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

    // The pointers borrow from `argv` and `extraEnv`, which outlive the posix_spawn call.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    // Extra entries are appended after the inherited ones rather than replacing them.
    for (const auto& e : extraEnv)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    // posix_spawn does no PATH search, so `argv[0]` must be a path to the program.
    const int rc = posix_spawn(&mPid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copies of the write ends; otherwise the read ends would never reach
    // end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    mOutFd = outPipe[0];
    mErrFd = errPipe[0];
    if (rc != 0)
        throw std::runtime_error("posix_spawn failed for " + argv[0]);
}

Process::~Process() {
    // wait() sets mPid to -1, so only a child not yet reaped is killed here.
    if (mPid > 0) {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
    if (mOutFd >= 0)
        close(mOutFd);
    if (mErrFd >= 0)
        close(mErrFd);
}

// Reads whatever is available within `timeoutMs`; returns early once both pipes are at EOF.
void Process::drain(int timeoutMs) {
    // poll ignores a negative descriptor, so a pipe already closed (-1) is skipped and reports no
    // events.
    pollfd fds[2] = {{mOutFd, POLLIN, 0}, {mErrFd, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0)
        return;
    char buf[4096];
    // Any event, including POLLHUP, leads to one read of at most 4096 bytes. A read of 0 means end
    // of file, and the pipe is then closed and marked -1.
    if (fds[0].revents) {
        const ssize_t n = read(mOutFd, buf, sizeof(buf));
        if (n > 0)
            mOut.append(buf, static_cast<size_t>(n));
        else {
            close(mOutFd);
            mOutFd = -1;
        }
    }
    if (fds[1].revents) {
        const ssize_t n = read(mErrFd, buf, sizeof(buf));
        if (n > 0)
            mErr.append(buf, static_cast<size_t>(n));
        else {
            close(mErrFd);
            mErrFd = -1;
        }
    }
}

bool Process::waitForHandler(int signo, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // SigCgt is the hex mask of caught signals, with bit signo-1 for signal signo; for example,
    // SIGTERM (15) is bit 14, 0x4000.
    const std::string path = "/proc/" + std::to_string(mPid) + "/status";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            // rfind at position 0 is a starts-with test.
            if (line.rfind("SigCgt:", 0) == 0) {
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                if (mask & (1ULL << (signo - 1)))
                    return true;
            }
        }
        // Draining between reads paces the loop at about 10 ms and keeps a chatty child from
        // blocking on a full pipe.
        drain(10);
    }
    return false;
}

bool Process::waitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (mErr.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once both pipes are at end of file, no more standard error can arrive.
        if (left.count() <= 0 || (mOutFd < 0 && mErrFd < 0))
            return false;
        drain(static_cast<int>(left.count()));
    }
    return true;
}

void Process::readOutput() {
    // Each drain(0) returns at once. The loop stops at the first round that brings no bytes, or
    // after 256 rounds (at most 4096 bytes per pipe per round).
    for (int i = 0; i < 256 && (mOutFd >= 0 || mErrFd >= 0); ++i) {
        const std::size_t before = mOut.size() + mErr.size();
        drain(0);
        if (mOut.size() + mErr.size() == before)
            return;
    }
}

int Process::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        // With WNOHANG, waitpid returns 0 while the child still runs.
        const pid_t r = waitpid(mPid, &status, WNOHANG);
        if (r == mPid)
            break;
        // After the deadline the child is killed and reaped, so its status reports SIGKILL and the
        // result is 128 + 9 = 137.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(mPid, SIGKILL);
            waitpid(mPid, &status, 0);
            break;
        }
        drain(20);
    }
    // Marks the child as reaped, so the destructor does not signal a pid that may since have been
    // reused.
    mPid = -1;
    // Blocks until both pipes reach end of file; a descendant holding a write end keeps this
    // looping.
    while (mOutFd >= 0 || mErrFd >= 0)
        drain(1000);
    // For example, exit(3) gives 3, and a death by SIGSEGV (11) gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
