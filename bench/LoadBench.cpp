// Times the logic's loads of one pack in-process: into a side of the main window and, where the
// archive library is built, into the editor's archive object.
//
//   bench_load PACK [--runs N]
//
// Prints one line per measurement: what, median milliseconds, peak resident KiB of the process.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "Combiner.h"
#include "Prompter.h"
#ifdef TARNWICK_BENCH_ARCHIVE
#include "HAKFile.h"
#endif

namespace {

// Answers every question with a cancel and counts the messages, so a refused load is noticed.
class TSilentPrompter : public tarnwick::IPrompter {
 public:
  int Messages = 0;
  tarnwick::TAnswer Message(tarnwick::TMessageKind, const std::string&, tarnwick::TButtons) override {
    ++Messages;
    return tarnwick::TAnswer::Cancel;
  }
  std::optional<std::string> InputText(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> OpenFile(const tarnwick::TFileDialog&) override { return std::nullopt; }
  std::vector<std::string> OpenFiles(const tarnwick::TFileDialog&) override { return {}; }
  std::optional<std::string> SaveFile(const tarnwick::TFileDialog&) override { return std::nullopt; }
  std::optional<std::string> PickDirectory(const std::string&) override { return std::nullopt; }
  std::optional<std::string> Description(const std::string&) override { return std::nullopt; }
};

double MedianMs(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::size_t mid = times.size() / 2;
  return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) throw std::runtime_error("usage: bench_load PACK [--runs N]");
    const std::string pack = argv[1];
    int runs = 5;
    if (argc >= 4 && std::string(argv[2]) == "--runs") runs = std::max(1, std::stoi(argv[3]));

    TSilentPrompter prompter;
    std::size_t loaded = 0;
    double side = MedianMs(runs, [&] {
      tarnwick::combine::TCombiner combiner(prompter, nullptr);
      combiner.LoadHAKFile(pack, 1);
      loaded = combiner.Side(1).Records.size();
    });
    if (prompter.Messages > 0 || loaded == 0) throw std::runtime_error("the pack was refused: " + pack);
    std::printf("TCombiner::LoadHAKFile (in-process)\t%.3f\t%ld\n", side, PeakKiB());

#ifdef TARNWICK_BENCH_ARCHIVE
    double editor = MedianMs(runs, [&] {
      tarnwick::archive::THAKFile file(1);
      if (!file.LoadFromFile(pack)) throw std::runtime_error("the editor refused " + pack);
      loaded = file.FillFileList().size();
    });
    std::printf("THAKFile::LoadFromFile + FillFileList (in-process)\t%.3f\t%ld\n", editor, PeakKiB());
#endif
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_load: %s\n", error.what());
    return 1;
  }
}
