// The process: the cores it may use, its arguments, its standard streams.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The processors this process may run on (its affinity, as taskset sets it), at least 1.
unsigned UsableCores();

// The program's arguments after its name, as UTF-8. On Windows they are taken from the wide
// command line (GetCommandLineW, split as CommandLineToArgvW splits it), so that names outside the
// code page arrive whole; `argv` is not used there.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// One argument of the program as the command line gave it. `Pattern`: it holds a "*" or "?" that
// no quotes protect and none inside them, so that the program expands it where it names files
// (ExpandPattern), as the programs built for Windows do; the shells of POSIX systems expand such
// arguments themselves, and none is a pattern there.
struct TProgramArgument {
  std::string Text;
  bool Pattern = false;
};
// ProgramArguments with each argument's `Pattern`.
std::vector<TProgramArgument> ProgramArgumentsWithPatterns(int argc, char** argv);
// The arguments after the program's name in the command line `line` (UTF-8), split as Windows'
// CommandLineToArgvW splits it: blanks outside quotes separate them; 2n backslashes before a quote
// give n and the quote opens or closes a quoted part, 2n+1 give n and a quote; inside quotes a
// doubled quote gives one; backslashes before anything else are themselves.
std::vector<TProgramArgument> SplitCommandLine(std::string_view line);
// The files and directories `pattern` names, sorted as a directory listing (by name, letter case
// ignored), each as the folder part of the pattern as typed and then the name found; "*" stands
// for any run of characters and "?" for one, only in the last part of the path, and letter case is
// ignored; "." and ".." are never named. A pattern that names nothing (or is none) is given back
// as it is, so that the error about it names it. Elsewhere than on Windows: `pattern` itself.
std::vector<std::string> ExpandPattern(const std::string& pattern);
// Readies standard output and error for the program's bytes. On Windows both are put in binary
// mode (no CR added before LF, no byte taken for an end of file), and a console they go to shows
// UTF-8 while the program runs (its output code page is set back at exit). Nothing elsewhere.
void PrepareStandardStreams();
// Writes `bytes` to `stream`, standard output or standard error. To a console each line goes as
// one WriteConsoleW of its UTF-16 text, so that every character shows as it does in a file whatever
// the console's code page; standard output's unfinished line waits there for its end (or FlushOut),
// standard error's goes at once. To a file or pipe, and elsewhere than on Windows, the bytes go
// unchanged through the stream.
void WriteOut(std::FILE* stream, std::string_view bytes);
// Writes what WriteOut holds back for `stream` and flushes it: 0, or the errno of a failed write.
int FlushOut(std::FILE* stream);
// True when the descriptor `fd` is a terminal. On Windows: a console, not the NUL device or
// another character device.
bool IsTerminal(int fd);

// Gives the memory freed inside the heap back to the system, where the allocator keeps it
// otherwise: after a large list of small blocks is freed among blocks that stay, the pages it held
// would count towards the process's memory for as long as it runs.
void ReturnFreedMemory();

}  // namespace tarnwick
