// SPDX-License-Identifier: Apache-2.0
#include "sim/scenario/SequenceLayout.h"

#include <algorithm>

#include "text/Escape.h"

namespace sim {

namespace {

using namespace sequence_layout;

constexpr int Margin = 90;     // from the diagram's edge to the outer lifelines
constexpr int Top = 56;        // the first row
constexpr int RowHeight = 26;  // from one arrow to the next
constexpr int ArrowLift = 5;   // from an arrow up to its label's baseline
constexpr int Ascent = 11;     // of the 12-pixel font, above the baseline
constexpr int Descent = 4;     // below it
constexpr int NoteInset = 6;   // from the lifeline to its note's box
constexpr int NotePad = 6;     // from a note's box to its text
constexpr int LabelPad = 4;    // on each side of an arrow's label, besides Clearance
constexpr int BandInset = 10;  // from the diagram's edge to a band
constexpr int BandPad = 10;    // from the band's edge to its texts

// One code point of valid UTF-8 at Text[*At]; moves *At past it.
char32_t NextCodePoint(std::string_view Text, size_t* At) {
  const auto Byte = [&](size_t I) { return char32_t(uint8_t(Text[I])); };
  const char32_t Lead = Byte(*At);
  const size_t Length = Lead < 0x80 ? 1 : Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : 4;
  if (*At + Length > Text.size()) {
    *At = Text.size();
    return U'?';
  }
  char32_t C = Length == 1 ? Lead : Length == 2 ? Lead & 0x1F : Length == 3 ? Lead & 0x0F : Lead & 0x07;
  for (size_t k = 1; k < Length; ++k) C = C << 6 | (Byte(*At + k) & 0x3F);
  *At += Length;
  return C;
}

// East Asian wide and fullwidth characters, which take two columns.
bool Wide(char32_t C) {
  return (C >= 0x1100 && C <= 0x115F) || (C >= 0x2E80 && C <= 0xA4CF) || (C >= 0xAC00 && C <= 0xD7A3) ||
         (C >= 0xF900 && C <= 0xFAFF) || (C >= 0xFE30 && C <= 0xFE4F) || (C >= 0xFF00 && C <= 0xFF60) ||
         (C >= 0xFFE0 && C <= 0xFFE6) || (C >= 0x1F300 && C <= 0x1FAFF) || (C >= 0x20000 && C <= 0x3FFFD);
}

// Columns of Shown, text already escaped as the page shows it.
int Columns(std::string_view Shown) {
  int N = 0;
  for (size_t At = 0; At < Shown.size();) N += Wide(NextCodePoint(Shown, &At)) ? 2 : 1;
  return N;
}

int Pixels(int Columns, int Advance10) { return (Columns * Advance10 + 9) / 10; }

// Shown broken into lines of at most Room pixels, at spaces where it can be,
// at most MaxLines of them; the last line cut with "…" when the text does
// not fit. *Cut tells whether it was.
std::vector<std::string> Wrap(const std::string& Shown, int Room, int Advance10, bool* Cut) {
  const int Most = std::max(4, Room * 10 / Advance10);  // columns a line
  std::vector<std::string> Lines;
  *Cut = false;
  size_t Start = 0;
  while (Start < Shown.size()) {
    if (int(Lines.size()) == MaxLines - 1 && Columns(std::string_view(Shown).substr(Start)) > Most) {
      // The last line: as much as fits before "…".
      std::string Line;
      int Used = 0;
      for (size_t At = Start; At < Shown.size();) {
        const size_t Before = At;
        const int W = Wide(NextCodePoint(Shown, &At)) ? 2 : 1;
        if (Used + W > Most - 1) break;
        Used += W;
        Line.append(Shown, Before, At - Before);
      }
      Lines.push_back(Line + "\u2026");
      *Cut = true;
      return Lines;
    }
    int Used = 0;
    size_t At = Start, Space = std::string::npos;
    while (At < Shown.size()) {
      const size_t Before = At;
      const char32_t C = NextCodePoint(Shown, &At);
      const int W = Wide(C) ? 2 : 1;
      if (Used + W > Most) {
        At = Before;
        break;
      }
      Used += W;
      if (C == U' ') Space = Before;
    }
    if (At >= Shown.size()) {
      Lines.push_back(Shown.substr(Start));
      break;
    }
    if (Space != std::string::npos && Space > Start) {
      Lines.push_back(Shown.substr(Start, Space - Start));
      Start = Space + 1;
    } else {
      Lines.push_back(Shown.substr(Start, At - Start));
      Start = At;
    }
  }
  return Lines;
}

// Shown on one line of at most Room pixels, cut with "…" when longer.
std::vector<std::string> OneLine(const std::string& Shown, int Room, int Advance10, bool* Cut) {
  *Cut = false;
  if (Pixels(Columns(Shown), Advance10) <= Room) return {Shown};
  const int Most = std::max(2, Room * 10 / Advance10) - 1;
  std::string Line;
  int Used = 0;
  for (size_t At = 0; At < Shown.size();) {
    const size_t Before = At;
    const int W = Wide(NextCodePoint(Shown, &At)) ? 2 : 1;
    if (Used + W > Most) break;
    Used += W;
    Line.append(Shown, Before, At - Before);
  }
  *Cut = true;
  return {Line + "\u2026"};
}

int LinesWidth(const std::vector<std::string>& Lines, int Advance10) {
  int W = 0;
  for (const std::string& L : Lines) W = std::max(W, Pixels(Columns(L), Advance10));
  return W;
}

// Where a step's label goes: the gap (between lifeline Gap and Gap + 1) it
// lies in; none for bands.
struct Slot {
  bool Banded = false;
  bool Note = false;           // beside its lifeline, not over an arrow
  unsigned Low = 0, High = 0;  // the gaps it may use (an arrow's span)
  unsigned Gap = 0;
  int Need = 0;  // the gap's width that holds the label on one line
};

// Pixels of a gap that a label of Width takes, with what surrounds it.
int ArrowNeed(int Width) { return Width + 2 * (Clearance + LabelPad); }
int NoteNeed(int Width) { return NoteInset + 2 * NotePad + Width + Clearance; }

}  // namespace

int EstimatedTextWidth(std::string_view Text, int Advance10) {
  return Pixels(Columns(textescape::EscapeBytes(Text)), Advance10);
}

std::string TreatmentOutcome(const std::vector<Decision>& Decisions, size_t Entry, bool* Disagrees) {
  const Decision* Last = nullptr;
  for (const Decision& D : Decisions)
    if (D.Entry == Entry) Last = &D;
  if (Disagrees != nullptr) *Disagrees = Last != nullptr && Last->Disagrees;
  if (Last == nullptr) return {};
  std::string_view Text = Last->Text;
  if (Text.starts_with(Last->Controller + " ")) Text.remove_prefix(Last->Controller.size() + 1);
  static constexpr std::string_view Arrow = " \u2192 ";
  const size_t End = Text.rfind(Arrow);
  if (End == std::string_view::npos) return Last->Outcome;
  std::string Words(Text.substr(End + Arrow.size()));
  if (Last->Outcome.starts_with("driven") || Last->Outcome == "left alone") return Words;
  // The reason: the clause that led to the last arrow, when it stands on
  // its own (after the topic's "Setup: " or the arrow before), not one of
  // several steps listed with "; ".
  size_t Start = 0;
  if (const size_t Colon = Text.find(": "); Colon != std::string_view::npos && Colon < End) Start = Colon + 2;
  if (const size_t Before = Text.substr(0, End).rfind(Arrow); Before != std::string_view::npos)
    Start = std::max(Start, Before + Arrow.size());
  const std::string_view Reason = Text.substr(Start, End - Start);
  if (Reason.empty() || Reason.find("; ") != std::string_view::npos) return Words;
  return Words + ": " + std::string(Reason);
}

SequenceLayout LayOutSequence(const std::vector<SequenceStep>& Steps, const std::vector<Decision>& Decisions) {
  SequenceLayout Out;
  std::vector<Slot> Slots(Steps.size());
  std::vector<std::string> Shown(Steps.size());
  std::array<int, LaneCount - 1> Gaps{};
  Gaps.fill(MinGap);

  // Each label's slot; the gaps that hold labels of one-gap arrows and notes
  // grow to their width first, as they have no choice.
  for (size_t i = 0; i < Steps.size(); ++i) {
    const SequenceStep& S = Steps[i];
    Slot& T = Slots[i];
    Shown[i] = textescape::EscapeBytes(S.Label);
    const int Width = Pixels(Columns(Shown[i]), MonoAdvance10);
    if (S.Kind == StepKind::Treatment) {
      T.Banded = true;
      continue;
    }
    const unsigned From = unsigned(S.From), To = unsigned(S.To);
    if (From == To) {
      T.Note = true;
      T.Low = T.High = T.Gap = From + 1 < LaneCount ? From : From - 1;
      T.Need = NoteNeed(Width);
    } else {
      T.Low = std::min(From, To);
      T.High = std::max(From, To) - 1;
      T.Gap = From < To ? T.Low : T.High;  // next to the sender
      T.Need = ArrowNeed(Width);
    }
    if (T.Low == T.High) Gaps[T.Gap] = std::max(Gaps[T.Gap], std::min(T.Need, MaxGap));
  }
  // Arrows that pass other lifelines, widest first: a gap of their span that
  // already holds them, the one the widest arrow between the same two lanes
  // took (so that such labels stand in one column) or else the one nearest
  // the sender; when none does, the widest, grown as far as needed.
  std::array<std::array<int, LaneCount>, LaneCount> Taken{};
  for (auto& Row : Taken) Row.fill(-1);
  std::vector<size_t> Passing;
  for (size_t i = 0; i < Steps.size(); ++i)
    if (!Slots[i].Banded && Slots[i].Low != Slots[i].High) Passing.push_back(i);
  std::stable_sort(Passing.begin(), Passing.end(), [&](size_t A, size_t B) { return Slots[A].Need > Slots[B].Need; });
  for (size_t i : Passing) {
    Slot& T = Slots[i];
    const bool Rightwards = unsigned(Steps[i].From) < unsigned(Steps[i].To);
    std::vector<unsigned> Order;
    for (unsigned G = T.Low; G <= T.High; ++G) Order.push_back(G);
    if (!Rightwards) std::reverse(Order.begin(), Order.end());
    const int Need = std::min(T.Need, MaxGap);
    int& Column = Taken[unsigned(Steps[i].From)][unsigned(Steps[i].To)];
    if (Column >= 0 && Gaps[unsigned(Column)] >= Need) {
      T.Gap = unsigned(Column);
      continue;
    }
    auto Fits = std::find_if(Order.begin(), Order.end(), [&](unsigned G) { return Gaps[G] >= Need; });
    if (Fits != Order.end()) {
      T.Gap = *Fits;
    } else {
      T.Gap = Order.front();
      for (unsigned G : Order)
        if (Gaps[G] > Gaps[T.Gap]) T.Gap = G;
      Gaps[T.Gap] = Need;
    }
    if (Column < 0) Column = int(T.Gap);
  }

  Out.LaneX[0] = Margin;
  for (unsigned L = 1; L < LaneCount; ++L) Out.LaneX[L] = Out.LaneX[L - 1] + Gaps[L - 1];
  Out.Width = Out.LaneX[LaneCount - 1] + Margin;
  Out.LifelineTop = 40;

  int Y = Top;
  for (size_t i = 0; i < Steps.size(); ++i) {
    const SequenceStep& S = Steps[i];
    const Slot& T = Slots[i];
    LaidStep L;
    L.Step = i;
    L.FromX = Out.LaneX[unsigned(S.From)];
    L.ToX = Out.LaneX[unsigned(S.To)];
    L.Label.Full = Shown[i];
    if (T.Banded) {
      // The band's title at its left, the outcome at its right end: on one
      // line when both fit, else the outcome on a line of its own below.
      const int Room = Out.Width - 2 * (BandInset + BandPad);
      L.Outcome.Full = textescape::EscapeBytes(TreatmentOutcome(Decisions, S.Entry, &L.OutcomeDisagrees));
      const int TitleWidth = Pixels(Columns(Shown[i]), BandAdvance10);
      const int OutcomeWidth = Pixels(Columns(L.Outcome.Full), MonoAdvance10);
      const bool OneRow = L.Outcome.Full.empty() || TitleWidth + 3 * BandPad + OutcomeWidth <= Room;
      L.Label.Lines = OneLine(Shown[i], Room, BandAdvance10, &L.Label.Cut);
      L.Label.Align = LaidText::Anchor::Start;
      L.Label.X = BandInset + BandPad;
      L.Label.Baseline = Y;
      L.Label.Box = {L.Label.X, Y - Ascent, L.Label.X + LinesWidth(L.Label.Lines, BandAdvance10), Y + Descent};
      const int OutcomeY = OneRow ? Y : Y + LineHeight + 2;
      if (!L.Outcome.Full.empty()) {
        L.Outcome.Lines = OneLine(L.Outcome.Full, Room, MonoAdvance10, &L.Outcome.Cut);
        L.Outcome.Align = LaidText::Anchor::End;
        L.Outcome.X = Out.Width - BandInset - BandPad;
        L.Outcome.Baseline = OutcomeY;
        L.Outcome.Box = {L.Outcome.X - LinesWidth(L.Outcome.Lines, MonoAdvance10), OutcomeY - Ascent, L.Outcome.X,
                         OutcomeY + Descent};
      }
      L.Y = Y;
      L.Shape = {BandInset, Y - 15, Out.Width - BandInset, OutcomeY + 5};
      Y = OutcomeY + RowHeight;
    } else if (T.Note) {
      const bool Right = T.Gap == unsigned(S.From);
      const int Room = Gaps[T.Gap] - NoteNeed(0);
      L.Label.Lines = Wrap(Shown[i], Room, MonoAdvance10, &L.Label.Cut);
      const int Extra = int(L.Label.Lines.size() - 1) * LineHeight;
      const int BoxWidth = LinesWidth(L.Label.Lines, MonoAdvance10) + 2 * NotePad;
      const int Left = Right ? L.FromX + NoteInset : L.FromX - NoteInset - BoxWidth;
      L.Y = Y;
      L.Shape = {Left, Y - 14, Left + BoxWidth, Y + 4 + Extra};
      L.Label.Align = LaidText::Anchor::Start;
      L.Label.X = Left + NotePad;
      L.Label.Baseline = Y;
      L.Label.Box = L.Shape;
      Y += RowHeight + Extra;
    } else {
      const int Room = Gaps[T.Gap] - ArrowNeed(0);
      L.Label.Lines = Wrap(Shown[i], Room, MonoAdvance10, &L.Label.Cut);
      const int Extra = int(L.Label.Lines.size() - 1) * LineHeight;
      const int Width = LinesWidth(L.Label.Lines, MonoAdvance10);
      L.Y = Y + Extra;
      L.Label.Align = LaidText::Anchor::Middle;
      L.Label.X = (Out.LaneX[T.Gap] + Out.LaneX[T.Gap + 1]) / 2;
      L.Label.Baseline = Y - ArrowLift;
      L.Label.Box = {L.Label.X - (Width + 1) / 2, L.Label.Baseline - Ascent, L.Label.X + (Width + 1) / 2,
                     L.Y - ArrowLift + Descent};
      Y = L.Y + RowHeight;
    }
    Out.Steps.push_back(std::move(L));
  }
  Out.Height = Y + 20;
  Out.LifelineBottom = Out.Height - 8;
  return Out;
}

}  // namespace sim
