// The process over POSIX calls: its affinity, its arguments as given, a terminal told by isatty.
#include "platform/Process.h"

#include <sched.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>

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

void PrepareStandardStreams() {}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

void ReturnFreedMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace tarnwick
