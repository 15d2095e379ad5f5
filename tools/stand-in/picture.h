#pragma once

#include <cstdint>
#include <string>

namespace kelvara::standin {

// A small picture that image decoders accept: an 8x8 (JPEG 16x16) gradient whose colours
// follow `seed`. Kinds "jpeg", "png", "gif" and "bmp"; "" for any other kind. Decoders
// ignore bytes after the end of the picture, so a body may go on with filler; a BMP states
// `fileSize` as its size so that such filler is part of the file.
std::string smallPicture(const std::string& kind, std::uint64_t seed, std::size_t fileSize);

} // namespace kelvara::standin
