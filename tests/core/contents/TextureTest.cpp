// DDS, TGA and PLT decoding: pixels of small textures built here, and every refusal with its reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "contents/Texture.h"

namespace tarnwick::contents {
namespace {

using TBytes = std::vector<unsigned char>;

void Put32(TBytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// One DXT1 block of four rows: red, blue, and the two shades between, two thirds of the way each.
// Colour 0 red and colour 1 blue in 5:6:5, then a byte of 2-bit indices a row: 0, 1, 2, 3.
TBytes Dxt1Block() { return {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF}; }

TBytes EngineDds(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel, const TBytes& data) {
  TBytes bytes;
  for (std::uint32_t v : {width, height, bytesPerPixel, static_cast<std::uint32_t>(data.size()), 0u}) Put32(bytes, v);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

TBytes StandardDds(std::uint32_t width, std::uint32_t height, const std::string& fourCC, std::uint32_t formatFlags,
                   std::uint32_t bits, const std::vector<std::uint32_t>& masks, const TBytes& data) {
  TBytes bytes = {'D', 'D', 'S', ' '};
  for (std::uint32_t v : {124u, 0x1007u, height, width, 0u, 0u, 1u}) Put32(bytes, v);
  bytes.resize(76, 0);
  Put32(bytes, 32);
  Put32(bytes, formatFlags);
  std::string code = fourCC;
  code.resize(4, '\0');
  bytes.insert(bytes.end(), code.begin(), code.end());
  Put32(bytes, bits);
  for (std::uint32_t mask : masks) Put32(bytes, mask);
  bytes.resize(kDdsHeaderSize, 0);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

std::vector<std::uint8_t> Rows(const std::vector<std::vector<std::uint8_t>>& rowColours) {
  std::vector<std::uint8_t> rgba;
  for (const auto& colour : rowColours)
    for (int x = 0; x < 4; ++x) rgba.insert(rgba.end(), colour.begin(), colour.end());
  return rgba;
}

TEST(TextureTest, EngineHeaderDxt1DecodesToItsPixels) {
  const TRead<TImage> result = DecodeDds(EngineDds(4, 4, 3, Dxt1Block()));
  ASSERT_TRUE(result.Ok()) << result.Reason();
  EXPECT_EQ(result.Value.Width, 4u);
  EXPECT_EQ(result.Value.Height, 4u);
  EXPECT_EQ(result.Value.Format, "DDS DXT1 (engine header)");
  EXPECT_EQ(result.Value.Rgba, Rows({{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}}));
}

TEST(TextureTest, StandardDdsDecodesEachFormat) {
  // DXT3 and DXT5: an alpha half before the same colour block.
  const TBytes colours = Dxt1Block();
  TBytes dxt3(8, 0x00);  // every alpha 0
  dxt3.insert(dxt3.end(), colours.begin(), colours.end());
  TBytes dxt5 = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};  // alpha 0 and 1 both 255, every index 0
  dxt5.insert(dxt5.end(), colours.begin(), colours.end());
  // 32-bit BGRA as most writers store it: one row of four pixels repeated.
  TBytes bgra;
  for (int i = 0; i < 16; ++i) bgra.insert(bgra.end(), {0x30, 0x20, 0x10, 0x80});

  struct {
    TBytes bytes;
    std::string format;
    std::vector<std::uint8_t> firstPixel;
  } cases[] = {
      {StandardDds(4, 4, "DXT1", 0x4, 0, {0, 0, 0, 0}, Dxt1Block()), "DDS DXT1", {255, 0, 0, 255}},
      {StandardDds(4, 4, "DXT3", 0x4, 0, {0, 0, 0, 0}, dxt3), "DDS DXT3", {255, 0, 0, 0}},
      {StandardDds(4, 4, "DXT5", 0x4, 0, {0, 0, 0, 0}, dxt5), "DDS DXT5", {255, 0, 0, 255}},
      {StandardDds(4, 4, "", 0x41, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, bgra),
       "DDS RGBA 32-bit",
       {0x10, 0x20, 0x30, 0x80}},
      {EngineDds(4, 4, 4, dxt5), "DDS DXT5 (engine header)", {255, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    const TRead<TImage> result = DecodeDds(c.bytes);
    ASSERT_TRUE(result.Ok()) << c.format << ": " << result.Reason();
    EXPECT_EQ(result.Value.Format, c.format);
    EXPECT_EQ(std::vector<std::uint8_t>(result.Value.Rgba.begin(), result.Value.Rgba.begin() + 4), c.firstPixel)
        << c.format;
  }
}

TEST(TextureTest, RefusalsSayWhy) {
  TBytes big(kMaxDecodedBytes + 1, 0);
  struct {
    TBytes bytes;
    TRefusalKind status;
    std::string reason;
  } cases[] = {
      {EngineDds(4, 4, 3, TBytes(7, 0)), TRefusalKind::Damaged, "needs 8 bytes of blocks, the file holds 7"},
      {EngineDds(8, 8, 3, Dxt1Block()), TRefusalKind::Damaged, "needs 32 bytes"},
      {EngineDds(4, 4, 2, Dxt1Block()), TRefusalKind::NotThisFormat, "bytes per pixel 2"},
      {EngineDds(0, 4, 3, Dxt1Block()), TRefusalKind::Damaged, "0x4"},
      // 32768 x 16384 is 512 megapixels: refused before a byte is allocated.
      {EngineDds(32768, 16384, 3, Dxt1Block()), TRefusalKind::TooLarge, "512 megapixels"},
      {StandardDds(4, 4, "ATI2", 0x4, 0, {0, 0, 0, 0}, TBytes(16, 0)), TRefusalKind::Damaged, "\"ATI2\""},
      {StandardDds(4, 4, "", 0x40, 16, {0xF800, 0x7E0, 0x1F, 0}, TBytes(32, 0)), TRefusalKind::Damaged, "16 bits"},
      {TBytes{'D', 'D', 'S', ' ', 124}, TRefusalKind::Damaged, "128 bytes"},
      {big, TRefusalKind::TooLarge, "64 MiB"},
  };
  for (const auto& c : cases) {
    const TRead<TImage> result = DecodeDds(c.bytes);
    EXPECT_EQ(result.Kind(), c.status) << c.reason << ": " << result.Reason();
    EXPECT_NE(result.Reason().find(c.reason), std::string::npos) << result.Reason();
  }
}

TBytes Plt(std::uint32_t width, std::uint32_t height, const TBytes& pairs) {
  TBytes bytes = {'P', 'L', 'T', ' ', 'V', '1', ' ', ' '};
  for (std::uint32_t v : {0u, 0u, width, height}) Put32(bytes, v);
  bytes.insert(bytes.end(), pairs.begin(), pairs.end());
  return bytes;
}

TEST(TextureTest, PltShowsItsShadesAllTogetherOrOneLayerAtATime) {
  // 2x1: a skin pixel of shade 10, a hair pixel of shade 200.
  const TRead<TPlt> result = ReadPlt(Plt(2, 1, {10, 0, 200, 1}));
  ASSERT_TRUE(result.Ok()) << result.Reason();
  EXPECT_EQ(PltLayerImage(result.Value).Rgba, (std::vector<std::uint8_t>{10, 10, 10, 255, 200, 200, 200, 255}));
  EXPECT_EQ(PltLayerImage(result.Value, 1).Rgba, (std::vector<std::uint8_t>{10, 10, 10, 0, 200, 200, 200, 255}));
  EXPECT_EQ(PltLayerImage(result.Value, 1).Format, "PLT, layer Hair");

  EXPECT_EQ(ReadPlt(Plt(2, 1, {10, 0, 200})).Kind(), TRefusalKind::Damaged);
  EXPECT_EQ(ReadPlt(Plt(65536, 8192, {})).Kind(), TRefusalKind::TooLarge);
  EXPECT_EQ(ReadPlt(TBytes{'P', 'L', 'T'}).Kind(), TRefusalKind::NotThisFormat);
}

// A TGA of `type`, `width` x `height`, `bits` a pixel, the first row at the top (descriptor
// 0x20 plus `alpha` bits), an optional colour map, then `pixels` as stored.
TBytes Tga(unsigned type, unsigned width, unsigned height, unsigned bits, unsigned alpha, const TBytes& pixels,
           const TBytes& map = {}, unsigned mapBits = 0) {
  const std::size_t entries = mapBits ? map.size() / (mapBits / 8) : 0;
  TBytes bytes = {0,
                  static_cast<unsigned char>(map.empty() ? 0 : 1),
                  static_cast<unsigned char>(type),
                  0,
                  0,
                  static_cast<unsigned char>(entries),
                  static_cast<unsigned char>(entries >> 8),
                  static_cast<unsigned char>(mapBits),
                  0,
                  0,
                  0,
                  0,
                  static_cast<unsigned char>(width),
                  static_cast<unsigned char>(width >> 8),
                  static_cast<unsigned char>(height),
                  static_cast<unsigned char>(height >> 8),
                  static_cast<unsigned char>(bits),
                  static_cast<unsigned char>(0x20 | alpha)};
  bytes.insert(bytes.end(), map.begin(), map.end());
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  return bytes;
}

TEST(TextureTest, RunLengthTgaDecodesEachImageType) {
  struct {
    const char* what;
    TBytes bytes;
    std::uint32_t width, height;
    std::vector<std::uint8_t> rgba;
  } cases[] = {
      // True colour, 32 bits: a run of 3 red pixels crossing from the first row into the second,
      // then one raw half-transparent blue.
      {"type 10, a run crossing a row",
       Tga(10, 2, 2, 32, 8, {0x82, 0, 0, 255, 255, 0x00, 255, 0, 0, 128}),
       2, 2,
       {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 128}},
      // 24 bits, raw then run.
      {"type 10, 24 bits", Tga(10, 3, 1, 24, 0, {0x00, 0, 255, 0, 0x81, 10, 20, 30}), 3, 1,
       {0, 255, 0, 255, 30, 20, 10, 255, 30, 20, 10, 255}},
      // Grey: a run of two, then two raw shades.
      {"type 11", Tga(11, 4, 1, 8, 0, {0x81, 200, 0x01, 0, 100}), 4, 1,
       {200, 200, 200, 255, 200, 200, 200, 255, 0, 0, 0, 255, 100, 100, 100, 255}},
      // Colour-mapped: two map entries of 24 bits, indices run-length encoded.
      {"type 9", Tga(9, 3, 1, 8, 0, {0x81, 1, 0x00, 0}, {0, 0, 255, 255, 0, 0}, 24), 3, 1,
       {0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255}},
      // The plain types beside them, and a file stored bottom row first.
      {"type 2", Tga(2, 1, 1, 24, 0, {1, 2, 3}), 1, 1, {3, 2, 1, 255}},
      {"type 3", Tga(3, 2, 1, 8, 0, {7, 9}), 2, 1, {7, 7, 7, 255, 9, 9, 9, 255}},
  };
  for (const auto& c : cases) {
    const TRead<TImage> result = DecodeTga(c.bytes);
    ASSERT_TRUE(result.Ok()) << c.what << ": " << result.Reason();
    EXPECT_EQ(result.Value.Width, c.width) << c.what;
    EXPECT_EQ(result.Value.Height, c.height) << c.what;
    EXPECT_EQ(result.Value.Rgba, c.rgba) << c.what;
  }
  TBytes bottomUp = Tga(11, 1, 2, 8, 0, {0x00, 1, 0x00, 2});
  bottomUp[17] = 0;  // first row at the bottom
  EXPECT_EQ(DecodeTga(bottomUp).Value.Rgba, (std::vector<std::uint8_t>{2, 2, 2, 255, 1, 1, 1, 255}));
  EXPECT_EQ(DecodeTga(Tga(10, 1, 1, 24, 0, {0x80, 1, 2, 3})).Value.Format, "TGA (run-length)");
}

TEST(TextureTest, TgaRefusalsSayWhy) {
  struct {
    const char* what;
    TBytes bytes;
    TRefusalKind status;
    std::string reason;
  } cases[] = {
      {"a cut raw packet", Tga(10, 4, 1, 24, 0, {0x03, 1, 2, 3, 4, 5, 6}), TRefusalKind::Damaged,
       "end at byte 25, after 0 of the 4 pixels"},
      {"packets end early", Tga(11, 4, 1, 8, 0, {0x81, 5}), TRefusalKind::Damaged, "after 2 of the 4 pixels"},
      {"a run past the declared size", Tga(11, 2, 2, 8, 0, {0x82, 5, 0x81, 6}), TRefusalKind::Damaged,
       "packet at byte 20 of 2 pixels goes past the 4 pixels of 2x2"},
      {"a size the bytes cannot hold", Tga(10, 4096, 4096, 32, 8, {0xFF, 0, 0, 0, 0}), TRefusalKind::Damaged,
       "cannot be held by the 5 bytes"},
      {"a plain file cut", Tga(2, 2, 2, 24, 0, TBytes(11, 0)), TRefusalKind::Damaged, "cannot be held by the 11"},
      {"an index outside the map", Tga(9, 1, 1, 8, 0, {0x00, 2}, {0, 0, 255, 255, 0, 0}, 24), TRefusalKind::Damaged,
       "colour 2, outside its colour map"},
      {"an unknown type", Tga(32, 1, 1, 8, 0, {0}), TRefusalKind::Damaged, "image type 32 is not decoded"},
      {"12 bits a pixel", Tga(10, 1, 1, 12, 0, {0}), TRefusalKind::Damaged, "12 bits a pixel"},
      {"no size", Tga(10, 0, 1, 8, 0, {0}), TRefusalKind::Damaged, "0x1"},
      {"a header cut", TBytes(17, 0), TRefusalKind::Damaged, "needs 18 bytes"},
  };
  for (const auto& c : cases) {
    const TRead<TImage> result = DecodeTga(c.bytes);
    EXPECT_EQ(result.Kind(), c.status) << c.what << ": " << result.Reason();
    EXPECT_NE(result.Reason().find(c.reason), std::string::npos) << c.what << ": " << result.Reason();
  }
}

}  // namespace
}  // namespace tarnwick::contents
