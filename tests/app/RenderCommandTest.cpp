// voltrin-render as a user runs it: a page from a file or standard input to a PNG file or
// standard output, and a clear message with a non-zero status for whatever it cannot draw.
#include "Process.h"
#include "preview/Bitmap.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Runs a shell command line with $RENDER set to the command; its status, output and error.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome shell(const std::string& line) {
    Process process({"/bin/sh", "-c", line}, {std::string("RENDER=") + VOLTRIN_RENDER});
    const int status = process.wait(60s);
    return {status, process.out(), process.err()};
}

std::string temporary(const std::string& name) {
    return "/tmp/voltrin-render-test-" + std::to_string(getpid()) + "-" + name;
}

} // namespace

TEST(RenderCommand, DrawsAPageFromAFileOrStandardInput) {
    const std::string page = temporary("page.json");
    const std::string png = temporary("ticket.png");
    std::ofstream(page) << R"(["Hello","@bold center","World","@cut"])";

    const Outcome toFile = shell("\"$RENDER\" -m xpm80 -o " + png + " " + page);
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    const preview::Bitmap fromFile = preview::Bitmap::readPng(png);
    EXPECT_EQ(fromFile.width(), 580); // the XPM80's paper
    EXPECT_GT(fromFile.height(), 0);

    // The same page through a pipe, the picture on standard output, byte for byte the same.
    const Outcome piped = shell("\"$RENDER\" -m xpm80 < " + page);
    ASSERT_EQ(piped.status, 0) << piped.err;
    const preview::Bitmap fromPipe = preview::Bitmap::fromPng(
        reinterpret_cast<const unsigned char*>(piped.out.data()), piped.out.size());
    EXPECT_EQ(fromPipe.grey(), fromFile.grey());

    // Turned for reading: the same picture by 180 degrees.
    const Outcome turned = shell("\"$RENDER\" -m xpm80 --turned < " + page);
    ASSERT_EQ(turned.status, 0) << turned.err;
    EXPECT_EQ(preview::Bitmap::fromPng(reinterpret_cast<const unsigned char*>(turned.out.data()),
                                       turned.out.size())
                  .grey(),
              fromFile.rotated180().grey());
    std::remove(page.c_str());
    std::remove(png.c_str());
}

TEST(RenderCommand, RefusesWhatItCannotDrawWithAMessage) {
    const std::string png = temporary("refused.png");
    struct Case {
        std::string line;
        int status;
        std::string message; // a part of standard error
    } cases[] = {
        {"echo '[\"x\"]' | \"$RENDER\" -m sk9999 -o " + png, 1, "unknown printer model 'sk9999'"},
        {"echo 'not json' | \"$RENDER\" -m tl60 -o " + png, 1, "the page is not JSON"},
        {"echo '[\"ok\", \"@bogus\"]' | \"$RENDER\" -m tl60 -o " + png, 1, "(line 2, \"@bogus\")"},
        {"echo '{\"model\": \"xpm80\", \"lines\": [\"x\"]}' | \"$RENDER\" -m tl60 -o " + png, 1,
         "the page names the model 'xpm80'"},
        {"echo '42' | \"$RENDER\" -m tl60 -o " + png, 1, "A page is an array of lines"},
        {"\"$RENDER\" -m tl60 -o " + png + " /nonexistent/page.json", 1,
         "cannot read /nonexistent/page.json"},
        {"echo '[\"x\"]' | \"$RENDER\" -o " + png, 2, "--model is required"},
    };
    for (const Case& c : cases) {
        const Outcome run = shell(c.line);
        EXPECT_EQ(run.status, c.status) << c.line << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.line << "\n" << run.err;
        EXPECT_NE(access(png.c_str(), F_OK), 0) << c.line << ": a picture was written";
    }
}
