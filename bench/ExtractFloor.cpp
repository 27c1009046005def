// The floor under extraction: the least a program can do to put a pack's resources into a directory
// as files of the names Tarnwick gives them. Four threads create each file exclusively and fill it
// with the kernel's file-to-file copy; nothing is made safe (a file is visible while it is written,
// an existing file is an error, nothing is flushed), so this is what creating the files costs.
// With --replace the files are there already and are cut to nothing and written again in place,
// the least that rewriting them costs (a crash leaves half a file). With --beside each file is
// written whole beside the one there, under a name of its own, and renamed over it: the least that
// replaces each file whole (nothing flushed, owner and bits not looked at).
//
//   bench_extract_floor PACK DIR [--replace | --beside]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "format/PackReader.h"
#include "format/Text.h"

int main(int argc, char** argv) {
  try {
    const std::string mode = argc == 4 ? argv[3] : "";
    const bool replace = mode == "--replace", beside = mode == "--beside";
    if (argc != 3 && !replace && !beside)
      throw std::runtime_error("usage: bench_extract_floor PACK DIR [--replace | --beside]");
    const tarnwick::TPackRead read = tarnwick::ReadPack(argv[1]);
    if (read.Refused()) throw std::runtime_error("not a pack: " + read.Reason());
    const std::vector<tarnwick::TPackEntry>& entries = read.Value.Entries;
    const int directory = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) throw std::runtime_error(std::string("cannot open ") + argv[2] + ": " + std::strerror(errno));

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
      const int pack = ::open(argv[1], O_RDONLY | O_CLOEXEC);
      if (pack < 0) failed = true;
      for (std::size_t i; pack >= 0 && (i = next++) < entries.size();) {
        const tarnwick::TPackEntry& entry = entries[i];
        const std::string name = tarnwick::ShownFileName(entry.ResRef, entry.ResType, tarnwick::StandardTypes());
        const std::string written = beside ? "." + name + ".floor" : name;
        const int fd =
            ::openat(directory, written.c_str(), O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL) | O_CLOEXEC, 0666);
        if (fd < 0) {
          std::fprintf(stderr, "bench_extract_floor: %s: %s\n", name.c_str(), std::strerror(errno));
          failed = true;
          return;
        }
        off_t offset = entry.OffsetToResource;
        for (std::size_t left = entry.ResourceSize; left > 0;) {
          const ssize_t copied = ::copy_file_range(pack, &offset, fd, nullptr, left, 0);
          if (copied <= 0) {
            std::fprintf(stderr, "bench_extract_floor: %s: copy failed\n", name.c_str());
            failed = true;
            break;
          }
          left -= static_cast<std::size_t>(copied);
        }
        ::close(fd);
        if (beside && ::renameat(directory, written.c_str(), directory, name.c_str()) != 0) {
          std::fprintf(stderr, "bench_extract_floor: %s: %s\n", name.c_str(), std::strerror(errno));
          failed = true;
          return;
        }
      }
      if (pack >= 0) ::close(pack);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
    ::close(directory);
    return failed ? 1 : 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_extract_floor: %s\n", error.what());
    return 1;
  }
}
