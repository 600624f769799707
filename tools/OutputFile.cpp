// SPDX-License-Identifier: Apache-2.0
#include "tools/OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>

#include "tools/Termination.h"

namespace toolio {

namespace {

namespace fs = std::filesystem;

// statfs's f_type of an efivarfs mount (linux/magic.h).
constexpr long EfivarfsMagic = 0xde5e81e4;
// As the kernel: a chain of more links than this is a loop.
constexpr int MaxLinkHops = 40;

// What a path resolves to, its links followed one by one so that a dangling
// link's final name is known.
struct Resolved {
  std::string Target;
  bool Exists = false;
  bool Descriptor = false;  // a name of an open descriptor (/dev/stdout, /proc/self/fd/1)
  struct stat Info {};
  int Error = 0;  // errno when the path cannot be resolved
};

bool AllDigits(std::string_view S) {
  if (S.empty()) return false;
  for (char C : S)
    if (C < '0' || C > '9') return false;
  return true;
}

// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N, /proc/PID/fd/N: their "links" are the kernel's
// handles of open files (a pipe reads "pipe:[123]"), not names to follow.
bool NamesDescriptor(std::string_view P) {
  if (P == "/dev/stdin" || P == "/dev/stdout" || P == "/dev/stderr") return true;
  if (P.starts_with("/dev/fd/")) return AllDigits(P.substr(8));
  if (!P.starts_with("/proc/")) return false;
  P.remove_prefix(6);
  const size_t Slash = P.find('/');
  if (Slash == std::string_view::npos) return false;
  const std::string_view Process = P.substr(0, Slash);
  if (Process != "self" && Process != "thread-self" && !AllDigits(Process)) return false;
  P.remove_prefix(Slash);
  return P.starts_with("/fd/") && AllDigits(P.substr(4));
}

Resolved Resolve(const std::string& Path) {
  Resolved R;
  std::string Current = Path;
  for (int Hop = 0; Hop <= MaxLinkHops; ++Hop) {
    if (NamesDescriptor(Current)) {
      R.Target = Current;
      R.Descriptor = true;
      if (::stat(Current.c_str(), &R.Info) != 0) {
        R.Error = errno;
        return R;
      }
      R.Exists = true;
      return R;
    }
    if (::lstat(Current.c_str(), &R.Info) != 0) {
      if (errno != ENOENT) {
        R.Error = errno;
        return R;
      }
      R.Target = Current;
      return R;
    }
    if (!S_ISLNK(R.Info.st_mode)) {
      R.Target = Current;
      R.Exists = true;
      return R;
    }
    std::string Link(PATH_MAX, '\0');
    const ssize_t Length = ::readlink(Current.c_str(), Link.data(), Link.size());
    if (Length < 0) {
      R.Error = errno;
      return R;
    }
    Link.resize(size_t(Length));
    const fs::path Next(Link);
    Current = Next.is_absolute() ? Link : (fs::path(Current).parent_path() / Next).string();
  }
  R.Error = ELOOP;
  return R;
}

// The name a resolved path is compared by: absolute, its folders canonical.
std::string ComparableName(const std::string& Target) {
  std::error_code Ignored;
  fs::path Absolute = fs::absolute(Target, Ignored);
  if (Absolute.empty()) Absolute = Target;
  fs::path Canonical = fs::weakly_canonical(Absolute, Ignored);
  return (Canonical.empty() ? Absolute.lexically_normal() : Canonical).string();
}

std::string FolderOf(const std::string& Target) {
  const fs::path Folder = fs::path(Target).parent_path();
  return Folder.empty() ? std::string(".") : Folder.string();
}

// The signals that end a tool through its termination handler, held back
// while a temporary file is made and registered, or renamed and forgotten:
// the handler never sees a file that is there but not registered.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t Held;
    sigemptyset(&Held);
    for (int Signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&Held, Signal);
    ::sigprocmask(SIG_BLOCK, &Held, &Old_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &Old_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t Old_{};
};

// A file-size limit past which write fails with EFBIG instead of ending the
// process by SIGXFSZ, for as long as this lives.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    sigemptyset(&Ignore.sa_mask);
    ::sigaction(SIGXFSZ, &Ignore, &Old_);
  }
  ~FileSizeSignalIgnored() { ::sigaction(SIGXFSZ, &Old_, nullptr); }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction Old_ {};
};

