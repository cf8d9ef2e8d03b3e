// Fuzz target: the image front end (raw rasters, PNG and BMP files) and the BMP reader.
#include "Fuzz.h"

#include "printers/Image.h"

#include <algorithm>
#include <cstdlib>

namespace {

namespace Printers = zelvo::PrinterManager::Printers;

class Target {
public:
    // The readers report a bad file by their result, never by an exception.
    using Refused = fuzz::Refusals<>;

    Target() { fuzz::quietLog(); }

    // The input's first line ends the file name ("_16x8.bin" for a raw raster of 16 x 8 dots,
    // ".png", ".bmp"); the rest is the file's content. The name stays inside the scratch
    // directory: "/" becomes "_" and it is cut to 64 characters.
    void run(const fuzz::Input& input) {
        auto [suffix, content] = input.splitFirstLine();
        suffix.resize(std::min<size_t>(suffix.size(), 64));
        std::replace(suffix.begin(), suffix.end(), '/', '_');
        std::replace(suffix.begin(), suffix.end(), '\0', '_');
        const std::string path = fuzz::scratchDir() + "/f" + suffix;
        fuzz::writeFile(path, content);

        Printers::Image image;
        if (Printers::Image_open(path.c_str(), &image) == 0) {
            // Every row byte is readable, the padding bits are clear.
            const size_t rowBytes = (static_cast<size_t>(image.width) + 7) / 8;
            const unsigned char padding = static_cast<unsigned char>(0xFF >> (image.width % 8));
            for (int32_t y = 0; y < image.height; ++y) {
                const unsigned char last = image.data[(y + 1) * rowBytes - 1];
                if (image.width % 8 != 0 && (last & padding) != 0)
                    std::abort();
            }
        }
        Printers::Image_close(&image);

        Printers::bmpread_t bmp;
        for (unsigned int flags : {0u, Printers::BMPREAD_TOP_DOWN | Printers::BMPREAD_BYTE_ALIGN |
                                           Printers::BMPREAD_ANY_SIZE}) {
            Printers::bmpread(path.c_str(), flags, &bmp);
            Printers::bmpread_free(&bmp);
        }
        std::remove(path.c_str());
    }
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
