// The process on Windows: its affinity mask, its arguments from the wide command line, binary
// standard streams and a UTF-8 console; the patterns of file names it expands.
#include "platform/Process.h"

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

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

std::vector<TProgramArgument> ProgramArgumentsWithPatterns(int argc, char** argv) {
  const std::vector<std::string> texts = ProgramArguments(argc, argv);
  std::vector<TProgramArgument> arguments = SplitCommandLine(Utf8(::GetCommandLineW()));
  // The split here only tells where the quotes were; the system's split gives the texts. Where the
  // two disagree, nothing is taken for a pattern.
  bool same = arguments.size() == texts.size();
  for (std::size_t i = 0; same && i < texts.size(); ++i) same = arguments[i].Text == texts[i];
  if (same) return arguments;
  arguments.clear();
  for (const std::string& text : texts) arguments.push_back({text, false});
  return arguments;
}

namespace {

bool IsWildcard(wchar_t c) { return c == L'*' || c == L'?'; }

bool SameLetter(wchar_t a, wchar_t b) { return ::CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL; }

// The whole of `name` matches `pattern`: "*" any run, "?" one character, letter case ignored.
// Greedy, going back only to the last "*".
bool NameMatches(std::wstring_view pattern, std::wstring_view name) {
  std::size_t p = 0, n = 0, star = std::wstring_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || SameLetter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace

std::vector<std::string> ExpandPattern(const std::string& pattern) {
  const std::wstring wide = PathFromUtf8(pattern).wstring();
  std::size_t nameAt = wide.find_last_of(L"\\/");
  nameAt = nameAt == std::wstring::npos ? (wide.size() >= 2 && wide[1] == L':' ? 2 : 0) : nameAt + 1;
  const std::wstring folder = wide.substr(0, nameAt), name = wide.substr(nameAt);
  if (std::none_of(name.begin(), name.end(), IsWildcard) || std::any_of(folder.begin(), folder.end(), IsWildcard))
    return {pattern};
  // Every name of the folder, held against the pattern here: the system's own matching also
  // matches the short 8.3 names ("*.nss" would take "a.nssx", whose short name ends in ".NSS").
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE listing = ::FindFirstFileExW(Wide(std::filesystem::path(folder + L"*")).c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring_view each = found.cFileName;
      if (each != L"." && each != L".." && NameMatches(name, each)) names.emplace_back(each);
    } while (::FindNextFileW(listing, &found));
    ::FindClose(listing);
  }
  if (names.empty()) return {pattern};
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::vector<std::string> expanded;
  for (const std::wstring& each : names) expanded.push_back(Utf8(folder + each));
  return expanded;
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

namespace {

// What goes to a console of standard output or error: whether it is one, and the line held back.
struct TConsoleOut {
  bool Checked = false;
  bool Console = false;
  std::string Pending;
  int Error = 0;  // of a failed write, for FlushOut
};

TConsoleOut& ConsoleOutOf(std::FILE* stream);

// At exit, what a console has not been given yet of an unfinished line.
void FlushConsolesAtExit() {
  FlushOut(stdout);
  FlushOut(stderr);
}

TConsoleOut& ConsoleOutOf(std::FILE* stream) {
  static TConsoleOut out, err;
  TConsoleOut& state = stream == stderr ? err : out;
  if (!state.Checked) {
    state.Checked = true;
    state.Console = IsConsole(HandleOf(_fileno(stream)));
    static const bool flushedAtExit = std::atexit(FlushConsolesAtExit) == 0;
    (void)flushedAtExit;
  }
  return state;
}

// The length of the part of `text` that ends with a whole UTF-8 character: a character cut at the
// end waits for the rest of its bytes.
std::size_t WholeCharacters(std::string_view text) {
  std::size_t start = text.size();
  for (int back = 0; start > 0 && back < 4; ++back) {
    const unsigned char c = static_cast<unsigned char>(text[start - 1]);
    if ((c & 0xC0) != 0x80) {
      const std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
      return text.size() - (start - 1) < length ? start - 1 : text.size();
    }
    --start;
  }
  return text.size();
}

void WriteConsoleText(std::FILE* stream, TConsoleOut& state, std::string_view text) {
  if (text.empty()) return;
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  const HANDLE console = HandleOf(_fileno(stream));
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written, nullptr) ||
        written == 0) {
      state.Error = LastErrno();
      return;
    }
    done += written;
  }
}

}  // namespace

void WriteOut(std::FILE* stream, std::string_view bytes) {
  TConsoleOut& state = ConsoleOutOf(stream);
  if (!state.Console) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    return;
  }
  std::fflush(stream);  // anything written past WriteOut goes first
  state.Pending.append(bytes);
  std::size_t start = 0;
  for (std::size_t end; (end = state.Pending.find('\n', start)) != std::string::npos; start = end + 1)
    WriteConsoleText(stream, state, std::string_view(state.Pending).substr(start, end + 1 - start));
  state.Pending.erase(0, start);
  if (stream == stderr) {
    const std::size_t whole = WholeCharacters(state.Pending);
    WriteConsoleText(stream, state, std::string_view(state.Pending).substr(0, whole));
    state.Pending.erase(0, whole);
  }
}

int FlushOut(std::FILE* stream) {
  TConsoleOut& state = ConsoleOutOf(stream);
  if (state.Console) {
    WriteConsoleText(stream, state, state.Pending);
    state.Pending.clear();
    if (state.Error != 0) return state.Error;
  }
  return std::fflush(stream) == 0 && !std::ferror(stream) ? 0 : errno;
}

bool IsTerminal(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  return handle != -1 && IsConsole(reinterpret_cast<HANDLE>(handle));
}

void ReturnFreedMemory() { ::_heapmin(); }

}  // namespace tarnwick
