// DDS, TGA and PLT decoding: headers checked against the bytes and the preview's bounds first, then
// the pixels (DXT blocks by libsquish).
#include "contents/Texture.h"

#include <squish.h>

#include <bit>
#include <cstring>
#include <optional>

#include "format/Bytes.h"

namespace tarnwick::contents {
namespace {

std::string Dimensions(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Why an image of these dimensions is not decoded, or nothing.
std::optional<TRefusal> RefuseDimensions(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0)
    return Refused(TRefusalKind::Damaged, "the header gives a size of " + Dimensions(width, height));
  if (width * height > kMaxPixels)
    return Refused(TRefusalKind::TooLarge, Dimensions(width, height) + " would decode to " +
                                                 std::to_string(width * height >> 20) +
                                                 " megapixels, more than the 256 a preview decodes");
  return std::nullopt;
}

TRead<TImage> Blocks(std::span<const unsigned char> data, std::uint32_t width, std::uint32_t height, int flags,
                      std::string format) {
  const std::uint64_t blockSize = flags == squish::kDxt1 ? 8 : 16;
  const std::uint64_t needed = (std::uint64_t{width} + 3) / 4 * ((std::uint64_t{height} + 3) / 4) * blockSize;
  if (data.size() < needed)
    return Refused(TRefusalKind::Damaged, format + " " + Dimensions(width, height) + " needs " +
                                                std::to_string(needed) + " bytes of blocks, the file holds " +
                                                std::to_string(data.size()));
  TRead<TImage> result;
  result.Value.Width = width;
  result.Value.Height = height;
  result.Value.Rgba.resize(std::size_t{width} * height * 4);
  squish::DecompressImage(result.Value.Rgba.data(), static_cast<int>(width), static_cast<int>(height), data.data(),
                          flags);
  result.Value.Format = std::move(format);
  return result;
}

// One channel of an uncompressed pixel, by its mask, scaled to 8 bits.
std::uint8_t Channel(std::uint32_t pixel, std::uint32_t mask, std::uint8_t absent) {
  if (mask == 0) return absent;
  const int shift = std::countr_zero(mask);
  const std::uint32_t max = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255u / max);
}

TRead<TImage> Uncompressed(std::span<const unsigned char> bytes, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t bits = Le32(bytes.data() + 88);
  if (bits != 24 && bits != 32)
    return Refused(TRefusalKind::Damaged,
                   "uncompressed DDS of " + std::to_string(bits) + " bits a pixel is not decoded");
  const std::uint32_t flags = Le32(bytes.data() + 80);
  const std::uint32_t masks[4] = {Le32(bytes.data() + 92), Le32(bytes.data() + 96), Le32(bytes.data() + 100),
                                  (flags & 0x1) ? Le32(bytes.data() + 104) : 0};
  const std::uint64_t pixelBytes = bits / 8;
  const std::uint64_t needed = pixelBytes * width * height;
  const std::span<const unsigned char> data = bytes.subspan(kDdsHeaderSize);
  if (data.size() < needed)
    return Refused(TRefusalKind::Damaged, "DDS " + Dimensions(width, height) + " needs " + std::to_string(needed) +
                                                " bytes of pixels, the file holds " + std::to_string(data.size()));
  TRead<TImage> result;
  result.Value.Width = width;
  result.Value.Height = height;
  result.Value.Rgba.resize(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    std::uint32_t pixel = 0;
    for (std::uint64_t b = 0; b < pixelBytes; ++b)
      pixel |= static_cast<std::uint32_t>(data[i * pixelBytes + b]) << (8 * b);
    for (std::size_t c = 0; c < 4; ++c) result.Value.Rgba[i * 4 + c] = Channel(pixel, masks[c], c == 3 ? 255 : 0);
  }
  result.Value.Format = std::string("DDS ") + (masks[3] ? "RGBA" : "RGB") + " " + std::to_string(bits) + "-bit";
  return result;
}

TRead<TImage> StandardDds(std::span<const unsigned char> bytes) {
  if (bytes.size() < kDdsHeaderSize)
    return Refused(TRefusalKind::Damaged,
                   "the DDS header needs 128 bytes, the file holds " + std::to_string(bytes.size()));
  if (Le32(bytes.data() + 4) != 124) return Refused(TRefusalKind::Damaged, "the DDS header's size is not 124");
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
  return Refused(TRefusalKind::Damaged, "DDS compression \"" + shown + "\" is not decoded (DXT1, DXT3 and DXT5 are)");
}

TRead<TImage> EngineDds(std::span<const unsigned char> bytes) {
  if (bytes.size() < kEngineDdsHeaderSize)
    return Refused(TRefusalKind::NotThisFormat, "a DDS texture starts with \"DDS \" or a 20-byte header");
  const std::uint32_t width = Le32(bytes.data()), height = Le32(bytes.data() + 4),
                      bytesPerPixel = Le32(bytes.data() + 8);
  if (bytesPerPixel != 3 && bytesPerPixel != 4)
    return Refused(TRefusalKind::NotThisFormat, "neither \"DDS \" nor the engine's header (bytes per pixel " +
                                                    std::to_string(bytesPerPixel) + ", not 3 or 4)");
  if (auto refused = RefuseDimensions(width, height)) return *refused;
  const std::span<const unsigned char> data = bytes.subspan(kEngineDdsHeaderSize);
  return bytesPerPixel == 3 ? Blocks(data, width, height, squish::kDxt1, "DDS DXT1 (engine header)")
                            : Blocks(data, width, height, squish::kDxt5, "DDS DXT5 (engine header)");
}

std::uint16_t Le16At(std::span<const unsigned char> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// One stored pixel of `bits` bits at `p` as RGBA; `alpha` says whether its alpha is used.
void TgaPixel(const unsigned char* p, unsigned bits, bool grey, bool alpha, unsigned char* out) {
  switch (bits) {
    case 8:
      out[0] = out[1] = out[2] = p[0];
      out[3] = 255;
      break;
    case 15:
    case 16: {
      if (grey) {
        out[0] = out[1] = out[2] = p[0];
        out[3] = alpha ? p[1] : 255;
        break;
      }
      const unsigned v = unsigned{p[0]} | unsigned{p[1]} << 8;
      out[0] = static_cast<unsigned char>(((v >> 10) & 31) * 255 / 31);
      out[1] = static_cast<unsigned char>(((v >> 5) & 31) * 255 / 31);
      out[2] = static_cast<unsigned char>((v & 31) * 255 / 31);
      out[3] = alpha && bits == 16 && !(v & 0x8000) ? 0 : 255;
      break;
    }
    default:
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      out[3] = alpha && bits == 32 ? p[3] : 255;
      break;
  }
}

}  // namespace

TRead<TImage> DecodeTga(std::span<const unsigned char> bytes) {
  if (bytes.size() > kMaxDecodedBytes)
    return Refused(TRefusalKind::TooLarge, "more than the 64 MiB a preview decodes");
  if (bytes.size() < kTgaHeaderSize)
    return Refused(TRefusalKind::Damaged,
                   "the TGA header needs 18 bytes, the file holds " + std::to_string(bytes.size()));
  const unsigned type = bytes[2];
  const bool rle = type >= 9 && type <= 11;
  const unsigned kind = rle ? type - 8 : type;  // 1 mapped, 2 true colour, 3 grey
  if (kind < 1 || kind > 3)
    return Refused(TRefusalKind::Damaged, "TGA image type " + std::to_string(type) +
                                                " is not decoded (1, 2, 3 and their run-length 9, 10, 11 are)");
  const unsigned bits = bytes[16], descriptor = bytes[17];
  const bool alpha = (descriptor & 0x0F) != 0;
  const std::uint32_t width = Le16At(bytes, 12), height = Le16At(bytes, 14);
  if (auto refused = RefuseDimensions(width, height)) return *refused;
  const bool bitsFit = kind == 1   ? bits == 8
                       : kind == 3 ? bits == 8 || bits == 16
                                   : bits == 15 || bits == 16 || bits == 24 || bits == 32;
  if (!bitsFit)
    return Refused(TRefusalKind::Damaged, "TGA of image type " + std::to_string(type) + " and " +
                                                std::to_string(bits) + " bits a pixel is not decoded");
  const std::size_t mapFirst = Le16At(bytes, 3), mapLength = Le16At(bytes, 5);
  const unsigned mapBits = bytes[7];
  const std::size_t mapEntryBytes = (mapBits + 7) / 8;
  if (kind == 1 && (bytes[1] != 1 || !(mapBits == 15 || mapBits == 16 || mapBits == 24 || mapBits == 32)))
    return Refused(TRefusalKind::Damaged, "the colour-mapped TGA has no colour map of 15, 16, 24 or 32 bits");
  const std::size_t mapAt = kTgaHeaderSize + bytes[0];
  const std::size_t mapBytes = bytes[1] ? mapLength * mapEntryBytes : 0;
  std::size_t at = mapAt + mapBytes;
  if (at > bytes.size())
    return Refused(TRefusalKind::Damaged, "the TGA's id and colour map need " + std::to_string(at) +
                                                " bytes, the file holds " + std::to_string(bytes.size()));
  const std::size_t pixelBytes = (bits + 7) / 8;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t left = bytes.size() - at;
  const std::uint64_t canHold = rle ? left / (1 + pixelBytes) * kTgaMaxRun + (left % (1 + pixelBytes) ? kTgaMaxRun : 0)
                                    : left / pixelBytes;
  if (canHold < pixels)
    return Refused(TRefusalKind::Damaged, "TGA " + Dimensions(width, height) + " cannot be held by the " +
                                                std::to_string(left) + " bytes of pixels in the file");

  std::vector<unsigned char> map;  // RGBA of every entry
  if (kind == 1) {
    map.resize(mapLength * 4);
    for (std::size_t i = 0; i < mapLength; ++i)
      TgaPixel(bytes.data() + mapAt + i * mapEntryBytes, mapBits, false, alpha, map.data() + i * 4);
  }
  // The pixels in stored order, then put the right way round.
  std::vector<unsigned char> stored(pixels * 4);
  auto put = [&](const unsigned char* p, std::uint64_t to) -> std::optional<std::string> {
    unsigned char* out = stored.data() + to * 4;
    if (kind != 1) {
      TgaPixel(p, bits, kind == 3, alpha, out);
      return std::nullopt;
    }
    const std::size_t index = p[0];
    if (index < mapFirst || index - mapFirst >= mapLength)
      return "the TGA's pixel " + std::to_string(to) + " is colour " + std::to_string(index) +
             ", outside its colour map";
    std::memcpy(out, map.data() + (index - mapFirst) * 4, 4);
    return std::nullopt;
  };
  auto cut = [&](std::uint64_t done) {
    return Refused(TRefusalKind::Damaged, "the TGA's pixels end at byte " + std::to_string(bytes.size()) +
                                                ", after " + std::to_string(done) + " of the " +
                                                std::to_string(pixels) + " pixels of " + Dimensions(width, height));
  };
  std::uint64_t done = 0;
  while (done < pixels) {
    if (!rle) {
      if (auto bad = put(bytes.data() + at, done)) return Refused(TRefusalKind::Damaged, *bad);
      at += pixelBytes;
      ++done;
      continue;
    }
    if (at >= bytes.size()) return cut(done);
    const unsigned packet = bytes[at];
    const std::uint64_t count = (packet & 0x7F) + 1u;
    if (done + count > pixels)
      return Refused(TRefusalKind::Damaged, "the TGA's run-length packet at byte " + std::to_string(at) + " of " +
                                                  std::to_string(count) + " pixels goes past the " +
                                                  std::to_string(pixels) + " pixels of " + Dimensions(width, height));
    ++at;
    const std::size_t need = packet & 0x80 ? pixelBytes : pixelBytes * count;
    if (bytes.size() - at < need) return cut(done);
    for (std::uint64_t i = 0; i < count; ++i)
      if (auto bad = put(bytes.data() + at + (packet & 0x80 ? 0 : i * pixelBytes), done + i))
        return Refused(TRefusalKind::Damaged, *bad);
    at += need;
    done += count;
  }
  TRead<TImage> result;
  result.Value.Width = width;
  result.Value.Height = height;
  result.Value.Rgba.resize(stored.size());
  const bool fromTop = descriptor & 0x20, fromRight = descriptor & 0x10;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint64_t from = std::uint64_t{fromTop ? y : height - 1 - y} * width + (fromRight ? width - 1 - x : x);
      std::memcpy(result.Value.Rgba.data() + (std::uint64_t{y} * width + x) * 4, stored.data() + from * 4, 4);
    }
  result.Value.Format = rle ? "TGA (run-length)" : "TGA";
  return result;
}

