// SPDX-License-Identifier: Apache-2.0
// The one way the tools write an output file: where a path lands (links
// followed, dangling ones included), what counts as the same file, what is
// written in place, and that a replaced file keeps its mode and a new one
// gets the umask's.
#include "tools/OutputFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tools/ToolProcess.h"

namespace fs = std::filesystem;

namespace {

// Checks how an output path is planned and then written, using real files, symbolic links and
// devices. PlanOutput turns a path into a target with its Exists and Direct flags, or returns
// nothing and fills in a reason; SameFile compares such a plan with an input, and WriteOutput puts
// the bytes where the plan says. A plan therefore comes first in each test. The fixture adds
// helpers for links, reading back and listing to the scratch folder, whose path is Dir.
class OutputFileTest : public tooltest::ScratchFolder {
 protected:
  OutputFileTest() : ScratchFolder("output-file-test-") {}

  // To is stored as given, so a relative target is resolved from the link's own folder, not the
  // working directory. It need not exist, which is how the tests make dangling links and loops.
  std::string Link(const std::string& Name, const std::string& To) const {
    fs::create_symlink(To, Dir / Name);
    return (Dir / Name).string();
  }
  static std::string Read(const std::string& Path) { return tooltest::ReadFile(Path); }
  // Every name in the folder, so that a temporary file left behind shows.
  std::vector<std::string> Names() const {
    std::vector<std::string> All;
    for (const fs::directory_entry& E : fs::directory_iterator(Dir)) All.push_back(E.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list.
    std::sort(All.begin(), All.end());
    return All;
  }
};

TEST_F(OutputFileTest, PathsLandWhereTheirLinksEnd) {
  const std::string File = Write("file.txt", "old");
  Link("to-file", "file.txt");
  Link("to-link", "to-file");
  Link("dangling", "sub/new.txt");
  // Only the folder of the dangling link's target is made, not the file. With the folder missing
  // too, the path would be refused like the "a missing folder" case.
  fs::create_directories(Dir / "sub");
  Link("loop-a", "loop-b");
  Link("loop-b", "loop-a");
  fs::create_directories(Dir / "folder");
  Link("to-folder", "folder");
  struct Case {
    const char* Name;
    std::string Path;
    std::string Target;  // empty: refused with Why
    bool Exists;
    // True for targets written in place, such as devices and descriptors, instead of being
    // replaced as a whole.
    bool Direct;
    std::string Why;
  };
  // /dev/stdout and /dev/fd/2 are expected to keep their names as targets, although ordinary links
  // are followed to their end.
  const Case Cases[] = {
      {"a new name", (Dir / "new.txt").string(), (Dir / "new.txt").string(), false, false, ""},
      {"a regular file", File, File, true, false, ""},
      {"a link", (Dir / "to-file").string(), (Dir / "file.txt").string(), true, false, ""},
      {"a link to a link", (Dir / "to-link").string(), (Dir / "file.txt").string(), true, false, ""},
      {"a dangling link: its final name", (Dir / "dangling").string(), (Dir / "sub/new.txt").string(), false, false,
       ""},
      {"a character device", "/dev/null", "/dev/null", true, true, ""},
      {"standard output", "/dev/stdout", "/dev/stdout", true, true, ""},
      {"a descriptor", "/dev/fd/2", "/dev/fd/2", true, true, ""},
      {"a folder", (Dir / "folder").string(), "", false, false, "Is a directory"},
      {"a link to a folder", (Dir / "to-folder").string(), "", false, false, "Is a directory"},
      {"a missing folder", (Dir / "none" / "x.txt").string(), "", false, false, "No such file or directory"},
      {"a file as folder", File + "/x.txt", "", false, false, "Not a directory"},
      {"a loop of links", (Dir / "loop-a").string(), "", false, false, "Too many levels of symbolic links"},
      {"nothing", "", "", false, false, "No such file or directory"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Why;
    const std::optional<toolio::OutputPlan> Plan = toolio::PlanOutput(C.Path, &Why);
    if (C.Target.empty()) {
      EXPECT_FALSE(Plan);
      EXPECT_EQ(Why, C.Why);
      continue;
    }
    ASSERT_TRUE(Plan) << Why;
    // Both sides are normalized so that a different spelling of one path, such as an extra "./",
    // does not fail the case.
    EXPECT_EQ(fs::path(Plan->Target).lexically_normal(), fs::path(C.Target).lexically_normal());
    EXPECT_EQ(Plan->Exists, C.Exists);
    EXPECT_EQ(Plan->Direct, C.Direct);
  }
}

TEST_F(OutputFileTest, SameFileByInodeOrByResolvedName) {
  const std::string File = Write("file.txt", "old");
  const std::string Other = Write("other.txt", "other");
  Link("to-file", "file.txt");
  Link("dangling", "new.txt");
  Link("dangling-2", "dangling");
  // The folder must exist for the "sub/../" spellings, since the system looks up "sub" before it
  // goes back up.
  fs::create_directories(Dir / "sub");
  struct Case {
    const char* Name;
    std::string Output;
    std::string Input;
    bool Same;
  };
  const Case Cases[] = {
      {"the file itself", File, File, true},
      {"by another spelling", (Dir / "sub" / ".." / "file.txt").string(), File, true},
      {"through a link", (Dir / "to-file").string(), File, true},
      {"a link to the input", File, (Dir / "to-file").string(), true},
      {"a dangling link and its final name", (Dir / "dangling").string(), (Dir / "new.txt").string(), true},
      {"two links to one missing name", (Dir / "dangling-2").string(), (Dir / "dangling").string(), true},
      {"a missing input of that name", (Dir / "new.txt").string(), (Dir / "sub" / ".." / "new.txt").string(), true},
      {"another file", File, Other, false},
      {"a missing name and a file", (Dir / "new.txt").string(), File, false},
      {"no input", File, "", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Why;
    const std::optional<toolio::OutputPlan> Plan = toolio::PlanOutput(C.Output, &Why);
    ASSERT_TRUE(Plan) << Why;
    EXPECT_EQ(toolio::SameFile(*Plan, C.Input), C.Same);
    // An empty input means there is none, which the call above answers with false. PlanOutput
    // refuses an empty path, so there is no second plan to compare.
    if (C.Input.empty()) continue;
    const std::optional<toolio::OutputPlan> Input = toolio::PlanOutput(C.Input, &Why);
    ASSERT_TRUE(Input) << Why;
    // The overload taking two plans must agree with the one taking a path, also for names that do
    // not exist yet and have no inode to compare.
    EXPECT_EQ(toolio::SameFile(*Plan, *Input), C.Same);
  }
}

// A replaced file keeps its mode, a link its place (the file it points to
// gets the bytes), a new file gets the umask's mode; no temporary file is
// left in the folder.
TEST_F(OutputFileTest, WritesReplaceWholeFiles) {
  // Neither 0604 nor the 0600 below is what a new file gets under the umask set later, so a
  // replacement that lost the old mode would show.
  const std::string Kept = Write("kept.txt", "old");
  ::chmod(Kept.c_str(), 0604);
  const std::string Linked = Write("linked.txt", "old");
  ::chmod(Linked.c_str(), 0600);
  Link("link", "linked.txt");
  Link("dangling", "made.txt");
  // New files ask for 0666, and 0666 without the bits of 027 is 0640. The umask belongs to the
  // whole process, so the old value is kept and put back after the loop.
  const mode_t Umask = ::umask(027);
  struct Case {
    const char* Name;
    std::string Path;
    std::string File;  // where the bytes land
    mode_t Mode;
  };
  const Case Cases[] = {
      {"a new file", (Dir / "new.txt").string(), (Dir / "new.txt").string(), 0640},
      {"a file of mode 0604", Kept, Kept, 0604},
      {"through a link", (Dir / "link").string(), Linked, 0600},
      {"through a dangling link", (Dir / "dangling").string(), (Dir / "made.txt").string(), 0640},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Why;
    const std::optional<toolio::OutputPlan> Plan = toolio::PlanOutput(C.Path, &Why);
    ASSERT_TRUE(Plan) << Why;
    ASSERT_TRUE(toolio::WriteOutput(*Plan, "new bytes", &Why)) << Why;
    EXPECT_EQ(Read(C.File), "new bytes");
    struct stat Info {};
    ASSERT_EQ(::stat(C.File.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, C.Mode);
  }
  ::umask(Umask);
  // Writing through a link must change the file it leads to. Had the link's own name been
  // replaced, it would now be a regular file.
  EXPECT_TRUE(fs::is_symlink(Dir / "link"));
  EXPECT_TRUE(fs::is_symlink(Dir / "dangling"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"dangling", "kept.txt", "link", "linked.txt", "made.txt", "new.txt"}));

  // In place: a device takes the bytes or says why not.
  std::string Why;
  ASSERT_TRUE(toolio::WriteOutput(*toolio::PlanOutput("/dev/null", &Why), "x", &Why)) << Why;
  // On Linux /dev/full accepts being opened but fails each write for lack of space, so the error
  // has to come from the write and reach Why as the system's text.
  EXPECT_FALSE(toolio::WriteOutput(*toolio::PlanOutput("/dev/full", &Why), "x", &Why));
  EXPECT_EQ(Why, "No space left on device");
}

}  // namespace
