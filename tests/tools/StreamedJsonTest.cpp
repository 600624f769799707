// SPDX-License-Identifier: Apache-2.0
// The writer of documents whose large arrays are made an element at a time
// (tools/StreamedJson.h): what it writes must be, byte for byte, what
// nlohmann's dump(2, ' ', false, replace) writes for the same document with
// those arrays in it, at any depth, empty or not, and it must write a long
// array in pieces instead of gathering it.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/StreamedJson.h"

namespace {

using nlohmann::json;

// A document built twice: once with some arrays as placeholders of W, once
// with the same arrays whole (Deferred of a plain array), for the dump to
// compare with.
using Build = std::function<json(const std::function<json(const json& Array)>& Deferred)>;

std::string Written(streamedjson::Writer& W, const json& Document, std::vector<size_t>* Pieces = nullptr) {
  std::string Out;
  W.Write(Document, [&](std::string_view Piece) {
    Out += Piece;
    if (Pieces != nullptr) Pieces->push_back(Piece.size());
  });
  return Out;
}

// A placeholder of W whose producer hands on the elements of Array.
json DeferredOf(streamedjson::Writer& W, const json& Array) {
  return W.Deferred([Array](const streamedjson::ElementSink& Put) {
    for (const json& Element : Array) Put(Element);
  });
}

std::string Dump(const json& J) { return J.dump(2, ' ', false, json::error_handler_t::replace); }

TEST(StreamedJson, WritesWhatTheWholeDocumentDumpsTo) {
  const json Node = {{"offset", 0}, {"text", "Pci(0x1C,0x0)"}, {"fields", {{"device", 28}, {"function", 0}}}};
  const struct {
    const char* Name;
    Build Make;
  } Cases[] = {
      {"no placeholder: scalars, escapes, empty containers",
       [](auto&&) {
         return json{{"null", nullptr},
                     {"true", true},
                     {"negative", -12},
                     {"large", uint64_t(1) << 63},
                     {"ratio", 0.25},
                     {"escapes", "tab\tfeed\nquote\" \x01 back\\"},
                     {"unicode", "é € 😀"},
                     {"empty array", json::array()},
                     {"empty object", json::object()}};
       }},
      {"empty placeholder beside other members",
       [](auto&& Deferred) {
         return json{{"a", 1}, {"nodes", Deferred(json::array())}, {"z", json::array({1, 2})}};
       }},
      {"placeholder as the whole document",
       [&](auto&& Deferred) {
         return Deferred(json::array({Node, Node}));
       }},
      {"placeholder of scalars and empty containers",
       [](auto&& Deferred) {
         return json{{"list", Deferred(json::array({1, "two", nullptr, json::array(), json::object(), false}))}};
       }},
      {"placeholders deep in arrays and objects",
       [&](auto&& Deferred) {
         json Path = {{"text", "Pci(0x1C,0x0)/Pci(0x0,0x0)"}, {"nodes", Deferred(json::array({Node, Node}))}};
         json Entry = {{"name", "Boot0000"}, {"paths", json::array({Path, Path})}, {"problems", json::array()}};
         return json{{"schema_version", 1},
                     {"efivars", {{"sections", {{"boot", {{"entries", json::array({Entry, Entry})}}}}}}},
                     {"paths", json::array()}};
       }},
      {"elements holding placeholders of their own",
       [&](auto&& Deferred) {
         json Path = {{"nodes", Deferred(json::array({Node}))}, {"empty", Deferred(json::array())}};
         return json{{"entries", Deferred(json::array({Path, json::object(), Path}))}};
       }},
      {"keys and strings not UTF-8 beside a placeholder",
       [](auto&& Deferred) {
         return json{{"bad \xff key", "bad \xc3 value"},
                     {"quote \" and \\ key", Deferred(json::array({"\xed\xa0\x80 surrogate"}))}};
       }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    streamedjson::Writer W;
    // Each case's element lists: the whole document's arrays, and the
    // streamed one's producers making the same elements (those that hold
    // placeholders were made with Deferred of W, so they are also streamed).
    const json Whole = C.Make([](const json& Array) { return Array; });
    const json Streamed = C.Make([&](const json& Array) { return DeferredOf(W, Array); });
    EXPECT_EQ(Written(W, Streamed), Dump(Whole)) << C.Name;
  }
}

// The elements of a placeholder are made one at a time, each written out
// before the next: producers that build their elements inside other
// producers (entries, then each entry's nodes) add placeholders while
// another runs.
TEST(StreamedJson, ElementsMadeWhileWritingMayHoldNewPlaceholders) {
  streamedjson::Writer W;
  json Expected = json::array();
  for (int e = 0; e < 100; ++e) {
    json Entry = {{"number", e}, {"nodes", json::array()}};
    for (int n = 0; n < e % 4; ++n) Entry["nodes"].push_back({{"offset", n}});
    Expected.push_back(Entry);
  }
  const json Document = {{"entries", W.Deferred([&](const streamedjson::ElementSink& Put) {
                            for (const json& Entry : Expected) {
                              json Made = Entry;
                              Made["nodes"] = DeferredOf(W, Entry["nodes"]);
                              Put(Made);
                            }
                          })}};
  EXPECT_EQ(Written(W, Document), Dump(json{{"entries", Expected}}));
}

// A long array reaches the output in pieces of about 64 KiB as it is made,
// not as one string at the end.
TEST(StreamedJson, WritesALongArrayInPieces) {
  streamedjson::Writer W;
  constexpr size_t Elements = 20000;
  const json Element = {{"hex", "0107040001070400"}, {"offset", 123456}, {"text", "HardwarePath(7)"}};
  const json Document = {{"nodes", W.Deferred([&](const streamedjson::ElementSink& Put) {
                            for (size_t i = 0; i < Elements; ++i) Put(Element);
                          })}};
  std::vector<size_t> Pieces;
  const std::string Out = Written(W, Document, &Pieces);
  EXPECT_EQ(Out, Dump(json{{"nodes", json::array_t(Elements, Element)}}));
  ASSERT_GT(Pieces.size(), 20u);
  for (size_t Piece : Pieces) EXPECT_LE(Piece, size_t(80) << 10);
}

}  // namespace
