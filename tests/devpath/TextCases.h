// SPDX-License-Identifier: Apache-2.0
// The table of device paths and their texts that the converter's tests
// check: every node kind and every text-changing branch of its formatter.
// The parser's tests read the same table back.
#pragma once

#include <string>
#include <vector>

#include "tests/devpath/PathBuilder.h"

struct TextCase {
  const char* Name;
  pathbuild::Bytes PathBytes;
  std::string Expected;
};

std::vector<TextCase> NodeTextCases();
