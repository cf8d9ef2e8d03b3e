// Zbar: reads the barcodes and QR codes in a ticket preview with libzbar, for tests.
#pragma once

#include <zbar.h>

#include <string>
#include <utility>
#include <vector>

#include "preview/Bitmap.h"

namespace Zbar {

// Every symbol zbar finds in `image` (with a white border added as quiet zone), as
// (type name, data), e.g. ("QR-Code", "hello"), ("CODE-128", "12345").
inline std::vector<std::pair<std::string, std::string>> scan(const preview::Bitmap& image) {
    using namespace zbar; // zbar.h declares its C API in namespace zbar for C++
    constexpr int Border = 32;
    preview::Bitmap framed(image.width() + 2 * Border, image.height() + 2 * Border);
    framed.draw(image, Border, Border);
    std::vector<unsigned char> grey = framed.grey();

    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* picture = zbar_image_create();
    zbar_image_set_format(picture, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(picture, static_cast<unsigned>(framed.width()),
                        static_cast<unsigned>(framed.height()));
    zbar_image_set_data(picture, grey.data(), grey.size(), nullptr);
    zbar_scan_image(scanner, picture);
    std::vector<std::pair<std::string, std::string>> found;
    for (const zbar_symbol_t* s = zbar_image_first_symbol(picture); s; s = zbar_symbol_next(s))
        found.emplace_back(zbar_get_symbol_name(zbar_symbol_get_type(s)), zbar_symbol_get_data(s));
    zbar_image_destroy(picture);
    zbar_image_scanner_destroy(scanner);
    return found;
}

} // namespace Zbar
