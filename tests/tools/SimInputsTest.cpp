// SPDX-License-Identifier: Apache-2.0
// The scan for the board files and Setup dumps a scenario text names,
// whether or not the text reads as TOML: every spelling of the keys and
// strings finds them, and a key that only contains the word does not.
#include "tools/SimInputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ScanFileReferences, FindsBoardsAndDumpsInAnyText) {
  struct Case {
    const char* Name;
    std::string Text;
    std::vector<std::string> Found;  // "key=value"
  };
  const Case Cases[] = {
      {"plain keys", "board = \"b.toml\"\n[setup]\ndump = \"d.bin\"\n", {"board=b.toml", "dump=d.bin"}},
      {"no blanks, literal string", "board='b.toml'", {"board=b.toml"}},
      {"quoted keys", "\"board\" = \"b\"\n'dump' = 'd'\n", {"board=b", "dump=d"}},
      {"dotted key", "setup.dump = \"d.bin\"", {"dump=d.bin"}},
      {"inline table", "setup = { size = 4, dump = \"d.bin\" }", {"dump=d.bin"}},
      {"escapes", "board = \"a\\\"b\\\\c\\u0041\\U0001F600\"", {"board=a\"b\\cA\xF0\x9F\x98\x80"}},
      {"multi-line basic, first line break dropped", "dump = \"\"\"\nd.bin\"\"\"", {"dump=d.bin"}},
      {"multi-line literal", "dump = '''d\\n.bin'''", {"dump=d\\n.bin"}},
      {"in a comment: found too", "# board = \"old.toml\"\n", {"board=old.toml"}},
      {"after a syntax error", "[[[\nboard = \"b.toml\"\n", {"board=b.toml"}},
      {"a key that holds the word", "keyboard = \"k\"\ndumps = \"x\"\nboard_x = \"y\"\n", {}},
      {"not a string", "board = 5\ndump = [\"d\"]\n", {}},
      {"an unterminated string", "board = \"b.toml\nboard = \"c.toml\"\n", {"board=c.toml"}},
      {"an unterminated multi-line string", "dump = \"\"\"d.bin\n", {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Found;
    for (const simtool::FileReference& R : simtool::ScanFileReferences(C.Text)) Found.push_back(R.Key + "=" + R.Value);
    EXPECT_EQ(Found, C.Found);
  }
}

}  // namespace
