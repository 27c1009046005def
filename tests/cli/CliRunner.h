// Runs the built tarnwick-cli as a child process, for the tests of its subcommands.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ExpectedLayout.h"
#include "support/PackBuilder.h"

extern char** environ;

namespace tarnwick::testing {

struct TRun {
  int Status = -1;
  std::string Out, Err;
};

class TCliFixture : public ::testing::Test {
 protected:
  // Runs tarnwick-cli with `args`, its standard output going to `stdoutPath` (a file of the test's
  // directory when empty).
  TRun Run(const std::vector<std::string>& args, const std::string& stdoutPath = {}) {
    return Wait(Start(args, stdoutPath), stdoutPath);
  }
  // Starts tarnwick-cli as Run does, without waiting for it; Wait gives what it did.
  pid_t Start(const std::vector<std::string>& args, const std::string& stdoutPath = {}) {
    const std::string outPath = stdoutPath.empty() ? (dir_ / "stdout").string() : stdoutPath;
    const std::string errPath = (dir_ / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv = {TARNWICK_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, TARNWICK_CLI_PATH, &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    return spawned == 0 ? pid : -1;
  }
  TRun Wait(pid_t pid, const std::string& stdoutPath = {}) {
    TRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.Status = WEXITSTATUS(status);
    if (stdoutPath.empty()) run.Out = Text(dir_ / "stdout");
    run.Err = Text(dir_ / "stderr");
    return run;
  }
  static std::string Text(const std::filesystem::path& path) {
    auto bytes = ReadAll(path);
    return {bytes.begin(), bytes.end()};
  }
  std::string Pack(const TPackBuilder& builder, const std::string& name = "pack.hak") {
    return builder.WriteTo(dir_ / name).string();
  }
  TTempDir dir_;
};

}  // namespace tarnwick::testing
