// preview::Bitmap: drawing, rotation and PNG files (libpng's simplified API).
#include "preview/Bitmap.h"

#include <png.h>

#include <algorithm>
#include <stdexcept>

namespace preview {

// Negative sizes clamp to 0. Dots are stored one byte each, row after row, with 0 for white.
Bitmap::Bitmap(int width, int height)
    : mWidth(std::max(width, 0)), mHeight(std::max(height, 0)),
      mDots(static_cast<std::size_t>(mWidth) * mHeight, 0) {}

// Reads outside the bitmap give white and writes outside it are dropped, so draw can place another
// bitmap partly off the edge and it is clipped.
bool Bitmap::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= mWidth || y >= mHeight)
        return false;
    return mDots[static_cast<std::size_t>(y) * mWidth + x] != 0;
}

void Bitmap::set(int x, int y, bool ink) {
    if (x < 0 || y < 0 || x >= mWidth || y >= mHeight)
        return;
    mDots[static_cast<std::size_t>(y) * mWidth + x] = ink ? 1 : 0;
}

// Only the other bitmap's ink dots are written; where it is white, this bitmap keeps what it had.
void Bitmap::draw(const Bitmap& other, int x, int y) {
    for (int oy = 0; oy < other.mHeight; ++oy)
        for (int ox = 0; ox < other.mWidth; ++ox)
            if (other.at(ox, oy))
                set(x + ox, y + oy);
}

// Factors below 1 become 1. Each output dot copies source dot (x / sx, y / sy): a 2×3 bitmap
// scaled by (2, 1) is 4×3, and output x 3 reads source x 1.
Bitmap Bitmap::scaled(int sx, int sy) const {
    sx = std::max(sx, 1);
    sy = std::max(sy, 1);
    Bitmap out(mWidth * sx, mHeight * sy);
    for (int y = 0; y < out.mHeight; ++y)
        for (int x = 0; x < out.mWidth; ++x)
            out.mDots[static_cast<std::size_t>(y) * out.mWidth + x] =
                mDots[static_cast<std::size_t>(y / sy) * mWidth + x / sx];
    return out;
}

Bitmap Bitmap::rotated180() const {
    Bitmap out = *this;
    // Reversing the row-major array moves dot (x, y) to (width-1-x, height-1-y), which is a 180°
    // turn.
    std::reverse(out.mDots.begin(), out.mDots.end());
    return out;
}

void Bitmap::appendBelow(const Bitmap& other) {
    if (other.empty())
        return;
    // An empty bitmap is remade with the other's width and its own height, so the width check
    // below passes on the first append.
    if (empty()) {
        *this = Bitmap(other.mWidth, mHeight);
    }
    if (other.mWidth != mWidth)
        throw std::invalid_argument("Bitmap::appendBelow: widths differ");
    // Rows are stored one after another, so with equal widths the other bitmap's rows go straight
    // onto the end.
    mDots.insert(mDots.end(), other.mDots.begin(), other.mDots.end());
    mHeight += other.mHeight;
}

// When there is no ink the four outputs are left untouched and false is returned; otherwise the
// bounds are inclusive dot coordinates.
bool Bitmap::inkBox(int& left, int& top, int& right, int& bottom) const {
    bool any = false;
    for (int y = 0; y < mHeight; ++y)
        for (int x = 0; x < mWidth; ++x)
            if (at(x, y)) {
                if (!any) {
                    left = right = x;
                    top = bottom = y;
                    any = true;
                }
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return any;
}

std::vector<unsigned char> Bitmap::grey() const {
    std::vector<unsigned char> out(mDots.size());
    std::transform(mDots.begin(), mDots.end(), out.begin(),
                   [](unsigned char d) { return d ? 0 : 255; });
    return out;
}

namespace {

// The description of an 8-bit grey image of this size, for libpng's simplified writer.
png_image greyImage(int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    return image;
}

} // namespace

void Bitmap::writePng(const std::string& path) const {
    if (empty())
        throw std::runtime_error("cannot write an empty image to " + path);
    png_image image = greyImage(mWidth, mHeight);
    const std::vector<unsigned char> pixels = grey();
    // A row stride of 0 tells libpng that rows are packed at width bytes, which matches grey().
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("failed to write " + path + ": " + image.message);
}

namespace {

// Ends a read begun from a file or memory: ink where a dot is darker than mid grey.
Bitmap finishRead(png_image& image, const std::string& what) {
    image.format = PNG_FORMAT_GRAY;
    // The format is set before PNG_IMAGE_SIZE, so the buffer holds one grey byte per pixel; libpng
    // converts colour or alpha input to grey.
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        throw std::runtime_error("failed to read " + what + ": " + image.message);
    }
    Bitmap out(static_cast<int>(image.width), static_cast<int>(image.height));
    // With packed rows, i % width gives x and i / width gives y; values below 128 count as ink.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] < 128)
            out.set(static_cast<int>(i % image.width), static_cast<int>(i / image.width));
    return out;
}

} // namespace

std::vector<unsigned char> Bitmap::png() const {
    if (empty())
        throw std::runtime_error("cannot encode an empty image");
    png_image image = greyImage(mWidth, mHeight);
    const std::vector<unsigned char> pixels = grey();
    // The first call measures, the second writes.
    png_alloc_size_t size = 0;
    // With a null buffer, libpng only measures: size receives the number of bytes needed.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error(std::string("failed to encode a PNG: ") + image.message);
    std::vector<unsigned char> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error(std::string("failed to encode a PNG: ") + image.message);
    // The second call stores the size it actually wrote, and the vector is trimmed to it.
    out.resize(size);
    return out;
}

Bitmap Bitmap::fromPng(const unsigned char* data, std::size_t size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Only the header is read here; finishRead decodes the pixels.
    if (!png_image_begin_read_from_memory(&image, data, size))
        throw std::runtime_error(std::string("failed to read a PNG: ") + image.message);
    return finishRead(image, "a PNG");
}

Bitmap Bitmap::readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("failed to read " + path + ": " + image.message);
    return finishRead(image, path);
}

} // namespace preview
