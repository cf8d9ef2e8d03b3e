// OutputCapture: collects what the process writes to one of its standard streams while it is
// alive (StderrCapture for the log's mirror, StdoutCapture for diagnostics printed with printf).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class OutputCapture {
public:
    // Sends descriptor `fd` (the one behind `stream`) into a temporary file.
    OutputCapture(int fd, FILE* stream) : mTarget(fd), mStream(stream) {
        char name[] = "/tmp/voltrin-logtest-XXXXXX";
        mFd = mkstemp(name);
        mPath = name;
        fflush(mStream);
        mSaved = dup(mTarget);
        dup2(mFd, mTarget);
    }
    ~OutputCapture() {
        restore();
        close(mFd);
        unlink(mPath.c_str());
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Everything written so far; the stream goes back to where it went before.
    std::string text() {
        restore();
        std::ifstream in(mPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    void restore() {
        if (mSaved >= 0) {
            fflush(mStream);
            dup2(mSaved, mTarget);
            close(mSaved);
            mSaved = -1;
        }
    }
    int mTarget;
    FILE* mStream;
    int mFd = -1;
    int mSaved = -1;
    std::string mPath;
};

class StdoutCapture : public OutputCapture {
public:
    StdoutCapture() : OutputCapture(STDOUT_FILENO, stdout) {}
};
