// DDS and PLT decoding: headers checked against the bytes and the preview's bounds first, then
// the pixels (DXT blocks by libsquish).
#include "contents/Texture.h"

#include <squish.h>

#include <bit>
#include <cstring>
#include <optional>

#include "format/Bytes.h"

namespace tarnwick::contents {
namespace {

TTextureResult Refused(TTextureStatus status, std::string reason) {
  TTextureResult result;
  result.Status = status;
  result.Reason = std::move(reason);
  return result;
}

std::string Dimensions(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Why an image of these dimensions is not decoded, or nothing.
std::optional<TTextureResult> RefuseDimensions(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0)
    return Refused(TTextureStatus::Damaged, "the header gives a size of " + Dimensions(width, height));
  if (width * height > kMaxPixels)
    return Refused(TTextureStatus::TooLarge, Dimensions(width, height) + " would decode to " +
                                                 std::to_string(width * height >> 20) +
                                                 " megapixels, more than the 256 a preview decodes");
  return std::nullopt;
}

TTextureResult Blocks(std::span<const unsigned char> data, std::uint32_t width, std::uint32_t height, int flags,
                      std::string format) {
  const std::uint64_t blockSize = flags == squish::kDxt1 ? 8 : 16;
  const std::uint64_t needed = (std::uint64_t{width} + 3) / 4 * ((std::uint64_t{height} + 3) / 4) * blockSize;
  if (data.size() < needed)
    return Refused(TTextureStatus::Damaged, format + " " + Dimensions(width, height) + " needs " +
                                                std::to_string(needed) + " bytes of blocks, the file holds " +
                                                std::to_string(data.size()));
  TTextureResult result;
  result.Status = TTextureStatus::Ok;
  result.Image.Width = width;
  result.Image.Height = height;
  result.Image.Rgba.resize(std::size_t{width} * height * 4);
  squish::DecompressImage(result.Image.Rgba.data(), static_cast<int>(width), static_cast<int>(height), data.data(),
                          flags);
  result.Image.Format = std::move(format);
  return result;
}

// One channel of an uncompressed pixel, by its mask, scaled to 8 bits.
std::uint8_t Channel(std::uint32_t pixel, std::uint32_t mask, std::uint8_t absent) {
  if (mask == 0) return absent;
  const int shift = std::countr_zero(mask);
  const std::uint32_t max = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255u / max);
}

TTextureResult Uncompressed(std::span<const unsigned char> bytes, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t bits = Le32(bytes.data() + 88);
  if (bits != 24 && bits != 32)
    return Refused(TTextureStatus::Damaged,
                   "uncompressed DDS of " + std::to_string(bits) + " bits a pixel is not decoded");
  const std::uint32_t flags = Le32(bytes.data() + 80);
  const std::uint32_t masks[4] = {Le32(bytes.data() + 92), Le32(bytes.data() + 96), Le32(bytes.data() + 100),
                                  (flags & 0x1) ? Le32(bytes.data() + 104) : 0};
  const std::uint64_t pixelBytes = bits / 8;
  const std::uint64_t needed = pixelBytes * width * height;
  const std::span<const unsigned char> data = bytes.subspan(kDdsHeaderSize);
  if (data.size() < needed)
    return Refused(TTextureStatus::Damaged, "DDS " + Dimensions(width, height) + " needs " + std::to_string(needed) +
                                                " bytes of pixels, the file holds " + std::to_string(data.size()));
  TTextureResult result;
  result.Status = TTextureStatus::Ok;
  result.Image.Width = width;
  result.Image.Height = height;
  result.Image.Rgba.resize(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    std::uint32_t pixel = 0;
    for (std::uint64_t b = 0; b < pixelBytes; ++b)
      pixel |= static_cast<std::uint32_t>(data[i * pixelBytes + b]) << (8 * b);
    for (std::size_t c = 0; c < 4; ++c) result.Image.Rgba[i * 4 + c] = Channel(pixel, masks[c], c == 3 ? 255 : 0);
  }
  result.Image.Format = std::string("DDS ") + (masks[3] ? "RGBA" : "RGB") + " " + std::to_string(bits) + "-bit";
  return result;
}

TTextureResult StandardDds(std::span<const unsigned char> bytes) {
  if (bytes.size() < kDdsHeaderSize)
    return Refused(TTextureStatus::Damaged,
                   "the DDS header needs 128 bytes, the file holds " + std::to_string(bytes.size()));
  if (Le32(bytes.data() + 4) != 124) return Refused(TTextureStatus::Damaged, "the DDS header's size is not 124");
  const std::uint32_t height = Le32(bytes.data() + 12), width = Le32(bytes.data() + 16);
  if (auto refused = RefuseDimensions(width, height)) return *refused;
  const std::uint32_t formatFlags = Le32(bytes.data() + 80);
  if (!(formatFlags & 0x4)) return Uncompressed(bytes, width, height);
  const std::string fourCC(reinterpret_cast<const char*>(bytes.data() + 84), 4);
  const std::span<const unsigned char> data = bytes.subspan(kDdsHeaderSize);
  if (fourCC == "DXT1") return Blocks(data, width, height, squish::kDxt1, "DDS DXT1");
  if (fourCC == "DXT3") return Blocks(data, width, height, squish::kDxt3, "DDS DXT3");
  if (fourCC == "DXT5") return Blocks(data, width, height, squish::kDxt5, "DDS DXT5");
  std::string shown;
  for (char c : fourCC) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  return Refused(TTextureStatus::Damaged, "DDS compression \"" + shown + "\" is not decoded (DXT1, DXT3 and DXT5 are)");
}

TTextureResult EngineDds(std::span<const unsigned char> bytes) {
  if (bytes.size() < kEngineDdsHeaderSize)
    return Refused(TTextureStatus::NotATexture, "a DDS texture starts with \"DDS \" or a 20-byte header");
  const std::uint32_t width = Le32(bytes.data()), height = Le32(bytes.data() + 4),
                      bytesPerPixel = Le32(bytes.data() + 8);
  if (bytesPerPixel != 3 && bytesPerPixel != 4)
    return Refused(TTextureStatus::NotATexture, "neither \"DDS \" nor the engine's header (bytes per pixel " +
                                                    std::to_string(bytesPerPixel) + ", not 3 or 4)");
  if (auto refused = RefuseDimensions(width, height)) return *refused;
  const std::span<const unsigned char> data = bytes.subspan(kEngineDdsHeaderSize);
  return bytesPerPixel == 3 ? Blocks(data, width, height, squish::kDxt1, "DDS DXT1 (engine header)")
                            : Blocks(data, width, height, squish::kDxt5, "DDS DXT5 (engine header)");
}

}  // namespace

