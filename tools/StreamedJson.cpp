// SPDX-License-Identifier: Apache-2.0
// The document is walked only where it holds placeholders: every other
// value goes to nlohmann's own dump, so that numbers, strings and their
// escapes are written by the same code as a whole dump writes them. A value
// dumped on its own at depth 0 differs from the same value dumped inside a
// document only in its indentation, which always follows a line feed (a
// dumped string holds none raw), so the indentation of its depth is put
// after each line feed of the text.
#include "tools/StreamedJson.h"

#include <cstdint>
#include <utility>

namespace streamedjson {

using nlohmann::json;

namespace {

constexpr size_t IndentStep = 2;
constexpr size_t BlockBytes = 64 << 10;
constexpr size_t IndexBytes = 8;  // a placeholder's bytes: its producer's number, little-endian

std::string Dumped(const json& J) { return J.dump(int(IndentStep), ' ', false, json::error_handler_t::replace); }

}  // namespace

struct Writer::Output {
  const std::function<void(std::string_view)>& Sink;
  std::string Block;

  void Put(std::string_view Text) {
    Block += Text;
    if (Block.size() >= BlockBytes) Flush();
  }
  void PutIndent(size_t Indent) {
    Block.append(Indent, ' ');
    if (Block.size() >= BlockBytes) Flush();
  }
  // Text dumped at depth 0, put at the depth of Indent spaces.
  void PutIndented(std::string_view Text, size_t Indent) {
    for (;;) {
      const size_t Feed = Text.find('\n');
      if (Feed == std::string_view::npos) break;
      Block += Text.substr(0, Feed + 1);
      Block.append(Indent, ' ');
      Text.remove_prefix(Feed + 1);
      if (Block.size() >= BlockBytes) Flush();
    }
    Put(Text);
  }
  void Flush() {
    if (Block.empty()) return;
    Sink(Block);
    Block.clear();
  }
};

json Writer::Deferred(Producer Make) {
  const uint64_t Index = Producers.size();
  Producers.push_back(std::move(Make));
  json::binary_t::container_type Bytes(IndexBytes);
  for (size_t i = 0; i < IndexBytes; ++i) Bytes[i] = uint8_t(Index >> (8 * i));
  return json::binary(std::move(Bytes));
}

bool Writer::IsPlaceholder(const json& J) const {
  if (!J.is_binary()) return false;
  const json::binary_t& Bytes = J.get_binary();
  if (Bytes.size() != IndexBytes || Bytes.has_subtype()) return false;
  uint64_t Index = 0;
  for (size_t i = IndexBytes; i-- > 0;) Index = Index << 8 | Bytes[i];
  return Index < Producers.size();
}

bool Writer::HoldsPlaceholder(const json& J) const {
  if (J.is_binary()) return IsPlaceholder(J);
  if (!J.is_structured()) return false;
  for (const json& Member : J)
    if (HoldsPlaceholder(Member)) return true;
  return false;
}

void Writer::Write(const json& Document, const std::function<void(std::string_view)>& Out) {
  Output O{Out, {}};
  O.Block.reserve(BlockBytes + 4096);
  WriteValue(Document, 0, O);
  O.Flush();
}

// J at a depth of Indent spaces: its first line is already indented (or
// follows a key), its later lines get Indent.
void Writer::WriteValue(const json& J, size_t Indent, Output& O) {
  if (IsPlaceholder(J)) {
    WriteDeferred(J, Indent, O);
    return;
  }
  if (!HoldsPlaceholder(J)) {
    O.PutIndented(Dumped(J), Indent);
    return;
  }
  // An object or array holding a placeholder: never empty.
  const bool Object = J.is_object();
  O.Put(Object ? "{\n" : "[\n");
  bool First = true;
  for (auto It = J.begin(); It != J.end(); ++It) {
    if (!First) O.Put(",\n");
    First = false;
    O.PutIndent(Indent + IndentStep);
    if (Object) {
      O.Put(Dumped(json(It.key())));
      O.Put(": ");
    }
    WriteValue(*It, Indent + IndentStep, O);
  }
  O.Put("\n");
  O.PutIndent(Indent);
  O.Put(Object ? "}" : "]");
}

void Writer::WriteDeferred(const json& Placeholder, size_t Indent, Output& O) {
  const json::binary_t& Bytes = Placeholder.get_binary();
  uint64_t Index = 0;
  for (size_t i = IndexBytes; i-- > 0;) Index = Index << 8 | Bytes[i];
  bool Any = false;
  Producers[Index]([&](const json& Element) {
    O.Put(Any ? ",\n" : "[\n");
    Any = true;
    O.PutIndent(Indent + IndentStep);
    WriteValue(Element, Indent + IndentStep, O);
  });
  if (!Any) {
    O.Put("[]");
    return;
  }
  O.Put("\n");
  O.PutIndent(Indent);
  O.Put("]");
}

}  // namespace streamedjson