// Writes all of Bytes to Fd; false with errno set.
bool WriteAll(int Fd, std::string_view Bytes) {
  const char* P = Bytes.data();
  size_t Left = Bytes.size();
  while (Left > 0) {
    const ssize_t N = ::write(Fd, P, Left > (size_t(1) << 30) ? size_t(1) << 30 : Left);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return false;
    if (N == 0) {
      errno = EIO;
      return false;
    }
    P += N;
    Left -= size_t(N);
  }
  return true;
}

bool Fail(std::string* Why, int Error) {
  if (Why != nullptr) *Why = std::strerror(Error);
  return false;
}

bool WriteDirect(const OutputPlan& Plan, const OutputProducer& Produce, std::string* Why) {
  // A descriptor's regular file is added to, so that what it holds stays; a
  // new efivarfs file is a new variable.
  int Flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
  if (Plan.Regular && Plan.Exists && !Plan.Efivarfs) Flags |= O_APPEND;
  if (!Plan.Exists) Flags |= O_CREAT;
  const int Fd = ::open(Plan.Target.c_str(), Flags, 0666);
  if (Fd < 0) return Fail(Why, errno);
  const bool Written = Produce([Fd](std::string_view Piece) { return WriteAll(Fd, Piece); });
  const int WriteError = errno;
  const bool Closed = ::close(Fd) == 0;
  if (!Written) return Fail(Why, WriteError);
  if (!Closed) return Fail(Why, errno);
  return true;
}

// A name for the temporary file beside Target: ".NAME.XXXXXX", cut so that
// it stays within the 255 bytes a file name may have.
std::string TemporaryName(const std::string& Target, std::mt19937_64& Random) {
  const fs::path P(Target);
  std::string Base = P.filename().string();
  constexpr size_t Suffix = 8;  // "." before and ".XXXXXX" after
  if (Base.size() > 255 - Suffix) Base.resize(255 - Suffix);
  static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string Name = "." + Base + ".";
  for (int i = 0; i < 6; ++i) Name += Letters[Random() % (sizeof Letters - 1)];
  return (fs::path(FolderOf(Target)) / Name).string();
}

bool WriteReplacing(const OutputPlan& Plan, const OutputProducer& Produce, std::string* Why) {
  std::mt19937_64 Random(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         (uint64_t(::getpid()) << 32));
  std::string Temporary;
  int Fd = -1;
  int Slot = -1;
  {
    const HeldSignals Held;
    for (int Try = 0; Try < 100 && Fd < 0; ++Try) {
      Temporary = TemporaryName(Plan.Target, Random);
      Fd = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (Fd < 0 && errno != EEXIST) return Fail(Why, errno);
    }
    if (Fd < 0) return Fail(Why, EEXIST);
    Slot = AddPendingFile(Temporary.c_str());
    if (Slot < 0) {
      ::unlink(Temporary.c_str());
      ::close(Fd);
      if (Why != nullptr) *Why = "too many output files at once";
      return false;
    }
  }
  auto Discard = [&](int Error) {
    if (Fd >= 0) ::close(Fd);
    const HeldSignals Held;
    ::unlink(Temporary.c_str());
    ForgetPendingFile(Slot);
    return Fail(Why, Error);
  };
  // The file it replaces keeps its owner (where this process may give it)
  // and its permissions.
  if (Plan.Exists) {
    // Not ours to give (fchown fails): the new file is this user's, with
    // the old permissions.
    if (Plan.Owner != ::geteuid() || Plan.Group != ::getegid()) {
      [[maybe_unused]] const int Given = ::fchown(Fd, Plan.Owner, Plan.Group);
    }
    if (::fchmod(Fd, Plan.Mode & 0777) != 0) return Discard(errno);
  }
  if (!Produce([Fd](std::string_view Piece) { return WriteAll(Fd, Piece); })) return Discard(errno);
  if (::fsync(Fd) != 0) return Discard(errno);
  const int Closing = ::close(Fd);
  Fd = -1;
  if (Closing != 0) return Discard(errno);
  {
    const HeldSignals Held;
    if (::rename(Temporary.c_str(), Plan.Target.c_str()) != 0) {
      const int Error = errno;
      ::unlink(Temporary.c_str());
      ForgetPendingFile(Slot);
      return Fail(Why, Error);
    }
    ForgetPendingFile(Slot);
  }
  // The rename itself is made durable with the folder; a file system that
  // cannot flush a folder has already done what it can.
  const int Folder = ::open(FolderOf(Plan.Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Folder >= 0) {
    ::fsync(Folder);
    ::close(Folder);
  }
  return true;
}

}  // namespace

