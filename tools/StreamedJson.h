// SPDX-License-Identifier: Apache-2.0
// A JSON document written as nlohmann::json's dump(2, ' ', false, replace)
// writes it, byte for byte, except that some of its arrays are not held in
// the document: each is a placeholder whose elements a producer makes when
// the document is written, one at a time, each written and dropped before
// the next is made. A path of 262,144 nodes is so written with one node's
// object in memory instead of all of them.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace streamedjson {

// Called by a producer with each element of its array, in order.
using ElementSink = std::function<void(const nlohmann::json& Element)>;
// Makes the elements of one array, handing each to the sink; none makes
// "[]". Elements may hold placeholders of their own.
using Producer = std::function<void(const ElementSink& Put)>;

class Writer {
 public:
  // A value to put in a document where the array that Make produces
  // belongs. It is an nlohmann binary value (a kind of value no document
  // written through this Writer holds otherwise) whose bytes number Make in
  // this Writer's table; it means something to this Writer only. Make is
  // kept, with what it captured, until the Writer ends, and runs each time
  // a document holding the placeholder is written.
  nlohmann::json Deferred(Producer Make);

  // Writes Document as Document.dump(2, ' ', false,
  // nlohmann::json::error_handler_t::replace) would, each placeholder as
  // the array its producer makes, in pieces of about 64 KiB handed to Out.
  // Throws what a producer or Out throws.
  void Write(const nlohmann::json& Document, const std::function<void(std::string_view)>& Out);

 private:
  struct Output;
  void WriteValue(const nlohmann::json& J, size_t Indent, Output& O);
  void WriteDeferred(const nlohmann::json& Placeholder, size_t Indent, Output& O);
  bool IsPlaceholder(const nlohmann::json& J) const;
  bool HoldsPlaceholder(const nlohmann::json& J) const;

  // A deque: a producer that runs may add producers (an element holding
  // placeholders of its own) without moving the one running.
  std::deque<Producer> Producers;
};

}  // namespace streamedjson
