// Writes a pack shaped like real ones, from a fixed seed, for the benchmarks.
//
//   bench_generate OUT TOTAL_BYTES COUNT [--seed N] [--prefix P] [--sizes MIN-MAX]
//
// By default most resources are small scripts and blueprints (hundreds of bytes to a few KiB) and a
// few are large models and textures (hundreds of KiB to a few MiB), scaled so that the file is
// TOTAL_BYTES long. With --sizes every resource is drawn uniformly from MIN to MAX bytes and the
// total follows from them. Names are P followed by the index, so packs made with different prefixes
// combine without a name clash. Prints the file name of the first resource.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/Generate.h"
#include "bench/ParseNumber.h"
#include "format/PackWriter.h"
#include "format/ResTypes.h"
#include "platform/File.h"

namespace {

using tarnwick::TOutputFile;
using tarnwick::TOutputResource;

constexpr std::uint64_t kSmallMin = 200, kSmallMax = 6 * 1024;
constexpr std::uint64_t kLargeMin = 128 * 1024, kLargeMax = 4 * 1024 * 1024;
constexpr std::string_view kSmallExts[] = {"nss", "ncs", "utc", "uti", "dlg", "2da", "are", "git", "ifo", "utp"};
constexpr std::string_view kLargeExts[] = {"mdl", "tga", "dds", "wav", "wok"};

struct TOptions {
  std::filesystem::path Out;
  std::uint64_t Total = 0;
  std::uint32_t Count = 0;
  std::uint64_t Seed = 1;
  std::string Prefix = "r";
  std::uint64_t UniformMin = 0, UniformMax = 0;  // both 0: the realistic mix
};

using tarnwick::bench::ParseNumber;
using tarnwick::bench::ParseRange;

TOptions ParseOptions(int argc, char** argv) {
  if (argc < 4)
    throw std::runtime_error("usage: bench_generate OUT TOTAL_BYTES COUNT [--seed N] [--prefix P] [--sizes MIN-MAX]");
  TOptions options;
  options.Out = argv[1];
  options.Total = ParseNumber(argv[2], "total bytes");
  options.Count = static_cast<std::uint32_t>(ParseNumber(argv[3], "resource count"));
  for (int i = 4; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i], value = argv[i + 1];
    if (flag == "--seed") {
      options.Seed = ParseNumber(value, "seed");
    } else if (flag == "--prefix") {
      options.Prefix = std::string(value);
    } else if (flag == "--sizes") {
      const tarnwick::bench::TRange sizes = ParseRange(value, "--sizes", "minimum size", "maximum size", 0xFFFFFFFFu);
      options.UniformMin = sizes.Min;
      options.UniformMax = sizes.Max;
    } else {
      throw std::runtime_error("unknown option: " + std::string(flag));
    }
  }
  if (options.Prefix.size() + std::to_string(options.Count).size() > 16)
    throw std::runtime_error("prefix too long for 16-character names");
  return options;
}

std::uint64_t LogUniform(std::mt19937_64& random, std::uint64_t low, std::uint64_t high) {
  std::uniform_real_distribution<double> exponent(std::log(double(low)), std::log(double(high)));
  return static_cast<std::uint64_t>(std::exp(exponent(random)));
}

struct TPlanned {
  std::uint64_t Size = 0;
  bool Large = false;
};

