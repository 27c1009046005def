// The progress line of combine, create, edit and extract: shown on a terminal for large work,
// never when standard error is not a terminal, and not for small work.
#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>

#include "CliRunner.h"

namespace tarnwick::testing {
namespace {

class ProgressTest : public TCliFixture {
 protected:
#ifndef _WIN32
  // Runs tarnwick-cli with standard error (and input) on a new pseudo-terminal and standard output
  // to a file; returns what the terminal showed.
  TRun RunOnTerminal(const std::vector<std::string>& args) {
    const std::string outPath = (dir_ / "stdout").string();
    std::vector<std::string> argv = {TARNWICK_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) _exit(127);
      ::execv(TARNWICK_CLI_PATH, pointers.data());
      _exit(127);
    }
    TRun run;
    EXPECT_GT(pid, 0) << "forkpty failed";
    if (pid <= 0) return run;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(terminal, buffer, sizeof buffer);
      if (got > 0) {
        run.Err.append(buffer, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO once the child has closed its side
      }
    }
    ::close(terminal);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.Status = WEXITSTATUS(status);
    run.Out = Text(outPath);
    return run;
  }
#endif

  // A loose resource file of more bytes than the line's threshold (a hole: nothing is written).
  std::string BigFile() {
    const std::filesystem::path path = dir_ / "big.mdl";
    WriteAll(path, std::string("head"));
    std::filesystem::resize_file(path, (std::uint64_t{64} << 20) + 4096);
    return path.string();
  }
};

TEST_F(ProgressTest, LargeWorkShowsTheLineOnlyOnATerminal) {
  const std::string big = BigFile();
  const std::string small = (dir_ / "small.tga").string();
  WriteAll(small, std::string("tiny"));
  std::filesystem::create_directory(dir_ / "out");
  const std::string pack = (dir_ / "big.hak").string();
  const std::string other = (dir_ / "small.hak").string();
  ASSERT_EQ(Run({"create", other, small}).Status, 0);

  const struct {
    const char* command;
    std::vector<std::string> args;
  } cases[] = {
      {"create", {"create", pack, big, "--force"}},
      {"combine", {"combine", (dir_ / "both.hak").string(), pack, other, "--force"}},
      {"edit", {"edit", pack, "--inject", small}},
      {"extract", {"extract", pack, (dir_ / "out").string(), "big.mdl"}},
  };
#ifdef _WIN32
  // Windows has no pseudo-terminal to start the program on: only the half into a file runs there.
  const bool placements[] = {false};
#else
  const bool placements[] = {true, false};
#endif
  for (bool onTerminal : placements) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.command) + (onTerminal ? " on a terminal" : " into a file"));
      if (std::string(c.command) == "edit") {
        ASSERT_EQ(Run({"create", pack, big, "--force"}).Status, 0);
      }
#ifdef _WIN32
      const TRun run = Run(c.args);
#else
      const TRun run = onTerminal ? RunOnTerminal(c.args) : Run(c.args);
#endif
      EXPECT_EQ(run.Status, 0) << run.Err;
      if (onTerminal) {
        EXPECT_NE(run.Err.find(std::string("\r") + c.command + ": "), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find(" of 64.0 MiB (100%)"), std::string::npos) << run.Err;
        const std::size_t end = run.Err.rfind("(100%)");
        EXPECT_TRUE(end != std::string::npos && run.Err.find('\n', end) != std::string::npos)
            << "the line is ended: " << run.Err;
      } else {
        EXPECT_EQ(run.Err.find("MiB"), std::string::npos) << run.Err;
      }
    }
  }

#ifndef _WIN32
  // Small work stays silent on a terminal too.
  const TRun quiet = RunOnTerminal({"combine", (dir_ / "little.hak").string(), other, other, "--on-conflict", "first"});
  EXPECT_EQ(quiet.Status, 0) << quiet.Err;
  EXPECT_EQ(quiet.Err, "");
#endif
}

}  // namespace
}  // namespace tarnwick::testing
