// Writes the benchmark logo as PNG and BMP files, for the decoding benchmarks.
#include "bench/ImageFiles.h"

#include <png.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "bench/Receipt.h"

namespace voltrin::bench {

void writeLogoPng(const std::string& path, unsigned long width, unsigned long height) {
    // One byte per pixel, row after row: logo pixels become 0 (black) and all others 255.
    std::vector<unsigned char> grey(width * height);
    for (unsigned long y = 0; y < height; ++y)
        for (unsigned long x = 0; x < width; ++x)
            grey[y * width + x] = logoPixel(x, y, width, height) ? 0 : 255;
    // The simplified libpng API needs a zeroed png_image with its version set; the fields left at
    // zero keep their defaults.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    // A row stride of 0 means rows packed at width bytes; on failure image.message holds libpng's
    // text.
    if (!png_image_write_to_file(&image, path.c_str(), 0, grey.data(), 0, nullptr))
        throw std::runtime_error("cannot write " + path + ": " + image.message);
}

namespace {
// BMP stores every multi-byte field little-endian, low byte first.
void put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}
} // namespace

void writeLogoBmp(const std::string& path, unsigned long width, unsigned long height) {
    // Rows are padded to whole 32-bit words: width 100 gives (100 + 31) / 32 * 4 = 16 bytes, 13 of
    // them pixels.
    const std::uint32_t rowBytes = static_cast<std::uint32_t>((width + 31) / 32 * 4);
    const std::uint32_t offset = 14 + 40 + 8; // file header, info header, two palette entries
    std::vector<unsigned char> out;
    out.push_back('B');
    out.push_back('M');
    put32(out, offset + rowBytes * static_cast<std::uint32_t>(height));
    put32(out, 0);
    put32(out, offset);
    // This is the 40-byte info header; the fields up to here made up the 14-byte file header.
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(width));
    put32(out, static_cast<std::uint32_t>(height)); // positive: bottom row first
    put16(out, 1);
    put16(out, 1); // bits per pixel
    put32(out, 0); // uncompressed
    put32(out, rowBytes * static_cast<std::uint32_t>(height));
    // 2835 pixels per metre is about 72 dpi; the two 32-bit fields after it count the palette's 2
    // colours.
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 2);
    put32(out, 0);
    put32(out, 0x00000000); // index 0: black
    put32(out, 0x00FFFFFF); // index 1: white
    for (unsigned long row = 0; row < height; ++row) {
        // The first row written is the picture's bottom row, y = height - 1.
        const unsigned long y = height - 1 - row;
        std::vector<unsigned char> bits(rowBytes, 0);
        for (unsigned long x = 0; x < width; ++x)
            if (!logoPixel(x, y, width, height))
                bits[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        out.insert(out.end(), bits.begin(), bits.end());
    }
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A file that failed to open also leaves the stream failed, so it is caught here as well.
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

} // namespace voltrin::bench