// Sizes for the realistic mix: the share of large resources is set so that the expected total
// matches, then the large ones (or, with none, all) are scaled to hit the data size exactly.
std::vector<TPlanned> PlanMix(const TOptions& options, std::uint64_t dataBytes, std::mt19937_64& random) {
  const double meanSmall = double(kSmallMax - kSmallMin) / std::log(double(kSmallMax) / double(kSmallMin));
  const double meanLarge = double(kLargeMax - kLargeMin) / std::log(double(kLargeMax) / double(kLargeMin));
  const double count = options.Count;
  double largeShare = (double(dataBytes) - count * meanSmall) / (count * (meanLarge - meanSmall));
  largeShare = std::clamp(largeShare, 0.0, 1.0);

  std::vector<TPlanned> planned(options.Count);
  std::bernoulli_distribution isLarge(largeShare);
  std::uint64_t smallSum = 0, largeSum = 0;
  for (TPlanned& item : planned) {
    item.Large = isLarge(random);
    item.Size = item.Large ? LogUniform(random, kLargeMin, kLargeMax) : LogUniform(random, kSmallMin, kSmallMax);
    (item.Large ? largeSum : smallSum) += item.Size;
  }
  bool scaleLarge = largeSum > 0 && dataBytes > smallSum;
  std::uint64_t scaledSum = scaleLarge ? largeSum : smallSum + largeSum;
  std::uint64_t goal = scaleLarge ? dataBytes - smallSum : dataBytes;
  long double factor = scaledSum ? static_cast<long double>(goal) / static_cast<long double>(scaledSum) : 0;
  std::uint64_t sum = 0;
  TPlanned* last = nullptr;
  for (TPlanned& item : planned) {
    if (!scaleLarge || item.Large) {
      item.Size = static_cast<std::uint64_t>(static_cast<long double>(item.Size) * factor);
      last = &item;
    }
    sum += item.Size;
  }
  if (last && sum < dataBytes) last->Size += dataBytes - sum;
  if (last && sum > dataBytes) last->Size -= std::min(last->Size, sum - dataBytes);
  return planned;
}

std::vector<TPlanned> PlanUniform(const TOptions& options, std::mt19937_64& random) {
  std::uniform_int_distribution<std::uint64_t> size(options.UniformMin, options.UniformMax);
  std::vector<TPlanned> planned(options.Count);
  for (TPlanned& item : planned) item.Size = size(random);
  return planned;
}

// Fills `path` with `size` pseudo-random bytes in 1 MiB blocks.
void WriteData(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed) {
  TOutputFile out(path, TOutputFile::TMode::Exclusive, 0600);
  std::vector<std::uint64_t> block((1u << 20) / sizeof(std::uint64_t));
  tarnwick::bench::AppendBytes(out, seed, size, block);
  out.Close();
}

std::string IndexName(const std::string& prefix, std::uint32_t index) {
  return tarnwick::bench::Padded(prefix, index, 6);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const TOptions options = ParseOptions(argc, argv);
    std::mt19937_64 random(options.Seed);
    const std::string description = "Generated pack\r\nseed " + std::to_string(options.Seed);

    std::vector<TOutputResource> resources(options.Count);
    const std::uint64_t overhead = tarnwick::PackSizeFor(description, resources);
    if (options.UniformMax == 0 && options.Total < overhead)
      throw std::runtime_error("total bytes too small for the lists of " + std::to_string(options.Count) +
                               " resources");
    std::vector<TPlanned> planned =
        options.UniformMax ? PlanUniform(options, random) : PlanMix(options, options.Total - overhead, random);

    const std::filesystem::path dataPath = options.Out.string() + ".data";
    std::uint64_t offset = 0;
    for (std::uint32_t i = 0; i < options.Count; ++i) {
      std::string_view ext = planned[i].Large ? kLargeExts[random() % std::size(kLargeExts)]
                                              : kSmallExts[random() % std::size(kSmallExts)];
      std::string name = IndexName(options.Prefix, i);
      TOutputResource& resource = resources[i];
      std::memcpy(resource.ResRef.data(), name.data(), name.size());
      resource.ResType = tarnwick::StandardTypeOf(ext);
      resource.Source = dataPath;
      resource.Offset = offset;
      resource.Size = static_cast<std::uint32_t>(planned[i].Size);
      offset += planned[i].Size;
    }

    WriteData(dataPath, offset, options.Seed);
    try {
      TOutputFile out(options.Out, TOutputFile::TMode::Truncate);
      tarnwick::WritePack(out, description, resources);
      out.Close();
    } catch (...) {
      std::filesystem::remove(dataPath);
      throw;
    }
    std::filesystem::remove(dataPath);
    if (options.Count > 0)
      std::printf("%s.%s\n", IndexName(options.Prefix, 0).c_str(),
                  tarnwick::ExtensionOf(resources[0].ResType, tarnwick::StandardTypes()).c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_generate: %s\n", error.what());
    return 1;
  }
}
