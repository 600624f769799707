// SPDX-License-Identifier: Apache-2.0
// Where the report's sequence diagram puts everything: the lanes, each
// arrow, note and band, each label and each controller's outcome, all in
// the diagram's own pixels (its SVG user space, 12-pixel monospace labels).
// The report draws exactly this; tests check its geometry.
//
// The rules it keeps:
//  - A label lies between the two lifelines of its arrow and clear of every
//    other lifeline: an arrow that passes lifelines on its way (driver to
//    GPIO community passes the NVMe drive's and the P2SB's) has its label in
//    one of the gaps it spans. A note lies beside its own lifeline, in the
//    gap to its right (to its left on the last lane).
//  - The gaps between lifelines grow to hold their labels, up to MaxGap; a
//    label wider than that is wrapped over up to MaxLines lines, and what
//    still does not fit is cut with "…" (the whole text goes in a tooltip).
//  - Each band, where the driver takes a controller, ends with the outcome
//    of that treatment in the words of its decision lines ("left alone",
//    "driven", "not driven: no such pad on this PCH (...)").
// Text widths are estimates, on the safe side: every character of the text
// as the page shows it (escaped) counts as MonoAdvance pixels, or twice that
// for East Asian wide characters, which is wider than the monospace fonts
// a browser picks draw them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scenario/Explain.h"
#include "sim/scenario/Sequence.h"

namespace sim {

namespace sequence_layout {
inline constexpr int MonoAdvance10 = 75;  // tenths of a pixel a character, 12-pixel monospace
inline constexpr int BandAdvance10 = 90;  // the same for the bands' bold sans-serif titles
inline constexpr int LineHeight = 14;     // between the lines of a wrapped label
inline constexpr int MinGap = 160;        // between two lifelines: room for the lane titles
inline constexpr int MaxGap = 560;        // wider labels are wrapped
inline constexpr int MaxLines = 3;
inline constexpr int Clearance = 4;  // between a label's box and a lifeline
}  // namespace sequence_layout

// Estimated width in pixels of Text as the page shows it; Advance10 is the
// advance of one character in tenths of a pixel.
int EstimatedTextWidth(std::string_view Text, int Advance10 = sequence_layout::MonoAdvance10);

struct LayoutBox {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// A text as drawn: its lines (escaped, as the page shows them), where they
// stand and the box they take.
struct LaidText {
  enum class Anchor : uint8_t { Start, Middle, End };
  std::vector<std::string> Lines;  // empty: nothing drawn
  std::string Full;                // the whole text (escaped); a tooltip when Lines differ from it
  bool Cut = false;                // Lines are not the whole text
  bool Wrapped() const { return Lines.size() > 1; }
  Anchor Align = Anchor::Start;
  int X = 0;         // the anchor of every line
  int Baseline = 0;  // of the first line; each next line LineHeight lower
  LayoutBox Box;
};

struct LaidStep {
  size_t Step = 0;  // the index in the steps laid out
  int Y = 0;        // the arrow's y; the band's or note's text baseline
  int FromX = 0, ToX = 0;
  LayoutBox Shape;  // a band's or note's rectangle; unused for arrows
  LaidText Label;
  // Bands only: the outcome of the treatment, at the band's right end;
  // without lines when no decision line belongs to it.
  LaidText Outcome;
  bool OutcomeDisagrees = false;  // the driver did otherwise than the board calls for
};

struct SequenceLayout {
  int Width = 0, Height = 0;
  std::array<int, LaneCount> LaneX{};  // each lifeline's x
  int LaneBoxWidth = 140;              // the title box at the top of each lane
  int LifelineTop = 0, LifelineBottom = 0;
  std::vector<LaidStep> Steps;  // one per step, in order
};

// The outcome of the treatment that starts at trace entry Entry, from its
// last decision line: the words after the line's last arrow, and for an end
// that is neither "left alone" nor "driven" the reason before that arrow
// ("not driven: owned by another agent (ownership 1)", "run ends: Set
// Features 0x00000001 with save = Time out"). Empty when no line belongs to
// that treatment. Disagrees is set as the line's.
std::string TreatmentOutcome(const std::vector<Decision>& Decisions, size_t Entry, bool* Disagrees = nullptr);

SequenceLayout LayOutSequence(const std::vector<SequenceStep>& Steps, const std::vector<Decision>& Decisions);

}  // namespace sim
