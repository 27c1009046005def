// Runs the built tarnwick-cli as a child process, for the tests of its subcommands: on POSIX through
// posix_spawn, on Windows as a Windows process through CreateProcessW (its arguments given as UTF-16).
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "platform/File.h"
#include "support/ExpectedLayout.h"
#include "support/PackBuilder.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace tarnwick::testing {

struct TRun {
  int Status = -1;
  std::string Out, Err;
};

#ifdef _WIN32
// A started tarnwick-cli: its process handle (null when it did not start).
using TChild = HANDLE;

// tarnwick-cli.exe beside the test program (the build puts both in bin/).
inline std::filesystem::path CliProgram() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  return std::filesystem::path(self).parent_path() / L"tarnwick-cli.exe";
}

// `argument` as the C runtime's parser of a command line reads it back: in double quotes when it
// holds a space, tab, quote or wildcard (or is empty), a quote and the backslashes before one
// escaped. Quoted, a wildcard reaches the program as given, not expanded.
inline std::wstring QuotedArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"*?") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// A handle the child inherits: the file `path` made anew for writing, or the NUL device for reading.
inline HANDLE InheritedHandle(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#else
using TChild = pid_t;
#endif

class TCliFixture : public ::testing::Test {
 protected:
  // Runs tarnwick-cli with `args`, its standard output going to `stdoutPath` (a file of the test's
  // directory when empty).
  TRun Run(const std::vector<std::string>& args, const std::string& stdoutPath = {}) {
    return Wait(Start(args, stdoutPath), stdoutPath);
  }
  // Starts tarnwick-cli as Run does, without waiting for it; Wait gives what it did.
  TChild Start(const std::vector<std::string>& args, const std::string& stdoutPath = {}) {
    const std::string outPath = stdoutPath.empty() ? (dir_ / "stdout").string() : stdoutPath;
    const std::string errPath = (dir_ / "stderr").string();
#ifdef _WIN32
    std::wstring line;
    for (const std::string& arg : args) line += L" " + QuotedArgument(PathFromUtf8(arg).wstring());
    return StartLine(line, {}, outPath, errPath);
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath_.empty() ? "/dev/null" : stdinPath_.c_str(), O_RDONLY, 0);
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
#endif
  }
#ifdef _WIN32
  // Runs tarnwick-cli with `line` after its name, as typed in a console (with its leading blank), in
  // `workingDirectory` (the test's own when empty).
  TRun RunLine(const std::wstring& line, const std::filesystem::path& workingDirectory = {}) {
    return Wait(StartLine(line, workingDirectory, (dir_ / "stdout").string(), (dir_ / "stderr").string()));
  }
  TChild StartLine(const std::wstring& line, const std::filesystem::path& workingDirectory, const std::string& outPath,
                   const std::string& errPath) {
    const std::filesystem::path program = CliProgram();
    std::wstring commandLine = QuotedArgument(program.wstring()) + line;
    HANDLE in = InheritedHandle(stdinPath_.empty() ? std::filesystem::path(L"NUL") : PathFromUtf8(stdinPath_), false);
    HANDLE out = InheritedHandle(PathFromUtf8(outPath), true);
    HANDLE err = InheritedHandle(PathFromUtf8(errPath), true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION started{};
    const bool spawned = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                         ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup,
                                          &started);
    for (HANDLE handle : {in, out, err})
      if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    EXPECT_TRUE(spawned) << "CreateProcessW failed: " << ::GetLastError();
    if (!spawned) return nullptr;
    ::CloseHandle(started.hThread);
    return started.hProcess;
  }
#endif
  TRun Wait(TChild child, const std::string& stdoutPath = {}) {
    TRun run;
#ifdef _WIN32
    DWORD status = 0;
    if (child && ::WaitForSingleObject(child, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(child, &status))
      run.Status = static_cast<int>(status);
    if (child) ::CloseHandle(child);
#else
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.Status = WEXITSTATUS(status);
#endif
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
  std::string stdinPath_;  // the file standard input reads; empty: nothing
};

}  // namespace tarnwick::testing
