/*
 * Reads the whole file into memory and steps through its PNG chunks by their stated lengths,
 * without decoding the image. A file that cannot be opened reads as empty and fails the size test.
 */
#include "charts/png_check.hpp"

#include <fstream>
#include <iterator>

namespace {

std::uint32_t bigEndian(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Where char is signed, a byte from 0x80 up would otherwise extend its sign over the
        // higher bytes.
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

} // namespace

bool isCompletePng(const std::string& file, std::uint32_t width, std::uint32_t height)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::string signature = "\x89PNG\r\n\x1a\n";
    constexpr std::size_t headerEnd = 8 + 8 + 13 + 4;
    if (bytes.size() < headerEnd || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR") != 0 ||
        bigEndian(bytes, 16) != width || bigEndian(bytes, 20) != height) {
        return false;
    }
    // Each chunk: length, type, data, checksum.
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::size_t length = bigEndian(bytes, at);
        // Length, type and checksum take 12 bytes: the header chunk at 8, with 13 bytes of data,
        // puts the next one at 33.
        const std::size_t next = at + 12 + length;
        if (next > bytes.size()) {
            return false;
        }
        if (bytes.compare(at + 4, 4, "IEND") == 0) {
            return next == bytes.size();
        }
        at = next;
    }
    return false;
}
