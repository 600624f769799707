// SPDX-License-Identifier: Apache-2.0
#include "sim/scenario/TomlDepth.h"

#include <vector>

namespace sim {

namespace {

bool BareKeyChar(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_' || C == '-';
}

std::string Limit() { return "at most " + std::to_string(MaxTomlDepth) + " levels of keys and tables"; }

class DepthScan {
 public:
  explicit DepthScan(std::string_view Text) : T_(Text) {}

  std::optional<TomlDepthFault> Run() {
    // The library skips a UTF-8 byte order mark, and so does the scan: the
    // first key follows it.
    if (T_.substr(0, 3) == "\xEF\xBB\xBF") P_ = LineStart_ = 3;
    // A key may start a line of the top level, and follows "{" or "," in an
    // inline table; everything else is a value, a header or a comment.
    bool ExpectKey = true;
    while (P_ < T_.size() && !Fault_) {
      const char C = T_[P_];
      if (C == ' ' || C == '\t' || C == '\r') {
        ++P_;
      } else if (C == '\n') {
        NewLine();
        if (Open_.empty()) ExpectKey = true;
      } else if (C == '#') {
        while (P_ < T_.size() && T_[P_] != '\n') ++P_;
      } else if (ExpectKey) {
        // A key (or header) that is not there consumes nothing and the
        // character is read again as part of a value.
        ExpectKey = false;
        if (Open_.empty() && C == '[')
          Header();
        else
          Key();
      } else if (C == '"' || C == '\'') {
        String();
      } else if (C == '[' || C == '{') {
        if (Open_.size() == MaxTomlDepth) {
          Fail(P_, "arrays and inline tables nested more than " + std::to_string(MaxTomlDepth) + " deep: " + Limit());
        } else {
          Open_.push_back(C);
          ExpectKey = C == '{';
          ++P_;
        }
      } else if (C == ']' || C == '}') {
        if (!Open_.empty() && Open_.back() == (C == ']' ? '[' : '{')) Open_.pop_back();
        ++P_;
      } else {
        if (C == ',' && !Open_.empty() && Open_.back() == '{') ExpectKey = true;
        ++P_;
      }
    }
    return Fault_;
  }

 private:
  std::string_view T_;
  size_t P_ = 0;
  uint32_t Line_ = 1;
  size_t LineStart_ = 0;
  std::vector<char> Open_;  // the arrays ('[') and inline tables ('{') the scan is in
  std::optional<TomlDepthFault> Fault_;

  void NewLine() {
    ++P_;
    ++Line_;
    LineStart_ = P_;
  }

  void Fail(size_t At, std::string Message) {
    uint32_t Column = 1;
    for (size_t I = LineStart_; I < At; ++I) Column += (static_cast<unsigned char>(T_[I]) & 0xC0) != 0x80;
    Fault_ = TomlDepthFault{Line_, Column, std::move(Message)};
  }

  void Blanks() {
    while (P_ < T_.size() && (T_[P_] == ' ' || T_[P_] == '\t')) ++P_;
  }

  // The parts of a dotted key from P_: bare words and quoted strings joined
  // by "." (with blanks around it). Stops at the first character that
  // continues neither.
  size_t Parts() {
    size_t Count = 0;
    for (;;) {
      Blanks();
      if (P_ >= T_.size()) break;
      if (BareKeyChar(T_[P_])) {
        while (P_ < T_.size() && BareKeyChar(T_[P_])) ++P_;
      } else if (T_[P_] == '"' || T_[P_] == '\'') {
        String();
      } else {
        break;
      }
      ++Count;
      Blanks();
      if (P_ >= T_.size() || T_[P_] != '.') break;
      ++P_;
    }
    return Count;
  }

  void Key() {
    const size_t Start = P_;
    const uint32_t Line = Line_;
    const size_t LineStart = LineStart_;
    const size_t Count = Parts();
    if (Count > MaxTomlDepth) {
      // A quoted part may have run over lines; the key starts on its first.
      Line_ = Line;
      LineStart_ = LineStart;
      Fail(Start, "a dotted key of " + std::to_string(Count) + " parts: " + Limit());
      return;
    }
    Blanks();
    if (P_ < T_.size() && T_[P_] == '=') ++P_;
  }

  // "[a.b]" or "[[a.b]]".
  void Header() {
    const size_t Start = P_;
    const uint32_t Line = Line_;
    const size_t LineStart = LineStart_;
    ++P_;
    const bool Array = P_ < T_.size() && T_[P_] == '[';
    if (Array) ++P_;
    const size_t Count = Parts();
    if (Count > MaxTomlDepth) {
      Line_ = Line;
      LineStart_ = LineStart;
      Fail(Start, std::string(Array ? "an array of tables header" : "a table header") + " of " + std::to_string(Count) +
                      " parts: " + Limit());
      return;
    }
    for (int I = 0; I < (Array ? 2 : 1) && P_ < T_.size() && T_[P_] == ']'; ++I) ++P_;
  }

  // A basic ("...", with backslash escapes) or literal ('...') string, or
  // its multi-line form (three quotes; up to two more quotes before the
  // closing three belong to the text). An unterminated single-line string
  // ends at its line's end.
  void String() {
    const char Quote = T_[P_];
    const bool Basic = Quote == '"';
    const std::string_view Three = Basic ? std::string_view("\"\"\"") : std::string_view("'''");
    if (T_.substr(P_, 3) == Three) {
      P_ += 3;
      while (P_ < T_.size()) {
        const char C = T_[P_];
        if (Basic && C == '\\') {
          ++P_;
          if (P_ < T_.size()) {
            if (T_[P_] == '\n')
              NewLine();
            else
              ++P_;
          }
        } else if (C == '\n') {
          NewLine();
        } else if (T_.substr(P_, 3) == Three) {
          P_ += 3;
          for (int Extra = 0; Extra < 2 && P_ < T_.size() && T_[P_] == Quote; ++Extra) ++P_;
          return;
        } else {
          ++P_;
        }
      }
      return;
    }
    ++P_;
    while (P_ < T_.size() && T_[P_] != '\n') {
      const char C = T_[P_++];
      if (C == Quote) return;
      if (Basic && C == '\\' && P_ < T_.size() && T_[P_] != '\n') ++P_;
    }
  }
};

}  // namespace

std::optional<TomlDepthFault> CheckTomlDepth(std::string_view Text) { return DepthScan(Text).Run(); }

}  // namespace sim
