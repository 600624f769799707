// SPDX-License-Identifier: Apache-2.0
#include "tools/SimRuns.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim/RunStop.h"
#include "tools/Escape.h"
#include "tools/Termination.h"

#include "platform/host/Sanitizers.h"

namespace simtool {

namespace {

// An anonymous file in memory for what the child writes; -1 when none can
// be made.
int MemoryFile(const char* Name) { return ::memfd_create(Name, MFD_CLOEXEC); }

std::string ReadAll(int Fd) {
  std::string Out;
  if (Fd < 0 || ::lseek(Fd, 0, SEEK_SET) != 0) return Out;
  char Buffer[65536];
  for (;;) {
    const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Out.append(Buffer, size_t(N));
  }
  return Out;
}

bool WriteAll(int Fd, const void* Data, size_t Size) {
  const char* P = static_cast<const char*>(Data);
  while (Size > 0) {
    const ssize_t N = ::write(Fd, P, Size);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    P += N;
    Size -= size_t(N);
  }
  return true;
}

// The record crosses from child to parent as MessagePack, whose strings
// carry any bytes (scenario names need not be UTF-8).
std::vector<uint8_t> Encode(const RunRecord& R) {
  nlohmann::json Checks = nlohmann::json::array();
  nlohmann::json Warnings = nlohmann::json::array();
  for (const RunWarning& W : R.Warnings) Warnings.push_back({W.Kind, W.Message});
  for (const sim::ExpectationCheck& C : R.Checks) Checks.push_back({C.Name, C.Met, C.Difference});
  nlohmann::json AllErrors = nlohmann::json::array();
  for (const sim::ScenarioError& E : R.AllErrors) AllErrors.push_back({E.File, E.Line, E.Column, E.Key, E.Message});
  const nlohmann::json J = {{"has_scenario", R.HasScenario},
                            {"scenario", R.Scenario},
                            {"error", R.Error},
                            {"all_errors", AllErrors},
                            {"more_errors", R.MoreErrors},
                            {"checks", Checks},
                            {"faults", R.Faults},
                            {"warnings", Warnings},
                            {"section", R.Section},
                            {"inputs", R.Inputs},
                            {"driver", {R.DriverKind, R.DriverPath, R.DriverSha256}}};
  return nlohmann::json::to_msgpack(J);
}

bool Decode(const std::string& Bytes, RunRecord* R) {
  const nlohmann::json J = nlohmann::json::from_msgpack(Bytes, true, false);
  if (J.is_discarded() || !J.is_object()) return false;
  try {
    R->HasScenario = J.at("has_scenario").get<bool>();
    R->Scenario = J.at("scenario").get<std::string>();
    R->Error = J.at("error").get<std::string>();
    for (const nlohmann::json& E : J.at("all_errors"))
      R->AllErrors.push_back({E.at(0).get<std::string>(), E.at(1).get<uint32_t>(), E.at(2).get<uint32_t>(),
                              E.at(3).get<std::string>(), E.at(4).get<std::string>()});
    R->MoreErrors = J.at("more_errors").get<size_t>();
    for (const nlohmann::json& C : J.at("checks"))
      R->Checks.push_back({C.at(0).get<std::string>(), C.at(1).get<bool>(), C.at(2).get<std::string>()});
    R->Faults = J.at("faults").get<std::vector<std::string>>();
    for (const nlohmann::json& W : J.at("warnings"))
      R->Warnings.push_back({W.at(0).get<std::string>(), W.at(1).get<std::string>()});
    R->Section = J.at("section").get<std::string>();
    R->HasSection = !R->Section.empty();
    R->Inputs = J.at("inputs").get<std::vector<std::string>>();
    const nlohmann::json& Driver = J.at("driver");
    R->DriverKind = Driver.at(0).get<std::string>();
    R->DriverPath = Driver.at(1).get<std::string>();
    R->DriverSha256 = Driver.at(2).get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return true;
}

// The child's record file; -1 outside a child of RunIsolated.
int ChildRecord = -1;

// The children in flight, for the termination hook; 0: a free slot. A
// slot is cleared before its child is reaped, so that the hook never
// signals a process id that may have been reused.
std::atomic<pid_t> RunningChildren[RunPool::MaxRunning];

// The slot that now holds Child; -1 when all are taken.
int TakeSlot(pid_t Child) {
  for (size_t i = 0; i < RunPool::MaxRunning; ++i) {
    pid_t Free = 0;
    if (RunningChildren[i].compare_exchange_strong(Free, Child)) return int(i);
  }
  return -1;
}

void Pause(long Nanoseconds) {
  const timespec Wait{0, Nanoseconds};
  ::nanosleep(&Wait, nullptr);
}

// Run by the termination handler (async-signal-safe): every child is told
// to end (its own handler removes what it was writing), and those that have
// not ended within a second are killed.
void EndRunningChildren() {
  pid_t Children[RunPool::MaxRunning];
  size_t Count = 0;
  for (std::atomic<pid_t>& Slot : RunningChildren)
    if (const pid_t Child = Slot.exchange(0); Child > 0) Children[Count++] = Child;
  for (size_t i = 0; i < Count; ++i) ::kill(Children[i], SIGTERM);
  for (int Tries = 0; Tries < 100; ++Tries) {
    size_t Left = 0;
    for (size_t i = 0; i < Count; ++i)
      if (::waitpid(Children[i], nullptr, WNOHANG) == 0) Children[Left++] = Children[i];
    Count = Left;
    if (Count == 0) return;
    Pause(10L * 1000 * 1000);
  }
  for (size_t i = 0; i < Count; ++i) {
    ::kill(Children[i], SIGKILL);
    ::waitpid(Children[i], nullptr, 0);
  }
}

// What the child says when memory runs out; written before the run, since
// nothing can be allocated then.
char OutOfMemoryText[160] = "run bound: out of memory";

[[noreturn]] void OnOutOfMemory() { sim::StopRunFromSignal(OutOfMemoryText); }

// The child's side of RunIsolated up to Body: bound to the parent's life,
// its memory limited.
void SetUpChild(pid_t Parent, const Isolation& How) {
  // The runs beside this one are the parent's to end, not this child's.
  for (std::atomic<pid_t>& Slot : RunningChildren) Slot = 0;
  // Ends with the parent, also one killed outright; a parent that ended
  // before the call is seen in getppid.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != Parent) ::_exit(ExitInternal);
#if !PORTPOLICY_ADDRESS_SANITIZER
  if (How.MemoryBytes != 0) {
    rlimit Limit{};
    if (::getrlimit(RLIMIT_AS, &Limit) == 0 && (Limit.rlim_max == RLIM_INFINITY || Limit.rlim_max > How.MemoryBytes)) {
      Limit.rlim_cur = How.MemoryBytes;
      ::setrlimit(RLIMIT_AS, &Limit);
    }
    std::snprintf(OutOfMemoryText, sizeof OutOfMemoryText,
                  "run bound: out of memory (the run's address space is limited to %llu MiB)",
                  (unsigned long long)(How.MemoryBytes >> 20));
  }
#else
  (void)How;  // the sanitizer's shadow memory takes terabytes of address space
#endif
  std::set_new_handler(&OnOutOfMemory);
}

bool SaveRecord(const RunRecord& R) {
  const std::vector<uint8_t> Bytes = Encode(R);
  return ::ftruncate(ChildRecord, 0) == 0 && ::lseek(ChildRecord, 0, SEEK_SET) == 0 &&
         WriteAll(ChildRecord, Bytes.data(), Bytes.size());
}

// The last line of Text that holds something, without the program's prefix.
std::string LastLine(const std::string& Text) {
  const size_t End = Text.find_last_not_of("\r\n");
  if (End == std::string::npos) return {};
  const size_t Newline = Text.rfind('\n', End);
  const size_t Start = Newline == std::string::npos ? 0 : Newline + 1;
  std::string Line = Text.substr(Start, End + 1 - Start);
  const std::string Prefix = "portpolicy-sim: ";
  if (Line.compare(0, Prefix.size(), Prefix) == 0) Line.erase(0, Prefix.size());
  return Line;
}

// The statuses from the least serious to the most; anything else counts as
// an internal error.
constexpr int StatusOrder[] = {ExitMet, ExitNotMet, ExitBadScenario, ExitBadImage, ExitRunStopped, ExitInternal};
constexpr size_t StatusRanks = sizeof StatusOrder / sizeof StatusOrder[0];

size_t Rank(int Status) {
  for (size_t i = 0; i < StatusRanks; ++i)
    if (StatusOrder[i] == Status) return i;
  return StatusRanks - 1;
}

}  // namespace

// A run in flight: its process and the files it writes to.
struct RunPool::Child {
  size_t Index = 0;
  RunRecord R;
  Isolation How;
  std::chrono::steady_clock::time_point Start;
  pid_t Pid = 0;
  int Slot = -1;  // in RunningChildren
  int Out = -1, Record = -1, Stop = -1, Err = -1, Ended = -1;
  bool Open = true;     // its standard error not yet at its end
  bool Killed = false;  // past its deadline
  bool Gone = false;    // it has ended (not yet reaped)

