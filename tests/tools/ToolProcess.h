// SPDX-License-Identifier: Apache-2.0
// What the tests of the two tools share: a scratch folder of the test's own,
// files read whole, and a tool run as a child process with exact arguments
// (no shell between), its standard output and error captured, and the
// limits, input and signal a case asks for.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/Sanitizers.h"

namespace tooltest {

namespace fs = std::filesystem;

// AddressSanitizer reserves terabytes of address space, so a test that
// limits a tool's address space cannot run under it.
inline constexpr bool UnderAddressSanitizer = PORTPOLICY_ADDRESS_SANITIZER;

// The bytes of a file, empty when it cannot be read. A read that fails half
// way (a /proc file of a process that ended meanwhile: ESRCH) surfaces from
// the stream as an exception, and reads as empty too.
inline std::string ReadFile(const fs::path& P) {
  try {
    std::ifstream In(P, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

struct ToolRun {
  int Status = -1;  // exit status, or -signal when a signal ended the tool
  std::string Out;  // empty when standard output went elsewhere
  std::string Err;
};

struct RunOptions {
  std::optional<std::string> StdinFile;   // standard input from this file (default: /dev/null)
  std::optional<std::string> StdinText;   // standard input: a pipe that carries this text, then ends
  std::optional<std::string> StdoutFile;  // standard output to this file (default: captured into Out)
  bool ClosedPipe = false;                // standard output: a pipe nobody reads
  bool ClosedStdout = false;              // standard output: no descriptor at all
  size_t AddressSpaceLimit = 0;           // RLIMIT_AS in bytes, 0 for none
  rlim_t FileSizeLimit = 0;               // RLIMIT_FSIZE in bytes, 0 for none
  std::string Binary;                     // the program, when not the one the caller names
  int Signal = 0;                         // sent to the tool this long after its start
  std::chrono::milliseconds SignalAfter{0};
  fs::path WorkingDir;  // the tool's current folder (default: the test program's)
};

// Runs Binary (or Options.Binary) with exactly these arguments, in a process
// group of its own, so that whatever it started and left going ends with it.
// Its standard output and error are written to files in Dir, then read; it
// runs in the test program's current folder unless Options.WorkingDir names
// another. The tool starts with the default actions of the signals a test
// runner may ignore, and one that hangs is ended by SIGALRM after 300 s and
// shows up as a failure naming the signal instead of holding the test until
// its timeout.
inline ToolRun RunTool(const std::string& Binary, const std::vector<std::string>& Args, const fs::path& Dir,
                       const RunOptions& Options = {}) {
  std::vector<std::string> Argv = {Options.Binary.empty() ? Binary : Options.Binary};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<char*> Pointers;
  Pointers.reserve(Argv.size() + 1);
  for (std::string& A : Argv) Pointers.push_back(A.data());
  Pointers.push_back(nullptr);
  const bool Captured = !Options.StdoutFile && !Options.ClosedPipe && !Options.ClosedStdout;
  const std::string OutFile = Options.StdoutFile.value_or((Dir / "stdout.txt").string());
  const std::string ErrFile = (Dir / "stderr.txt").string();
  const std::string InFile = Options.StdinFile.value_or("/dev/null");
  int Pipe[2] = {-1, -1};
  if (Options.ClosedPipe && ::pipe(Pipe) != 0) return {};
  int InPipe[2] = {-1, -1};
  if (Options.StdinText) {
    if (::pipe(InPipe) != 0) return {};
    // A tool that stops reading early makes the write below fail with EPIPE
    // instead of ending the test program.
    ::signal(SIGPIPE, SIG_IGN);
  }
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::setpgid(0, 0);
    if (!Options.WorkingDir.empty() && ::chdir(Options.WorkingDir.c_str()) != 0) ::_exit(123);
    if (Options.StdinText) ::close(InPipe[1]);
    const int In = Options.StdinText ? InPipe[0] : ::open(InFile.c_str(), O_RDONLY);
    const int Out = Options.ClosedPipe     ? Pipe[1]
                    : Options.ClosedStdout ? -2
                                           : ::open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int Err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (In < 0 || Out == -1 || Err < 0) ::_exit(120);
    if (Options.ClosedPipe) ::close(Pipe[0]);
    ::dup2(In, STDIN_FILENO);
    if (Out >= 0)
      ::dup2(Out, STDOUT_FILENO);
    else
      ::close(STDOUT_FILENO);
    ::dup2(Err, STDERR_FILENO);
    for (int Signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(Signal, SIG_DFL);
    ::alarm(300);
    if (Options.AddressSpaceLimit != 0) {
      const rlimit Limit = {Options.AddressSpaceLimit, Options.AddressSpaceLimit};
      if (::setrlimit(RLIMIT_AS, &Limit) != 0) ::_exit(121);
    }
    if (Options.FileSizeLimit != 0) {
      const rlimit Limit = {Options.FileSizeLimit, Options.FileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &Limit) != 0) ::_exit(121);
    }
    ::execv(Pointers[0], Pointers.data());
    ::_exit(122);
  }
  if (Options.StdinText) {
    ::close(InPipe[0]);
    // The tool reads as this writes; its output goes to files, so neither
    // waits for the other.
    const std::string& Text = *Options.StdinText;
    for (size_t At = 0; At < Text.size();) {
      const ssize_t Wrote = ::write(InPipe[1], Text.data() + At, Text.size() - At);
      if (Wrote <= 0) break;
      At += size_t(Wrote);
    }
    ::close(InPipe[1]);
  }
  if (Options.ClosedPipe) {
    ::close(Pipe[0]);
    ::close(Pipe[1]);
  }
  if (Options.Signal != 0) {
    std::this_thread::sleep_for(Options.SignalAfter);
    ::kill(Child, Options.Signal);
  }
  int Raw = 0;
  ::waitpid(Child, &Raw, 0);
  // A run the tool started and left going ends here, not minutes later.
  ::kill(-Child, SIGKILL);
  ToolRun R;
  R.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -WTERMSIG(Raw);
  if (Captured) R.Out = ReadFile(OutFile);
  R.Err = ReadFile(ErrFile);
  return R;
}

// A folder of the test's own below the temporary folder, named after the
// fixture's prefix, the process and the test (test programs of two
// checkouts may run side by side), made empty before the test and removed
// after it.
class ScratchFolder : public ::testing::Test {
 protected:
  explicit ScratchFolder(std::string Prefix) : Prefix(std::move(Prefix)) {}
  void SetUp() override {
    Dir = fs::temp_directory_path() /
          (Prefix + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

 public:
  // Writes Text to Name below the test's folder (folders made as needed).
  std::string Write(const std::string& Name, std::string_view Text) const {
    const fs::path P = Dir / Name;
    fs::create_directories(P.parent_path());
    std::ofstream(P, std::ios::binary).write(Text.data(), std::streamsize(Text.size()));
    return P.string();
  }

  fs::path Dir;

 private:
  std::string Prefix;
};

}  // namespace tooltest
