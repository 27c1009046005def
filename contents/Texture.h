// Texture decoding for the previews: DDS (the standard file and the engine's own header, DXT1,
// DXT3 and DXT5 through libsquish, and uncompressed 24/32-bit), TGA (plain and run-length), and PLT
// as its greyscale layers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/Refusal.h"

namespace tarnwick::contents {

// What a preview decodes at most: the first 64 MiB of a resource, and images of at most 256
// megapixels (1 GiB as RGBA). Larger ones are refused with the reason before anything is allocated.
inline constexpr std::uint64_t kMaxDecodedBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxPixels = 256ull << 20;

// A decoded image: 4 bytes a pixel (red, green, blue, alpha), rows from the top.
struct TImage {
  std::uint32_t Width = 0, Height = 0;
  std::vector<std::uint8_t> Rgba;
  std::string Format;  // what it was decoded from, for showing: "DDS DXT1 (engine header)"
};

// The decoders refuse NotThisFormat bytes that are not the format asked for at all, Damaged those
// whose header's figures do not fit the bytes or whose format is one not decoded, TooLarge those of
// more bytes or pixels than a preview decodes.

// The standard DDS file, 128 bytes of header:
//   "DDS " Size(124) Flags Height Width PitchOrLinearSize Depth MipMapCount Reserved1[11]
//   PixelFormat { Size(32) Flags FourCC RGBBitCount RMask GMask BMask AMask } Caps[4] Reserved2
// then the top mipmap level. The engine's own header, 20 bytes without a signature:
//   Width Height BytesPerPixel (3: DXT1, 4: DXT5) DataSize AlphaMean(float)
// then the levels. All integers 32-bit little-endian. Only the top level is decoded.
inline constexpr std::uint32_t kDdsHeaderSize = 128;
inline constexpr std::uint32_t kEngineDdsHeaderSize = 20;
TRead<TImage> DecodeDds(std::span<const unsigned char> bytes);

// A PLT texture: "PLT V1  ", two unknown 32-bit fields, Width, Height, then Width x Height pairs
// of { value, layer } from the top row, left to right. The value is a shade of grey that the
// engine looks up in the palette of the pixel's layer (0 skin ... 9 tattoo 2).
inline constexpr std::uint32_t kPltHeaderSize = 24;
inline constexpr std::uint32_t kPltLayerCount = 10;
inline constexpr std::array<std::string_view, kPltLayerCount> kPltLayerNames = {
    "Skin", "Hair", "Metal 1", "Metal 2", "Cloth 1", "Cloth 2", "Leather 1", "Leather 2", "Tattoo 1", "Tattoo 2"};

struct TPlt {
  std::uint32_t Width = 0, Height = 0;
  std::vector<std::uint8_t> Values;  // a pixel's shade, rows from the top
  std::vector<std::uint8_t> Layers;  // its layer; numbers from kPltLayerCount up are kept as stored
};

TRead<TPlt> ReadPlt(std::span<const unsigned char> bytes);

// The PLT as a greyscale image: every pixel's shade, or with `layer` below kPltLayerCount only the
// pixels of that layer (the others transparent).
TImage PltLayerImage(const TPlt& plt, int layer = -1);

// A TGA image: an 18-byte header
//   IdLength ColourMapType ImageType ColourMapFirst(16) ColourMapLength(16) ColourMapEntryBits
//   XOrigin(16) YOrigin(16) Width(16) Height(16) PixelBits Descriptor
// (16-bit fields little-endian; the descriptor's low four bits are the alpha bits, bit 4 puts the
// first column at the right, bit 5 the first row at the top), the id, the colour map, then the
// pixels. Image types 1 (colour-mapped), 2 (true colour) and 3 (grey) hold them plainly; 9, 10 and
// 11 are the same run-length encoded: packets of a byte N, then for N & 0x80 one pixel repeated
// (N & 0x7F) + 1 times, else (N & 0x7F) + 1 pixels as they are. A packet may go on into the next
// row; one that goes past the declared Width x Height is refused, as is a file that ends first.
// Pixels are 8 bits (an index, or grey), 15/16 bits (5 each of blue, green, red and one of alpha),
// 24 or 32 bits (blue, green, red, alpha); grey of 16 bits is grey and alpha; map entries 15, 16,
// 24 or 32 bits.
inline constexpr std::uint32_t kTgaHeaderSize = 18;
// At most as many pixels as a packet of 1 + PixelBits/8 bytes gives, 128 a packet: a declared
// size that the bytes on disk cannot fill is refused before anything is allocated.
inline constexpr std::uint32_t kTgaMaxRun = 128;
TRead<TImage> DecodeTga(std::span<const unsigned char> bytes);

// The image a resource of extension `ext` (lower case) decodes to without a window system: DDS,
// TGA, and PLT with all its layers; NotThisFormat for any other extension.
TRead<TImage> DecodeTexture(std::string_view ext, std::span<const unsigned char> bytes);

}  // namespace tarnwick::contents
