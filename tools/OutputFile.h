// SPDX-License-Identifier: Apache-2.0
// The one way both tools write an output file (portpolicy-sim --junit and
// --report, devpath-text --output): never half-written, never lost.
//
// A path is first resolved (PlanOutput): its symbolic links are followed to
// the file a write would land in, dangling links included (the link's final
// name is where the file would be made), so that two paths that land in
// one file, or an output that lands in an input, can be told before
// anything is written (SameFile). Then the bytes go, by one of two roads:
//
//   - a regular file, or a name not taken yet: the bytes are written to a
//     new temporary file in the target's folder (".NAME.XXXXXX", made with
//     O_EXCL, with the mode a new file gets under the umask, or the mode and
//     owner of the file it replaces), flushed to the disk (fsync), and
//     renamed over the target only when all of them are there; the folder
//     is flushed too. On any failure (no space, a file-size limit, an error
//     of the disk) the temporary file is removed and the target keeps what
//     it held. While the temporary file exists it is registered with the
//     termination handler (tools/Termination.h), which removes it when a
//     signal ends the tool.
//   - written in place ("direct"): a character device (/dev/null,
//     /dev/full, a terminal), a FIFO, a path that names an open descriptor
//     (/dev/stdout, /dev/fd/N, /proc/self/fd/N; appended to when it is a
//     regular file, so that what the descriptor already holds stays), and
//     a file in an efivarfs folder (a variable is set by one write and its
//     folder takes no temporary names). Such a target cannot be replaced
//     whole, so a failure there may leave part of the bytes.
//
// Block devices, directories and sockets are no output (PlanOutput refuses
// them), and so is a folder that is missing or cannot be written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace toolio {

// Where an output path lands.
struct OutputPlan {
  std::string Given;      // the path as given
  std::string Target;     // the file written or replaced: Given with its links followed
  bool Exists = false;    // Target exists (then Device, Inode, Mode, Size, Owner are its)
  bool Regular = false;   // an existing regular file
  bool Direct = false;    // written in place (above)
  bool Efivarfs = false;  // in an efivarfs folder (written in place)
  std::string Name;       // Target made absolute, its folders canonical: what SameFile compares
  dev_t Device = 0;
  ino_t Inode = 0;
  mode_t Mode = 0;
  off_t Size = 0;
  uid_t Owner = 0;
  gid_t Group = 0;
};

// Resolves Path; nothing, with the reason in *Why ("Is a directory", "is a
// block device", "No such file or directory" for a missing folder, "Too
// many levels of symbolic links"), when no output can be written there.
std::optional<OutputPlan> PlanOutput(const std::string& Path, std::string* Why);

// Whether the output of Plan would land in the file at Path (an input of
// the invocation, or another output's target): the same file by device and
// inode when both exist; the same resolved name otherwise (Path's links
// followed as for an output, dangling ones included; folders made
// canonical), so that a missing input is not written either.
bool SameFile(const OutputPlan& Plan, const std::string& Path);
bool SameFile(const OutputPlan& A, const OutputPlan& B);

// Up to MaxBytes of the start of the existing regular target, for telling
// what kind of file it is (an earlier output?); empty when it cannot be read.
std::string ReadStart(const OutputPlan& Plan, size_t MaxBytes);

// Writes Bytes to Plan's target by the road above; false with the reason
// (strerror's text) in *Why. SIGXFSZ is ignored while writing, so that a
// file-size limit is an error (EFBIG) and not the end of the tool.
bool WriteOutput(const OutputPlan& Plan, std::string_view Bytes, std::string* Why);

// The same for an output made piece by piece, so that it need not be held
// whole: Produce hands each piece in order to the sink it is given and
// returns false as soon as the sink does (errno then says why) or when it
// cannot make the rest (errno set by it).
using OutputSink = std::function<bool(std::string_view Piece)>;
using OutputProducer = std::function<bool(const OutputSink& Put)>;
bool WriteOutput(const OutputPlan& Plan, const OutputProducer& Produce, std::string* Why);

}  // namespace toolio
