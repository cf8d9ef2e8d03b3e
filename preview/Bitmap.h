// preview::Bitmap: a black-and-white picture of printed paper, one byte per dot.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace preview {

// A width x height grid of dots, row-major, top row first; true = ink (black). Plain value type.
class Bitmap {
public:
    Bitmap() = default;
    // All white.
    Bitmap(int width, int height);

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    bool empty() const { return mWidth == 0 || mHeight == 0; }

    // Ink at (x, y); false outside the grid.
    bool at(int x, int y) const;
    // Sets (x, y); ignored outside the grid (drawing clips).
    void set(int x, int y, bool ink = true);

    // Ors `other` in with its top-left corner at (x, y), clipped.
    void draw(const Bitmap& other, int x, int y);
    // Each dot becomes a `sx` x `sy` block (printer magnification).
    Bitmap scaled(int sx, int sy) const;
    // Turned by 180 degrees (what upside-down printing does to a line).
    Bitmap rotated180() const;
    // Appends `other` below; widths must match (an empty bitmap takes `other`'s width).
    void appendBelow(const Bitmap& other);

    // Smallest rectangle holding all ink: false when there is none.
    bool inkBox(int& left, int& top, int& right, int& bottom) const;

    // Writes an 8-bit grey PNG (ink black, paper white). Throws std::runtime_error on failure.
    void writePng(const std::string& path) const;
    // The same PNG, in memory. Throws std::runtime_error on failure.
    std::vector<unsigned char> png() const;
    // Reads a PNG from memory, as readPng does from a file. Throws std::runtime_error on failure.
    static Bitmap fromPng(const unsigned char* data, std::size_t size);
    // Reads a PNG written by writePng (or any PNG: a dot is ink when darker than mid grey).
    // Throws std::runtime_error on failure.
    static Bitmap readPng(const std::string& path);

    // The dots as bytes, 0 ink and 255 paper (the grey image a scanner library takes).
    std::vector<unsigned char> grey() const;

private:
    int mWidth = 0;
    int mHeight = 0;
    std::vector<unsigned char> mDots; // 1 = ink
};

} // namespace preview
