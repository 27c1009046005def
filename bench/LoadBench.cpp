// Times the logic's loads of one pack in-process: into a side of the main window and into the
// editor's archive object.
//
//   bench_load PACK [--runs N]
//
// Prints one line per measurement: what, median milliseconds, peak resident KiB of the process.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "SilentPrompter.h"
#include "archive/HAKFile.h"
#include "combine/Combiner.h"

using tarnwick::bench::MedianMs;
using tarnwick::bench::PeakKiB;

int main(int argc, char** argv) {
  try {
    if (argc < 2) throw std::runtime_error("usage: bench_load PACK [--runs N]");
    const std::string pack = argv[1];
    int runs = 5;
    if (argc >= 4 && std::string(argv[2]) == "--runs") runs = std::max(1, std::stoi(argv[3]));

    tarnwick::bench::TSilentPrompter prompter;
    std::size_t loaded = 0;
    bool refused = false;
    double side = MedianMs(runs, [&] {
      tarnwick::combine::TCombiner combiner(prompter, nullptr);
      refused = combiner.LoadHAKFile(pack, 1).Kind != tarnwick::combine::TLoadOutcome::TKind::Loaded;
      loaded = combiner.Side(1).Records.size();
    });
    if (refused || loaded == 0) throw std::runtime_error("the pack was refused: " + pack);
    std::printf("TCombiner::LoadHAKFile\t%.3f\t%ld\n", side, PeakKiB());

    double editor = MedianMs(runs, [&] {
      tarnwick::archive::THAKFile file(1);
      if (!file.LoadFromFile(pack)) throw std::runtime_error("the editor refused " + pack);
      loaded = file.FillFileList().size();
    });
    std::printf("THAKFile::LoadFromFile + FillFileList\t%.3f\t%ld\n", editor, PeakKiB());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_load: %s\n", error.what());
    return 1;
  }
}
