// What the commands that answer a question about packs share (info, verify, diff, conflicts):
// they exit like diff(1) and grep(1), and read their packs into a stack.
#pragma once

#include <string>
#include <vector>

#include "analysis/Stack.h"
#include "cli/Cli.h"

namespace tarnwick::cli {

inline constexpr int kExitNothingFound = 0;
inline constexpr int kExitFound = 1;
inline constexpr int kExitTrouble = 2;  // a usage error, or a pack that could not be read

// Runs `body` and gives its status. Every failure (a pack that cannot be opened or that the reader
// refuses, one that changed while it was compared, output that cannot be written) is told on
// standard error and gives kExitTrouble, never the kExitFailed of the other commands, which here
// would read as "found". A TUsageError goes on to main, which also exits with 2.
int RunPredicate(const TParsedArgs& args, int (*body)(const TParsedArgs&));

// Reads the packs, in the order given, into a stack. A pack that cannot be opened throws TFileError,
// one the reader refuses TFailure (NotValidPackMessage).
analysis::TStack ReadStack(const std::vector<std::string>& paths);

}  // namespace tarnwick::cli