  void Close() {
    for (int* Fd : {&Out, &Record, &Stop, &Err, &Ended}) {
      if (*Fd >= 0) ::close(*Fd);
      *Fd = -1;
    }
  }
  // The deadline at which the parent ends a run that did not stop at its
  // own bounds.
  std::chrono::steady_clock::time_point Deadline() const {
    return Start + std::chrono::seconds(2 * uint64_t(How.Seconds) + 10);
  }
  // What the child wrote on standard error since the last call; false at
  // its end (or when it cannot be read).
  bool ReadErrors() {
    char Buffer[65536];
    for (;;) {
      const ssize_t Got = ::read(Err, Buffer, sizeof Buffer);
      if (Got > 0) {
        R.Err.append(Buffer, size_t(Got));
        if (How.RelayErrors) WriteAll(STDERR_FILENO, Buffer, size_t(Got));
        return true;
      }
      if (Got < 0 && errno == EINTR) continue;
      return Got < 0 && errno == EAGAIN;
    }
  }
};

RunPool::~RunPool() {
  for (Child* C : Running_) {
    if (C->Slot >= 0) RunningChildren[C->Slot] = 0;
    ::kill(C->Pid, SIGKILL);
    while (::waitpid(C->Pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    C->Close();
    delete C;
  }
}

size_t RunPool::Fit(size_t Jobs) {
  // The descriptors each run holds in the parent, and a reserve for the
  // standard streams, the spool and the output files.
  constexpr rlim_t PerRun = 6, Reserve = 32;
  rlimit Limit{};
  if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0) return std::max<size_t>(Jobs, 1);
  const rlim_t Needed = Reserve + PerRun * rlim_t(Jobs);
  if (Limit.rlim_cur != RLIM_INFINITY && Limit.rlim_cur < Needed) {
    rlimit Raised = Limit;
    Raised.rlim_cur = Limit.rlim_max == RLIM_INFINITY ? Needed : std::min(Needed, Limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &Raised) == 0) Limit = Raised;
  }
  if (Limit.rlim_cur == RLIM_INFINITY || Limit.rlim_cur >= Needed) return std::max<size_t>(Jobs, 1);
  return std::max<size_t>(Limit.rlim_cur > Reserve ? size_t((Limit.rlim_cur - Reserve) / PerRun) : 0, 1);
}

size_t RunPool::Pending() const { return Running_.size() + Ended_.size(); }

void RunPool::Start(size_t Index, const std::string& File, const std::function<int(RunRecord*)>& Body,
                    const Isolation& How) {
  static const bool Hooked = toolio::AddTerminationHook(&EndRunningChildren);
  (void)Hooked;
  auto C = std::make_unique<Child>();
  C->Index = Index;
  C->How = How;
  C->R.File = File;
  C->Start = std::chrono::steady_clock::now();
  const auto Fail = [&](const std::string& Why) {
    C->Close();
    C->R.Status = ExitInternal;
    C->R.Error = Why;
    if (How.RelayErrors) {
      const std::string Line = "portpolicy-sim: internal error: " + devpathtext::EscapeBytes(Why) + "\n";
      WriteAll(STDERR_FILENO, Line.data(), Line.size());
    }
    Ended_.emplace_back(Index, std::move(C->R));
  };
  if (Running_.size() >= MaxRunning) return Fail("cannot start the run: too many runs at once");
  C->Out = How.PassOutput ? -1 : MemoryFile("portpolicy-sim-out");
  C->Record = MemoryFile("portpolicy-sim-record");
  C->Stop = MemoryFile("portpolicy-sim-stop");
  // Standard error comes through a pipe, read as it comes: the parent can
  // pass it on at once and keeps watching the time and the other runs.
  int Err[2] = {-1, -1};
  const bool Piped = ::pipe2(Err, O_CLOEXEC | O_NONBLOCK) == 0;
  C->Err = Err[0];
  if ((!How.PassOutput && C->Out < 0) || C->Record < 0 || C->Stop < 0 || !Piped) {
    const int Why = errno;
    if (Err[1] >= 0) ::close(Err[1]);
    return Fail(std::string("cannot make the run's output files: ") + std::strerror(Why));
  }
  // The write end blocks in the child, like any standard error.
  ::fcntl(Err[1], F_SETFL, 0);
  // Nothing buffered may reach the child's copies of the streams.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t Parent = ::getpid();
  const pid_t Pid = ::fork();
  if (Pid < 0) {
    const int Why = errno;
    ::close(Err[1]);
    return Fail(std::string("cannot start the run: ") + std::strerror(Why));
  }
  if (Pid == 0) {
    // The other runs' files are theirs.
    for (Child* Other : Running_) Other->Close();
    if ((C->Out >= 0 && ::dup2(C->Out, STDOUT_FILENO) < 0) || ::dup2(Err[1], STDERR_FILENO) < 0) ::_exit(ExitInternal);
    ::close(C->Err);
    SetUpChild(Parent, How);
    ChildRecord = C->Record;
    // A stopped run's message reaches the parent whole and exact; stderr
    // has only its escaped form.
    sim::SetStopMessageCopy(C->Stop);
    // On stderr the message names the tool and whose run stopped, as the
    // tool's other messages do.
    sim::SetStopMessagePrefix("portpolicy-sim: " + devpathtext::EscapeBytes(File) + ": ");
    RunRecord Mine;
    int Status = ExitInternal;
    try {
      Status = Body(&Mine);
    } catch (const std::bad_alloc&) {
      OnOutOfMemory();
    } catch (const std::exception& E) {
      Mine.Error = std::string("internal error: ") + E.what();
      std::fprintf(stderr, "portpolicy-sim: %s\n", devpathtext::EscapeBytes(Mine.Error).c_str());
    } catch (...) {
      Mine.Error = "internal error: an unknown exception";
      std::fprintf(stderr, "portpolicy-sim: %s\n", Mine.Error.c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (!SaveRecord(Mine)) ::_exit(ExitInternal);
    ::_exit(Status);
  }
  ::close(Err[1]);
  C->Pid = Pid;
  C->Slot = TakeSlot(Pid);
  C->Ended = int(::syscall(SYS_pidfd_open, Pid, 0));
  Running_.push_back(C.release());
}

// A run whose process has ended: reaped, its record completed from what it
// left, moved to Ended_.
void RunPool::Finish(Child* C) {
  // Its standard error read to the end first: the pipe holds what the
  // child wrote before it ended (and no other process holds its write end).
  if (C->Open && !C->Killed) {
    ::fcntl(C->Err, F_SETFL, 0);
    while (C->ReadErrors()) {
    }
  }
  if (C->Slot >= 0) RunningChildren[C->Slot] = 0;
  C->Slot = -1;
  int Raw = 0;
  pid_t Waited = 0;
  do Waited = ::waitpid(C->Pid, &Raw, 0);
  while (Waited < 0 && errno == EINTR);
  RunRecord& R = C->R;
  const Isolation& How = C->How;
  R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - C->Start).count();
  R.Out = ReadAll(C->Out);
  const std::string Bytes = ReadAll(C->Record);
  const std::string StopMessage = ReadAll(C->Stop);
  C->Close();
  // What the parent finds out itself is said like the child's messages.
  auto Say = [&](std::string Why) {
    R.Error = std::move(Why);
    const std::string Line = "portpolicy-sim: " + devpathtext::EscapeBytes(R.Error) + "\n";
    R.Err += Line;
    if (How.RelayErrors) WriteAll(STDERR_FILENO, Line.data(), Line.size());
  };
  if (Waited < 0) {
    R.Status = ExitInternal;
    Say("internal error: the run's process was lost");
  } else if (C->Killed) {
    R.Status = ExitRunStopped;
    Say("run bound: the run took longer than " + std::to_string(How.Seconds) +
        " s and did not stop at its bound; ended after " + std::to_string(2 * How.Seconds + 10) + " s");
  } else if (WIFSIGNALED(Raw)) {
    R.Status = ExitInternal;
    R.Signal = WTERMSIG(Raw);
    R.Error = std::string("the run ended by signal ") + std::to_string(WTERMSIG(Raw)) + " (" +
              ::strsignal(WTERMSIG(Raw)) + ")";
    // A standard output passed on and gone is no fault of the run; the
    // caller ends as the run did.
    if (How.RelayErrors && !(How.PassOutput && R.Signal == SIGPIPE)) Say("internal error: " + R.Error);
  } else {
    R.Status = WEXITSTATUS(Raw);
    // A run that was stopped left its record as far as it got; one that
    // got as far as its checks always leaves the whole record.
    const bool Recorded = !Bytes.empty() && Decode(Bytes, &R);
    if (!Recorded && (R.Status == ExitMet || R.Status == ExitNotMet)) {
      R.Status = ExitInternal;
      R.Error = "the run ended without its results";
      if (How.RelayErrors) Say("internal error: " + R.Error);
    }
  }
  if (R.Status != ExitMet && R.Status != ExitNotMet && R.Error.empty()) R.Error = StopMessage;
  if (R.Status != ExitMet && R.Status != ExitNotMet && R.Error.empty()) R.Error = LastLine(R.Err);
  if (R.Status != ExitMet && R.Status != ExitNotMet && R.Error.empty()) R.Error = "the run ended without a message";
  Ended_.emplace_back(C->Index, std::move(R));
  Running_.erase(std::find(Running_.begin(), Running_.end(), C));
  delete C;
}

RunRecord RunPool::Next(size_t* Index) {
  using Clock = std::chrono::steady_clock;
  while (Ended_.empty() && !Running_.empty()) {
    // Each run's standard error until it closes, and each run's end (its
    // pidfd turns readable), each within its deadline.
    int Timeout = -1;
    auto Shorten = [&](int Milliseconds) {
      if (Timeout < 0 || Milliseconds < Timeout) Timeout = Milliseconds;
    };
    std::vector<pollfd> Wait;
    Wait.reserve(2 * Running_.size());
    for (Child* C : Running_) {
      if (C->How.Seconds != 0 && !C->Killed) {
        const Clock::time_point Now = Clock::now();
        if (Now >= C->Deadline()) {
          ::kill(C->Pid, SIGKILL);
          C->Killed = true;
        } else {
          Shorten(int(std::chrono::duration_cast<std::chrono::milliseconds>(C->Deadline() - Now).count()) + 1);
        }
      }
      // Without a pidfd (an old kernel) the child is looked at every 10 ms
      // once its standard error is closed.
      if ((!C->Open || C->Killed) && C->Ended < 0) Shorten(10);
      Wait.push_back({C->Open && !C->Killed ? C->Err : -1, POLLIN, 0});
      Wait.push_back({C->Ended, POLLIN, 0});
    }
    const int Ready = ::poll(Wait.data(), Wait.size(), Timeout);
    if (Ready < 0 && errno != EINTR) {
      // Should poll itself fail, the runs are waited for as they are.
      for (Child* C : Running_) C->Open = false;
      Finish(Running_.front());
      break;
    }
    // The runs that ended, found before any is finished (Finish changes
    // Running_).
    std::vector<Child*> Over;
    for (size_t i = 0; i < Running_.size(); ++i) {
      Child* C = Running_[i];
      if (C->Open && !C->Killed && (Wait[2 * i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !C->ReadErrors())
        C->Open = false;
      // A run is over once its standard error is at its end (or it was
      // killed) and its process has ended: it is not reaped here, so that
      // its slot is cleared first.
      if (C->Open && !C->Killed) continue;
      siginfo_t Info{};
      if (::waitid(P_PID, id_t(C->Pid), &Info, WEXITED | WNOHANG | WNOWAIT) == 0 && Info.si_pid == C->Pid)
        Over.push_back(C);
    }
    for (Child* C : Over) Finish(C);
  }
  std::pair<size_t, RunRecord> First = std::move(Ended_.front());
  Ended_.erase(Ended_.begin());
  *Index = First.first;
  return std::move(First.second);
}

RunRecord RunIsolated(const std::string& File, const std::function<int(RunRecord*)>& Body, const Isolation& How) {
  RunPool Pool;
  Pool.Start(0, File, Body, How);
  size_t Index = 0;
  return Pool.Next(&Index);
}

size_t DefaultJobs() {
  size_t Count = 0;
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (::sched_getaffinity(0, sizeof Set, &Set) == 0) Count = size_t(CPU_COUNT(&Set));
  if (Count == 0) Count = std::thread::hardware_concurrency();
  return std::clamp<size_t>(Count, 1, RunPool::MaxRunning);
}

std::string EscapedLines(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t Start = 0; Start < Text.size();) {
    const size_t End = std::min(Text.find('\n', Start), Text.size());
    Out += devpathtext::EscapeBytes(Text.substr(Start, End - Start));
    if (End < Text.size()) Out += '\n';
    Start = End + 1;
  }
  return Out;
}

void RecordSoFar(const RunRecord& Record) {
  if (ChildRecord >= 0) SaveRecord(Record);
}

Outcome OutcomeOf(const RunRecord& R) {
  switch (R.Status) {
    case ExitMet: return R.Checks.empty() && R.Faults.empty() ? Outcome::NoExpectations : Outcome::Met;
    case ExitNotMet: return Outcome::NotMet;
    case ExitBadScenario: return Outcome::Invalid;
    case ExitBadImage: return Outcome::ImageError;
    case ExitRunStopped: return Outcome::Stopped;
    default: return Outcome::Internal;
  }
}

const char* OutcomeName(Outcome O) {
  switch (O) {
    case Outcome::Met: return "met";
    case Outcome::NotMet: return "not met";
    case Outcome::NoExpectations: return "no expectations";
    case Outcome::Invalid: return "invalid";
    case Outcome::ImageError: return "image error";
    case Outcome::Stopped: return "stopped";
    case Outcome::Internal: return "internal error";
  }
  return "internal error";
}

std::string ResultText(const RunRecord& R) {
  const Outcome O = OutcomeOf(R);
  switch (O) {
    case Outcome::Met:
    case Outcome::NoExpectations: return OutcomeName(O);
    case Outcome::NotMet: {
      size_t Unmet = 0;
      for (const sim::ExpectationCheck& C : R.Checks) Unmet += !C.Met;
      if (Unmet > 0)
        return "not met (" + std::to_string(Unmet) + " of " + std::to_string(R.Checks.size()) + " expectations)";
      return R.Faults.empty() ? std::string("not met") : "not met: " + R.Faults.front();
    }
    default: {
      // The child's own handler already writes "internal error: WHY": the
      // word is not put in front twice.
      const std::string Word = std::string(OutcomeName(O)) + ": ";
      return R.Error.rfind(Word, 0) == 0 ? R.Error : Word + R.Error;
    }
  }
}

int CombinedStatus(const std::vector<RunRecord>& Runs) {
  size_t Worst = 0;
  for (const RunRecord& R : Runs) Worst = std::max(Worst, Rank(R.Status));
  return StatusOrder[Worst];
}

std::vector<std::string> SummaryLines(const std::vector<RunRecord>& Runs) {
  using devpathtext::EscapeBytes;
  std::vector<std::string> Lines;
  size_t Count[7] = {};
  for (const RunRecord& R : Runs) {
    ++Count[size_t(OutcomeOf(R))];
    std::string Line = "  " + EscapeBytes(R.File.empty() ? std::string("default") : R.File);
    if (R.HasScenario) Line += " [" + EscapeBytes(R.Scenario) + "]";
    Lines.push_back(Line + ": " + EscapeBytes(ResultText(R)));
  }
  std::string Total = "total: " + std::to_string(Runs.size()) + (Runs.size() == 1 ? " file" : " files");
  const char* Separator = ": ";
  for (Outcome O : {Outcome::Met, Outcome::NotMet, Outcome::NoExpectations, Outcome::Invalid, Outcome::ImageError,
                    Outcome::Stopped, Outcome::Internal}) {
    if (Count[size_t(O)] == 0 && O != Outcome::Met) continue;
    Total += Separator + std::to_string(Count[size_t(O)]) + " " + OutcomeName(O);
    Separator = ", ";
  }
  Lines.push_back(Total);
  return Lines;
}

RunSpool::~RunSpool() {
  if (File_ != nullptr) std::fclose(File_);
}

void RunSpool::Keep(size_t Index, RunRecord* R) {
  if (Pieces_.size() <= Index) Pieces_.resize(Index + 1);
  if (File_ == nullptr && !Broken_) {
    File_ = std::tmpfile();
    Broken_ = File_ == nullptr;
  }
  if (Broken_) return;
  // Past a file-size limit the write fails (EFBIG) rather than end the
  // tool by SIGXFSZ; the run's parts then stay in memory.
  struct sigaction Ignore {};
  struct sigaction Old {};
  Ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &Ignore, &Old);
  Piece P;
  P.Offset = End_;
  P.Out = R->Out.size();
  P.Err = R->Err.size();
  P.Section = R->Section.size();
  const int Fd = ::fileno(File_);
  for (const std::string* S : {&R->Out, &R->Err, &R->Section})
    if (!Broken_ && !WriteAll(Fd, S->data(), S->size())) Broken_ = true;
  ::sigaction(SIGXFSZ, &Old, nullptr);
  // A piece written in part is never read: this run and the later ones
  // stay in memory.
  if (Broken_) return;
  End_ += off_t(P.Out + P.Err + P.Section);
  P.Kept = true;
  Pieces_[Index] = P;
  for (std::string* S : {&R->Out, &R->Err, &R->Section}) std::string().swap(*S);
}

bool RunSpool::Restore(size_t Index, RunRecord* R) const {
  if (Index >= Pieces_.size() || !Pieces_[Index].Kept) return true;
  const Piece& P = Pieces_[Index];
  off_t At = P.Offset;
  for (auto [S, Size] : {std::pair{&R->Out, P.Out}, std::pair{&R->Err, P.Err}, std::pair{&R->Section, P.Section}}) {
    S->resize(Size);
    for (size_t Got = 0; Got < Size;) {
      const ssize_t N = ::pread(::fileno(File_), S->data() + Got, Size - Got, At);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) {
        if (N == 0) errno = EIO;
        return false;
      }
      Got += size_t(N);
      At += N;
    }
  }
  return true;
}

}  // namespace simtool
