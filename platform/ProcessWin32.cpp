// The process on Windows: its affinity mask, its arguments from the wide command line, binary
// standard streams and a UTF-8 console.
#include "platform/Process.h"

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/File.h"
#include "platform/Shared.h"
#include "platform/Win32.h"

namespace tarnwick {

unsigned UsableCores() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

unsigned long CurrentProcessId() { return ::GetCurrentProcessId(); }

std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) throw TFileError("Cannot read the command line: " + std::string(std::strerror(LastErrno())));
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

namespace {

UINT consoleCodePageBefore = 0;

void RestoreConsoleCodePage() { ::SetConsoleOutputCP(consoleCodePageBefore); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
}

}  // namespace

void PrepareStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A console reads the bytes written to it in its output code page; the program's are UTF-8.
  if (IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)) || IsConsole(::GetStdHandle(STD_ERROR_HANDLE))) {
    const UINT before = ::GetConsoleOutputCP();
    if (before != 0 && before != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
      consoleCodePageBefore = before;
      std::atexit(RestoreConsoleCodePage);
    }
  }
}

bool IsTerminal(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  return handle != -1 && IsConsole(reinterpret_cast<HANDLE>(handle));
}

void ReturnFreedMemory() { ::_heapmin(); }

}  // namespace tarnwick
