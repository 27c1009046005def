// Feeds arbitrary bytes to the DDS, TGA and PLT decoders. What they accept must hold exactly its
// pixels, within the bounds of a preview; what they refuse must say why.
#include <cstddef>
#include <cstdint>
#include <span>

#include "contents/Png.h"
#include "contents/Texture.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace tarnwick::contents;
using tarnwick::TRead;
using tarnwick::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TRead<TImage> dds = DecodeDds(std::span(data, size));
  if (dds.Ok()) {
    const std::uint64_t pixels = std::uint64_t{dds.Value.Width} * dds.Value.Height;
    Check(pixels > 0 && pixels <= kMaxPixels && dds.Value.Rgba.size() == pixels * 4 && !dds.Value.Format.empty());
  } else {
    Check(!dds.Reason().empty());
  }
  // A TGA holds at most 128 pixels for each byte after its header (a run of a packet of two), and
  // what it holds encodes as PNG.
  const TRead<TImage> tga = DecodeTga(std::span(data, size));
  if (tga.Ok()) {
    const std::uint64_t pixels = std::uint64_t{tga.Value.Width} * tga.Value.Height;
    Check(pixels > 0 && pixels <= kMaxPixels && tga.Value.Rgba.size() == pixels * 4 &&
          pixels <= (size - kTgaHeaderSize) * kTgaMaxRun);
    if (pixels <= 4096) Check(EncodePng(tga.Value).size() > 8);
  } else {
    Check(!tga.Reason().empty());
  }
  const TRead<TPlt> plt = ReadPlt(std::span(data, size));
  if (plt.Ok()) {
    const std::uint64_t pixels = std::uint64_t{plt.Value.Width} * plt.Value.Height;
    Check(plt.Value.Values.size() == pixels && plt.Value.Layers.size() == pixels && pixels * 2 <= size);
    Check(PltLayerImage(plt.Value, 1).Rgba.size() == pixels * 4);
  } else {
    Check(!plt.Reason().empty());
  }
  return 0;
}
