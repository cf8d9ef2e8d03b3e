// voltrin-render: the picture of a page as a model prints it, without a printer.
//
//   voltrin-render -m MODEL [-o FILE.png] [--turned] [-v] [PAGE.json]
//
// Reads the page (a JSON array of lines, or {"lines": [...]}, as print/page takes it) from
// PAGE.json or standard input, prints it with the model's own driver on a virtual printer in
// the process, and writes the PNG to FILE.png or standard output. Needs no printer, broker or
// configuration. Exits 0 with the picture written, 1 on a bad page or a failed preview, 2 on
// bad options.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Log.h"
#include "Project.h"
#include "manager/Models.h"
#include "preview/page/PagePreviewer.h"

namespace {

// A failure with the message the user reads.
struct Failure {
    std::string message;
};

std::string readAll(std::istream& in) {
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string readPage(const std::string& path) {
    if (path.empty() || path == "-")
        return readAll(std::cin);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure{"cannot read " + path};
    return readAll(in);
}

// `pictureFd`: where standard output went before the drivers' chatter was sent to standard
// error.
void writePicture(const std::vector<unsigned char>& png, const std::string& path, int pictureFd) {
    if (path.empty() || path == "-") {
        if (isatty(pictureFd))
            throw Failure{"refusing to write a PNG to a terminal: give -o FILE.png"};
        std::size_t done = 0;
        while (done < png.size()) {
            const ssize_t n = ::write(pictureFd, png.data() + done, png.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw Failure{"cannot write the picture to standard output"};
            done += static_cast<std::size_t>(n);
        }
        return;
    }
    // Written whole or not at all: a temporary file renamed over the target.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()),
                  static_cast<std::streamsize>(png.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            throw Failure{"cannot write " + path};
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw Failure{"cannot write " + path};
    }
}

// The page error's description, for a person.
std::string describe(const nlohmann::json& answer) {
    const nlohmann::json error = answer.value("error", nlohmann::json::object());
    std::string text =
        error.contains("description")
            ? (error["description"].is_string() ? error["description"].get<std::string>()
                                                : error["description"].dump())
            : answer.dump();
    if (error.contains("index") && error.contains("command"))
        text += " (line " + std::to_string(error["index"].get<long>() + 1) + ", \"" +
                error["command"].get<std::string>() + "\")";
    return text;
}

} // namespace

int main(int argc, char* argv[]) {
    std::string model;
    std::string output;
    std::string pagePath;
    bool turned = false;
    int verbose = 0;

    CLI::App app{"voltrin-render " + getProjectVersion() +
                     ": draws a page as a printer model prints it, without a printer",
                 "voltrin-render"};
    const std::vector<std::string> names = zelvo::PrinterManager::modelNames();
    std::string list;
    for (const auto& name : names)
        list += (list.empty() ? "" : ", ") + name;
    app.add_option("-m,--model", model, "Printer model (" + list + ").")->required();
    app.add_option("-o,--output", output, "PNG file to write. Default is standard output.");
    app.add_flag("--turned", turned, "Turn the picture by 180 degrees, as a person reads it.");
    app.add_flag("-v,--verbose", verbose,
                 "Show the driver's log on standard error (twice: its details too).");
    app.add_option("page", pagePath,
                   "The page: a JSON array of lines, or {\"lines\": [...]}. Default is standard "
                   "input.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help ends with 0, any other parse failure with 2 after its message.
        return app.exit(e) == 0 ? 0 : 2;
    }

    // Some device layers print diagnostics on standard output: it carries the picture only.
    std::cout.flush();
    const int pictureFd = ::dup(STDOUT_FILENO);
    if (pictureFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::cerr << "voltrin-render: cannot set up standard output\n";
        return 1;
    }

    Log::open("voltrin-render", verbose > 0, verbose > 0 && Log::colorWanted());
    Log::setLevel(verbose > 1 ? Log::Debug : verbose > 0 ? Log::Info : Log::Error);
    Log::setStdErr(verbose > 0);

    try {
        if (!zelvo::PrinterManager::findModel(model))
            throw Failure{"unknown printer model '" + model + "' (known: " + list + ")"};
        const std::string text = readPage(pagePath);
        const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
        if (document.is_discarded())
            throw Failure{"the page is not JSON"};
        preview::PageRequest request;
        try {
            request = preview::PageRequest::parse(document);
        } catch (const std::invalid_argument& e) {
            throw Failure{e.what()};
        }
        if (!request.model.empty() && request.model != model)
            throw Failure{"the page names the model '" + request.model + "', -m names '" + model +
                          "'"};
        request.model = model;
        request.turned = request.turned || turned;
        preview::PagePreviewer previewer;
        std::vector<unsigned char> png;
        try {
            png = previewer.png(request, model);
        } catch (const preview::PreviewFailure& e) {
            throw Failure{describe(e.answer)};
        }
        writePicture(png, output, pictureFd);
    } catch (const Failure& f) {
        std::cerr << "voltrin-render: " << f.message << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "voltrin-render: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