std::optional<OutputPlan> PlanOutput(const std::string& Path, std::string* Why) {
  auto Refuse = [&](const std::string& Reason) -> std::optional<OutputPlan> {
    if (Why != nullptr) *Why = Reason;
    return std::nullopt;
  };
  if (Path.empty()) return Refuse(std::strerror(ENOENT));
  const Resolved R = Resolve(Path);
  if (R.Error != 0) return Refuse(std::strerror(R.Error));
  OutputPlan Plan;
  Plan.Given = Path;
  Plan.Target = R.Target;
  Plan.Name = ComparableName(R.Target);
  Plan.Exists = R.Exists;
  if (R.Exists) {
    const mode_t Type = R.Info.st_mode & S_IFMT;
    if (Type == S_IFDIR) return Refuse(std::strerror(EISDIR));
    if (Type == S_IFBLK) return Refuse("is a block device");
    if (Type == S_IFSOCK) return Refuse("is a socket");
    Plan.Regular = Type == S_IFREG;
    Plan.Direct = !Plan.Regular || R.Descriptor;
    Plan.Device = R.Info.st_dev;
    Plan.Inode = R.Info.st_ino;
    Plan.Mode = R.Info.st_mode;
    Plan.Size = R.Info.st_size;
    Plan.Owner = R.Info.st_uid;
    Plan.Group = R.Info.st_gid;
    if (Plan.Direct) return Plan;
  }
  // A new file or a replaced one is made in the target's folder.
  const std::string Folder = FolderOf(R.Target);
  struct stat Info {};
  if (::stat(Folder.c_str(), &Info) != 0) return Refuse(std::strerror(errno));
  if (!S_ISDIR(Info.st_mode)) return Refuse(std::strerror(ENOTDIR));
  struct statfs Mount {};
  if (::statfs(Folder.c_str(), &Mount) == 0 && long(Mount.f_type) == EfivarfsMagic) {
    Plan.Direct = true;
    Plan.Efivarfs = true;
    return Plan;
  }
  if (::access(Folder.c_str(), W_OK | X_OK) != 0) return Refuse(std::strerror(errno));
  return Plan;
}

bool SameFile(const OutputPlan& A, const OutputPlan& B) {
  if (A.Exists && B.Exists) return A.Device == B.Device && A.Inode == B.Inode;
  return !A.Exists && !B.Exists && A.Name == B.Name;
}

bool SameFile(const OutputPlan& Plan, const std::string& Path) {
  if (Path.empty()) return false;
  const Resolved R = Resolve(Path);
  if (R.Error != 0) {
    // A path that cannot be followed to its end is compared as written.
    return !Plan.Exists && Plan.Name == ComparableName(Path);
  }
  if (Plan.Exists && R.Exists) return Plan.Device == R.Info.st_dev && Plan.Inode == R.Info.st_ino;
  return !Plan.Exists && !R.Exists && Plan.Name == ComparableName(R.Target);
}

std::string ReadStart(const OutputPlan& Plan, size_t MaxBytes) {
  if (!Plan.Exists || !Plan.Regular) return {};
  const int Fd = ::open(Plan.Target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (Fd < 0) return {};
  std::string Bytes(MaxBytes, '\0');
  size_t Got = 0;
  struct stat Info {};
  if (::fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode)) {
    while (Got < MaxBytes) {
      const ssize_t N = ::read(Fd, Bytes.data() + Got, MaxBytes - Got);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;
      Got += size_t(N);
    }
  }
  ::close(Fd);
  Bytes.resize(Got);
  return Bytes;
}

bool WriteOutput(const OutputPlan& Plan, const OutputProducer& Produce, std::string* Why) {
  const FileSizeSignalIgnored Ignored;
  return Plan.Direct ? WriteDirect(Plan, Produce, Why) : WriteReplacing(Plan, Produce, Why);
}

bool WriteOutput(const OutputPlan& Plan, std::string_view Bytes, std::string* Why) {
  return WriteOutput(
      Plan, [Bytes](const OutputSink& Put) { return Put(Bytes); }, Why);
}

}  // namespace toolio
