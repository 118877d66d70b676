#pragma once

#include <cstdint>
#include <string>

// Whether file is a complete PNG image of width × height: the signature, the
// header, and a chunk structure that ends with the image-end chunk exactly at
// the end of the file, so a chart cut short or left empty does not pass.
// Checksums are not checked: this tells a finished chart from an unfinished
// one, not a damaged disk.
bool isCompletePng(const std::string& file, std::uint32_t width, std::uint32_t height);
