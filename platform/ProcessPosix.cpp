// The process over POSIX calls: its affinity, its arguments as given, a terminal told by isatty.
#include "platform/Process.h"

#include <sched.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>

#include "platform/Shared.h"

namespace tarnwick {

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(::getpid()); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return {argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0)};
}

std::vector<TProgramArgument> ProgramArgumentsWithPatterns(int argc, char** argv) {
  std::vector<TProgramArgument> arguments;
  for (std::string& text : ProgramArguments(argc, argv)) arguments.push_back({std::move(text), false});
  return arguments;
}

std::vector<std::string> ExpandPattern(const std::string& pattern) { return {pattern}; }

void PrepareStandardStreams() {}

void WriteOut(std::FILE* stream, std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stream); }

int FlushOut(std::FILE* stream) { return std::fflush(stream) == 0 && !std::ferror(stream) ? 0 : errno; }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

void ReturnFreedMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace tarnwick