TRead<TImage> DecodeTexture(std::string_view ext, std::span<const unsigned char> bytes) {
  if (ext == "dds") return DecodeDds(bytes);
  if (ext == "tga") return DecodeTga(bytes);
  if (ext == "plt") {
    TRead<TPlt> plt = ReadPlt(bytes);
    if (plt.Refused()) return std::move(*plt.Refusal);
    return PltLayerImage(plt.Value);
  }
  return Refused(TRefusalKind::NotThisFormat, "not a texture that is decoded here (dds, tga and plt are)");
}

TRead<TImage> DecodeDds(std::span<const unsigned char> bytes) {
  if (bytes.size() > kMaxDecodedBytes)
    return Refused(TRefusalKind::TooLarge, "more than the 64 MiB a preview decodes");
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "DDS ", 4) == 0) return StandardDds(bytes);
  return EngineDds(bytes);
}

TRead<TPlt> ReadPlt(std::span<const unsigned char> bytes) {
  TRead<TPlt> result;
  auto refuse = [](TRefusalKind kind, std::string reason) { return TRead<TPlt>(Refused(kind, std::move(reason))); };
  if (bytes.size() > kMaxDecodedBytes)
    return refuse(TRefusalKind::TooLarge, "more than the 64 MiB a preview decodes");
  if (bytes.size() < 8 || std::memcmp(bytes.data(), "PLT V1  ", 8) != 0)
    return refuse(TRefusalKind::NotThisFormat, "a PLT texture starts with \"PLT V1  \"");
  if (bytes.size() < kPltHeaderSize)
    return refuse(TRefusalKind::Damaged,
                  "the PLT header needs 24 bytes, the file holds " + std::to_string(bytes.size()));
  const std::uint32_t width = Le32(bytes.data() + 16), height = Le32(bytes.data() + 20);
  if (auto refused = RefuseDimensions(width, height)) return std::move(*refused);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (bytes.size() - kPltHeaderSize < pixels * 2)
    return refuse(TRefusalKind::Damaged, "PLT " + Dimensions(width, height) + " needs " + std::to_string(pixels * 2) +
                                               " bytes of pixels, the file holds " +
                                               std::to_string(bytes.size() - kPltHeaderSize));
  result.Value.Width = width;
  result.Value.Height = height;
  result.Value.Values.resize(pixels);
  result.Value.Layers.resize(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    result.Value.Values[i] = bytes[kPltHeaderSize + 2 * i];
    result.Value.Layers[i] = bytes[kPltHeaderSize + 2 * i + 1];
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