TTextureResult DecodeDds(std::span<const unsigned char> bytes) {
  if (bytes.size() > kMaxDecodedBytes)
    return Refused(TTextureStatus::TooLarge, "more than the 64 MiB a preview decodes");
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "DDS ", 4) == 0) return StandardDds(bytes);
  return EngineDds(bytes);
}

TPltResult ReadPlt(std::span<const unsigned char> bytes) {
  TPltResult result;
  auto refuse = [&](TTextureStatus status, std::string reason) {
    result.Status = status;
    result.Reason = std::move(reason);
    return result;
  };
  if (bytes.size() > kMaxDecodedBytes)
    return refuse(TTextureStatus::TooLarge, "more than the 64 MiB a preview decodes");
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "PLT V1  ", 8) != 0)
    return refuse(TTextureStatus::NotATexture, "a PLT texture starts with \"PLT V1  \"");
  if (bytes.size() < kPltHeaderSize)
    return refuse(TTextureStatus::Damaged,
                  "the PLT header needs 24 bytes, the file holds " + std::to_string(bytes.size()));
  const std::uint32_t width = Le32(bytes.data() + 16), height = Le32(bytes.data() + 20);
  if (auto refused = RefuseDimensions(width, height)) return refuse(refused->Status, refused->Reason);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (bytes.size() - kPltHeaderSize < pixels * 2)
    return refuse(TTextureStatus::Damaged, "PLT " + Dimensions(width, height) + " needs " + std::to_string(pixels * 2) +
                                               " bytes of pixels, the file holds " +
                                               std::to_string(bytes.size() - kPltHeaderSize));
  result.Status = TTextureStatus::Ok;
  result.Plt.Width = width;
  result.Plt.Height = height;
  result.Plt.Values.resize(pixels);
  result.Plt.Layers.resize(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    result.Plt.Values[i] = bytes[kPltHeaderSize + 2 * i];
    result.Plt.Layers[i] = bytes[kPltHeaderSize + 2 * i + 1];
  }
  return result;
}

TImage PltLayerImage(const TPlt& plt, int layer) {
  TImage image;
  image.Width = plt.Width;
  image.Height = plt.Height;
  image.Rgba.resize(plt.Values.size() * 4);
  const bool one = layer >= 0 && layer < static_cast<int>(kPltLayerCount);
  for (std::size_t i = 0; i < plt.Values.size(); ++i) {
    const std::uint8_t value = plt.Values[i];
    image.Rgba[i * 4] = image.Rgba[i * 4 + 1] = image.Rgba[i * 4 + 2] = value;
    image.Rgba[i * 4 + 3] = one && plt.Layers[i] != layer ? 0 : 255;
  }
  image.Format = one ? "PLT, layer " + std::string(kPltLayerNames[static_cast<std::size_t>(layer)]) : "PLT, all layers";
  return image;
}

}  // namespace tarnwick::contents
