// Writes a stack of packs whose names partly clash, from fixed seeds, for the analysis benchmarks.
//
//   bench_generate_stack DIR PACKS COUNT same|sizes [--every N] [--bytes MIN-MAX] [--clashing-bytes MIN-MAX]
//
// Writes DIR/stack-01.hak ... each with COUNT resources. Every Nth resource of each pack (default
// 10, so 10% of them) is named alike in every pack: with "same" its copies hold the same bytes in
// every pack, so a comparison must read them all; with "sizes" each pack's copy has another size,
// so nothing needs to be read. The other resources have names of their own. Sizes are drawn
// uniformly from MIN to MAX. With "same" it also writes DIR/clashing.bin, every clashing copy's
// bytes one after the other (what a comparison reads), and prints its size.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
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
using tarnwick::bench::AppendBytes;
using tarnwick::bench::Padded;
using tarnwick::bench::ParseNumber;
using tarnwick::bench::TRange;

constexpr std::string_view kExts[] = {"nss", "ncs", "utc", "uti", "dlg", "2da", "are", "git", "mdl", "tga"};

struct TOptions {
  std::filesystem::path Dir;
  std::uint32_t Packs = 0, Count = 0, Every = 10;
  bool Same = true;
  TRange Bytes{1024, 4096}, Clashing{1024, 4096};
};

// A range of resource sizes, each of which a pack can hold.
TRange Range(std::string_view text, const char* what) {
  return tarnwick::bench::ParseRange(text, what, what, what, 0xFFFFFFFFu);
}

TOptions Parse(int argc, char** argv) {
  if (argc < 5)
    throw std::runtime_error(
        "usage: bench_generate_stack DIR PACKS COUNT same|sizes [--every N] [--bytes MIN-MAX] [--clashing-bytes "
        "MIN-MAX]");
  TOptions options;
  options.Dir = argv[1];
  options.Packs = static_cast<std::uint32_t>(ParseNumber(argv[2], "pack count"));
  options.Count = static_cast<std::uint32_t>(ParseNumber(argv[3], "resource count"));
  const std::string_view mode = argv[4];
  if (mode != "same" && mode != "sizes")
    throw std::runtime_error("the mode is same or sizes, not " + std::string(mode));
  options.Same = mode == "same";
  for (int i = 5; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i], value = argv[i + 1];
    if (flag == "--every")
      options.Every = static_cast<std::uint32_t>(ParseNumber(value, "--every"));
    else if (flag == "--bytes")
      options.Bytes = Range(value, "--bytes");
    else if (flag == "--clashing-bytes")
      options.Clashing = Range(value, "--clashing-bytes");
    else
      throw std::runtime_error("unknown option: " + std::string(flag));
  }
  if (options.Packs == 0 || options.Packs > 99 || options.Count > 999'999 || options.Every == 0)
    throw std::runtime_error("1 to 99 packs of at most 999,999 resources, --every 1 or more");
  return options;
}

struct TPlanned {
  std::string Name;
  std::uint32_t Type = 0;
  std::uint64_t Seed = 0, Size = 0;
  bool Clashing = false;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    const TOptions options = Parse(argc, argv);
    std::filesystem::create_directories(options.Dir);
    std::vector<std::uint64_t> block((256u << 10) / sizeof(std::uint64_t));
    std::unique_ptr<TOutputFile> clashing;
    if (options.Same)
      clashing = std::make_unique<TOutputFile>(options.Dir / "clashing.bin", TOutputFile::TMode::Truncate);

    // The clashing names' types and sizes are drawn once, the same for every pack.
    std::mt19937_64 shared(7);
    const std::uint32_t clashCount = (options.Count + options.Every - 1) / options.Every;
    std::vector<TPlanned> clashes(clashCount);
    std::uniform_int_distribution<std::uint64_t> clashSize(options.Clashing.Min, options.Clashing.Max);
    for (std::uint32_t j = 0; j < clashCount; ++j) {
      clashes[j] = {Padded("shared", j, 6),
                    tarnwick::StandardTypeOf(kExts[shared() % std::size(kExts)]),
                    1'000'000'000ull + j, clashSize(shared), true};
    }

    std::uint64_t clashingBytes = 0;
    for (std::uint32_t p = 0; p < options.Packs; ++p) {
      std::mt19937_64 random(100 + p);
      std::uniform_int_distribution<std::uint64_t> size(options.Bytes.Min, options.Bytes.Max);
      std::vector<TPlanned> planned(options.Count);
      for (std::uint32_t i = 0; i < options.Count; ++i) {
        if (i % options.Every == 0) {
          planned[i] = clashes[i / options.Every];
          if (!options.Same) planned[i].Size += p;  // another size in every pack
          continue;
        }
        planned[i] = {Padded(Padded("p", p + 1, 2) + "_", i, 6),
                      tarnwick::StandardTypeOf(kExts[random() % std::size(kExts)]),
                      std::uint64_t{p} * options.Count + i, size(random), false};
      }

      const std::filesystem::path packPath = options.Dir / (Padded("stack-", p + 1, 2) + ".hak");
      const std::filesystem::path dataPath = packPath.string() + ".data";
      std::vector<TOutputResource> resources(options.Count);
      {
        TOutputFile data(dataPath, TOutputFile::TMode::Truncate);
        for (std::uint32_t i = 0; i < options.Count; ++i) {
          const TPlanned& item = planned[i];
          TOutputResource& resource = resources[i];
          std::memcpy(resource.ResRef.data(), item.Name.data(), item.Name.size());
          resource.ResType = item.Type;
          resource.Source = dataPath;
          resource.Offset = data.Position();
          resource.Size = static_cast<std::uint32_t>(item.Size);
          AppendBytes(data, item.Seed, item.Size, block);
          if (clashing && item.Clashing) {
            AppendBytes(*clashing, item.Seed, item.Size, block);
            clashingBytes += item.Size;
          }
        }
        data.Close();
      }
      TOutputFile out(packPath, TOutputFile::TMode::Truncate);
      tarnwick::WritePack(out, "Generated stack pack", resources);
      out.Close();
      std::filesystem::remove(dataPath);
    }
    if (clashing) {
      clashing->Close();
      std::printf("%llu\n", static_cast<unsigned long long>(clashingBytes));
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_generate_stack: %s\n", error.what());
    return 1;
  }
}
