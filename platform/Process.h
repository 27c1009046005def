// The process: the cores it may use, its arguments, its standard streams.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// The processors this process may run on (its affinity, as taskset sets it), at least 1.
unsigned UsableCores();

// The program's arguments after its name, as UTF-8. On Windows they are taken from the wide
// command line (GetCommandLineW, split as CommandLineToArgvW splits it), so that names outside the
// code page arrive whole; `argv` is not used there.
std::vector<std::string> ProgramArguments(int argc, char** argv);
// Readies standard output and error for the program's bytes. On Windows both are put in binary
// mode (no CR added before LF, no byte taken for an end of file), and a console they go to shows
// UTF-8 while the program runs (its output code page is set back at exit). Nothing elsewhere.
void PrepareStandardStreams();
// True when the descriptor `fd` is a terminal. On Windows: a console, not the NUL device or
// another character device.
bool IsTerminal(int fd);

// Gives the memory freed inside the heap back to the system, where the allocator keeps it
// otherwise: after a large list of small blocks is freed among blocks that stay, the pages it held
// would count towards the process's memory for as long as it runs.
void ReturnFreedMemory();

}  // namespace tarnwick
