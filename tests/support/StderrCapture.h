// StderrCapture: collects what the process writes to standard error (the log's mirror) while
// it is alive.
#pragma once

#include "OutputCapture.h"

class StderrCapture : public OutputCapture {
public:
    StderrCapture() : OutputCapture(STDERR_FILENO, stderr) {}
};
