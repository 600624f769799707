// SPDX-License-Identifier: Apache-2.0
#include "sim/scenario/Report.h"

#include <cstdio>

#include "sim/firmware/FirmwareRules.h"
#include "sim/hardware/PchLayout.h"
#include "sim/hardware/RegisterNames.h"
#include "sim/scenario/Sequence.h"
#include "sim/scenario/SequenceLayout.h"
#include "text/Escape.h"

namespace sim {

namespace {

// Attribute values get the same escaping as element text. The attributes in the markup below are
// written in double quotes, so HtmlText has to cover the quote as well as the angle brackets.
std::string Attr(const std::string& Text) { return HtmlText(Text); }

// Bus 0, device 0x1C, function 4 gives "0:1C.4". The bus is not padded, and Board relies on that:
// with bus 0 it cuts exactly two characters, the "0:", to keep only device and function. Values in
// PCI's range fit the buffer with room to spare.
std::string Pci(unsigned Bus, unsigned Device, unsigned Function) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "%X:%02X.%X", Bus, Device, Function);
  return Text;
}

// The series 1 test masks the id and runs first, so an id that passed both tests would read as
// series 1.
std::string SeriesName(uint16_t DeviceId) {
  if ((DeviceId & pch_layout::DeviceIdFamilyMask) == pch_layout::Series1DeviceId) return "series 1";
  if (pch_layout::IsSeries2(DeviceId)) return "series 2";
  return "neither series";
}

std::string Bool(bool B) { return B ? "yes" : "no"; }

// Collects the HTML of one page or section in one string, in the order of the calls. Raw appends
// markup as it is, while Text and Row escape what they get. Anything that comes from a scenario or
// a run must therefore go through Text, Row, HtmlText or Attr before it reaches Raw.
class Page {
 public:
  void Raw(const std::string& S) { Out_ += S; }
  void Text(const std::string& S) { Out_ += HtmlText(S); }
  // Cells are escaped here, so a cell cannot hold markup. Rows that need a class, a colspan or a
  // link are put together with Raw instead. Tag goes in unescaped and is "td" or "th".
  void Row(std::initializer_list<std::string> Cells, const char* Tag = "td") {
    Out_ += "<tr>";
    for (const std::string& C : Cells) Out_ += std::string("<") + Tag + ">" + HtmlText(C) + "</" + Tag + ">";
    Out_ += "</tr>\n";
  }
  // Gives out the string itself rather than a copy, so that a render function can move the
  // finished text out as its last use of the page.
  std::string& Str() { return Out_; }

 private:
  std::string Out_;
};

// Shows what the run was given, taken from the scenario alone. The pads and drives appear here
// with their starting values; EndState prints what the run left in them.
void Board(Page& P, const Scenario& S) {
  P.Raw("<h3>Board</h3>\n<table class=\"board\">\n");
  if (!S.BoardFile.empty()) P.Row({"Board file", S.BoardFile + " (the scenario's own keys go over it)"});
  P.Row({"PCH", Hex(S.PchDeviceId, 4) + " (" + SeriesName(S.PchDeviceId) + "), pads carry chipset id " +
                    std::to_string(PadChipsetId(S.PchDeviceId))});
  // One entry for each PCIe controller of the layout, in the layout's order. PortConfig is keyed
  // by the controller's index, not by the port id that is printed. A controller the scenario gives
  // no value for reads "reset".
  std::string Config;
  for (unsigned C = 0; C < pch_layout::PcieControllers; ++C) {
    auto It = S.PortConfig.find(C);
    const pch_layout::PcieControllerLayout& Row = pch_layout::PcieControllerRows[C];
    Config += (C ? ", " : "") + Hex(Row.PortId, 2) + " " +
              (It == S.PortConfig.end() ? std::string("reset") : Hex(It->second, 4));
  }
  P.Row({"Port configuration", Config});
  // Counts and statuses of 0 add nothing to the row, so an interface with no special behaviour
  // reads just "present" or "absent".
  const SidebandBehaviour& B = S.Sideband;
  std::string Sideband = B.Present ? "present" : "absent";
  if (B.BusyBeforeStart) Sideband += ", busy for " + std::to_string(B.BusyBeforeStart) + " reads before a start";
  if (B.BusyAfterStart) Sideband += ", each message busy for " + std::to_string(B.BusyAfterStart) + " reads";
  if (B.CompletionStatus) Sideband += ", completion status " + std::to_string(B.CompletionStatus);
  for (auto [Number, Status] : B.FailMessages)
    Sideband += ", message " + std::to_string(Number) + " fails with status " + std::to_string(Status);
  P.Row({"Sideband interface", Sideband});
  if (!S.ConfigDatabase) {
    P.Row({"Configuration tokens", "no configuration database"});
  } else {
    // A token the scenario does not list reads as 0, so the row looks the same as for a token
    // listed with the value 0.
    auto Token = [&](UINTN T) {
      auto It = S.Tokens.find(T);
      return It == S.Tokens.end() ? uint64_t(0) : uint64_t(It->second);
    };
    // Zero selects no pad, so it must not reach PadText, which would present it as a pad's name.
    auto Pad = [](uint64_t V) { return V == 0 ? std::string("0 (none)") : PadText(uint32_t(V)); };
    P.Row({"Token 440 (root port)", std::to_string(Token(440))});
    P.Row({"Token 441 (root port)", std::to_string(Token(441))});
    P.Row({"Token 442 (pad when FeatureSetting is 0)", Pad(Token(442))});
    P.Row({"Token 443 (pad when FeatureSetting is not 0)", Pad(Token(443))});
  }
  if (!S.Setup.Present) {
    P.Row({"Setup", "absent"});
  } else if (!S.Setup.Dump.empty()) {
    // A dump has many bytes; the row shows the two the policy reads.
    auto Byte = [&](size_t Offset) {
      // An offset the dump's byte map lacks is shown as 0.
      const auto It = S.Setup.Bytes.find(Offset);
      return "[" + std::to_string(Offset) + "] = " + std::to_string(It == S.Setup.Bytes.end() ? 0 : It->second);
    };
    // Counts the bytes the row would otherwise hide: those that are not 0 and not one of the two
    // printed by name. Each comparison adds 0 or 1, so with two other offsets holding 0 and 3 the
    // count is 1.
    size_t Others = 0;
    for (auto [Offset, Value] : S.Setup.Bytes)
      Others += Value != 0 && Offset != contract::SetupPadLevelOffset && Offset != contract::SetupFeatureOffset;
    P.Row({"Setup", std::to_string(S.Setup.Size) + " bytes from " + S.Setup.Dump + ", attributes " +
                        Hex(S.Setup.Attributes, 8) + ": " + Byte(contract::SetupPadLevelOffset) + ", " +
                        Byte(contract::SetupFeatureOffset) +
                        (Others == 0 ? std::string(", every other byte 0")
                                     : ", and " + std::to_string(Others) + " other bytes not 0")});
  } else {
    // Without a dump the listed bytes are few enough to print one by one, including those listed
    // as 0. A size of 64 with byte 3 set to 1 gives "64 bytes: [3] = 1", and no listed byte gives
    // "64 bytes, all 0".
    std::string Bytes;
    for (auto [Offset, Value] : S.Setup.Bytes)
      Bytes += (Bytes.empty() ? "" : ", ") + std::string("[") + std::to_string(Offset) + "] = " + std::to_string(Value);
    P.Row({"Setup", std::to_string(S.Setup.Size) + " bytes" + (Bytes.empty() ? std::string(", all 0") : ": " + Bytes)});
  }
  for (const ScenarioPad& Pad : S.Pads)
    P.Row({"Pad " + PadText(Pad.Pad), "DW0 " + Hex(Pad.State.Dw0, 8) + " (" + Dw0Text(Pad.State.Dw0) + "), ownership " +
                                          std::to_string(Pad.State.Ownership) + ", host-owned " +
                                          Bool(Pad.State.HostOwned) + ", TX lock " + Bool(Pad.State.TxLock) +
                                          ", config lock " + Bool(Pad.State.ConfigLock)});
  for (const ScenarioController& C : S.Controllers) {
    // The device path has three forms. Text is tried first, because a path given as text has its
    // bytes in RawDevicePath too; then come plain bytes; and with neither, the path is built from
    // the ports above the controller.
    std::string Where = Pci(C.Location.Bus, C.Location.Device, C.Location.Function);
    if (C.RawDevicePath && !C.DevicePathText.empty())
      Where += ", device path given as text: " + C.DevicePathText;
    else if (C.RawDevicePath) {
      Where += ", device path given as bytes:";
      // Hex puts "0x" in front, which substr(2) drops, so the bytes 2 and 1 come out as " 02 01".
      for (uint8_t B : *C.RawDevicePath) Where += " " + Hex(B, 2).substr(2);
    } else {
      // Each port adds its device and function without a bus: device 0x1C, function 4 gives
      // "PciRoot(0)/1C.4". Pci is called with bus 0 only so that the part to cut has a known
      // length.
      std::string Path = "PciRoot(0)";
      for (auto [D, F] : C.Ports) Path += "/" + Pci(0, D, F).substr(2);
      Where += ", below " + Path;
    }
    const DriveBehaviour& D = C.Drive;
    // The two feature values are printed for each drive; the rest is added only where the drive
    // departs from plain success, so a short row means a drive that behaves.
    std::string Drive = "feature 0xD8 current " + Hex(D.Current, 8) + " saved " + Hex(D.Saved, 8);
    if (D.TimesOut) Drive += ", times out";
    if (D.PassThruStatus) Drive += ", PassThru gives " + StatusName(D.PassThruStatus);
    // Either field being nonzero prints both, since a status code can only be read together with
    // its type: type 0 with code 2 gives "sct 0 sc 0x02".
    if (D.StatusCodeType || D.StatusCode)
      Drive += ", completes with sct " + std::to_string(D.StatusCodeType) + " sc " + Hex(D.StatusCode, 2);
    if (!D.Supported) Drive += ", feature not supported";
    if (!D.Saveable) Drive += ", not saveable";
    if (D.OmitsValue) Drive += ", omits the value";
    P.Row({"Controller " + C.Name, Where + "; installed " + ArrivalName(C.Installed) +
                                       (C.WithPciIo ? "" : "; no PCI I/O") +
                                       (C.WithDevicePath ? "" : "; no device path") + "; " + Drive});
  }
  P.Raw("</table>\n");
}

// Prints the decision lines in the order they come. The topic and outcome are also put in data
// attributes, where a script or test can find them without parsing the sentence, and a line that
// disagrees gets the class the stylesheet shows in red.
void Decisions(Page& P, const std::vector<Decision>& Ds) {
  P.Raw("<h3>Decisions</h3>\n<ol class=\"decisions\">\n");
  if (Ds.empty()) P.Raw("<li>no controller was taken by the driver</li>\n");
  for (const Decision& D : Ds) {
    P.Raw("<li data-topic=\"" + Attr(DecisionTopicName(D.Topic)) + "\" data-outcome=\"" + Attr(D.Outcome) + "\"" +
          (D.Disagrees ? " class=\"disagrees\"" : "") + ">");
    P.Text(D.Text);
    P.Raw("</li>\n");
  }
  P.Raw("</ol>\n");
}

std::string Num(int N) { return std::to_string(N); }

// The lines of Text as <text> content: the one line as it is, or a <tspan>
// a line.
std::string TextLines(const LaidText& T) {
  // A single line needs no position of its own, as it takes the x and y of the <text> element
  // around it.
  if (T.Lines.size() == 1) return HtmlText(T.Lines[0]);
  std::string Out;
  for (size_t i = 0; i < T.Lines.size(); ++i)
    Out += "<tspan x=\"" + Num(T.X) + "\" y=\"" + Num(T.Baseline + int(i) * sequence_layout::LineHeight) + "\">" +
           HtmlText(T.Lines[i]) + "</tspan>";
  return Out;
}

// A start anchor is SVG's default and is left out. The tspans from TextLines inherit the anchor,
// so wrapped lines are aligned like a single one. Class and More are not escaped, and More has to
// begin with a space because it follows a closing quote.
std::string TextElement(const LaidText& T, const std::string& Class, const std::string& More = {}) {
  const char* Anchor = T.Align == LaidText::Anchor::Middle ? " text-anchor=\"middle\""
                       : T.Align == LaidText::Anchor::End  ? " text-anchor=\"end\""
                                                           : "";
  return "<text x=\"" + Num(T.X) + "\" y=\"" + Num(T.Baseline) + "\"" + Anchor + " class=\"" + Class + "\"" + More +
         ">" + TextLines(T) + "</text>";
}

// Turns the steps into an inline SVG. LayOutSequence works out the positions and cuts or wraps the
// labels; this function only prints them. SVG paints later elements over earlier ones, so the
// lanes are written first and the steps after them.
void SequenceDiagram(Page& P, const std::vector<SequenceStep>& Steps, const std::vector<Decision>& Ds,
                     size_t RunIndex) {
  // Ids must be unique in the whole HTML document, and a page can hold several diagrams. Run 0
  // gets "arrow0", "arrow-failed0" and "arrow0-pad".
  const std::string Marker = "arrow" + std::to_string(RunIndex);
  const std::string MarkerFailed = "arrow-failed" + std::to_string(RunIndex);
  // The heading and the diagram in one block, which printing keeps on one
  // page.
  P.Raw("<div class=\"diagram\">\n<h3>Sequence of the arrival</h3>\n");
  if (Steps.empty()) {
    // This early return has to close the diagram's div itself, or the rest of the section would
    // end up inside it.
    P.Raw("<p>The driver took no controller.</p>\n</div>\n");
    return;
  }
  const SequenceLayout Layout = LayOutSequence(Steps, Ds);
  // The viewBox repeats the pixel size, which lets the stylesheet shrink the drawing to the window
  // or the printed page with its proportions kept.
  P.Raw("<svg class=\"sequence\" width=\"" + Num(Layout.Width) + "\" height=\"" + Num(Layout.Height) +
        "\" viewBox=\"0 0 " + Num(Layout.Width) + " " + Num(Layout.Height) +
        "\" role=\"img\" aria-label=\"sequence diagram of the arrival\">\n");
  // Arrow heads of one size whatever the line's width.
  const std::string Head =
      "\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerUnits=\"userSpaceOnUse\" "
      "markerWidth=\"9\" markerHeight=\"9\" orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"";
  // Head starts with the quote that closes the id and stops inside the fill attribute, so each use
  // supplies the id before it and the colour and closing tags after it. There is a marker for each
  // colour because an arrow head does not take on the colour of its line.
  P.Raw("<defs><marker id=\"" + Marker + Head + "#333\"/></marker><marker id=\"" + MarkerFailed + Head +
        "#b00020\"/></marker><marker id=\"" + Marker + "-pad" + Head + "#1b7f3b\"/></marker></defs>\n");
  // Integer division: a box 121 wide gets a Half of 60 and so reaches from X - 60 to X + 61.
  const int Half = Layout.LaneBoxWidth / 2;
  for (unsigned L = 0; L < LaneCount; ++L) {
    const int X = Layout.LaneX[L];
    // Within a lane the lifeline comes first, then the box, then the title, so that the box covers
    // the line and the title stays readable on top.
    P.Raw("<g class=\"lane\" data-lane=\"" + std::string(LaneName(Lane(L))) + "\">");
    P.Raw("<line x1=\"" + Num(X) + "\" y1=\"" + Num(Layout.LifelineTop) + "\" x2=\"" + Num(X) + "\" y2=\"" +
          Num(Layout.LifelineBottom) + "\" stroke=\"#999\" stroke-dasharray=\"4 3\"/>");
    P.Raw("<rect x=\"" + Num(X - Half) + "\" y=\"8\" width=\"" + Num(Layout.LaneBoxWidth) +
          "\" height=\"30\" rx=\"4\" fill=\"#e8eef7\" stroke=\"#4a6fa5\"/>");
    P.Raw("<text x=\"" + Num(X) + "\" y=\"28\" text-anchor=\"middle\" class=\"lane-title\">" +
          HtmlText(LaneTitle(Lane(L))) + "</text></g>\n");
  }
  for (const LaidStep& L : Layout.Steps) {
    // L.Step is an index into Steps, so the layout must have been made from this same vector. The
    // step gives the meaning and L the geometry.
    const SequenceStep& S = Steps[L.Step];
    P.Raw("<g class=\"step" + std::string(S.Failed ? " failed" : "") + "\" data-kind=\"" + StepKindName(S.Kind) +
          "\" data-from=\"" + LaneName(S.From) + "\" data-to=\"" + LaneName(S.To) + "\" data-entry=\"" +
          std::to_string(S.Entry) + "\">");
    // What is cut or wrapped is whole in the tooltip.
    if (L.Label.Cut || L.Outcome.Cut || L.Label.Wrapped())
      P.Raw("<title>" + HtmlText(L.Label.Full) + (L.Outcome.Full.empty() ? "" : " \u2192 " + HtmlText(L.Outcome.Full)) +
            "</title>");
    const LayoutBox& B = L.Shape;
    // A treatment is tested for before equal lanes, so it is drawn as a band even when its From
    // and To are the same. Of the other kinds, a step within one lane becomes a note box and a
    // step between two lanes an arrow.
    if (S.Kind == StepKind::Treatment) {
      P.Raw("<rect x=\"" + Num(B.Left) + "\" y=\"" + Num(B.Top) + "\" width=\"" + Num(B.Right - B.Left) +
            "\" height=\"" + Num(B.Bottom - B.Top) + "\" fill=\"#fff4d6\" stroke=\"#d9a400\"/>");
      P.Raw(TextElement(L.Label, "band"));
      // The outcome is optional, as a treatment can be laid out without one. OutcomeDisagrees
      // turns it red through the stylesheet.
      if (!L.Outcome.Lines.empty())
        P.Raw(TextElement(L.Outcome, std::string("outcome") + (L.OutcomeDisagrees ? " disagrees" : "")));
    } else if (S.From == S.To) {
      P.Raw("<rect x=\"" + Num(B.Left) + "\" y=\"" + Num(B.Top) + "\" width=\"" + Num(B.Right - B.Left) +
            "\" height=\"" + Num(B.Bottom - B.Top) + "\" fill=\"#f3f3f3\" stroke=\"#bbb\"/>");
      P.Raw(TextElement(L.Label, "note"));
    } else {
      const bool Dashed = S.Kind == StepKind::Completion || S.Kind == StepKind::GpioRead;
      // Failure goes before the pad write's green. The marker below is chosen in the same order,
      // and the two must stay alike or the head and the line would differ in colour. A failed pad
      // write is red but keeps its thicker line.
      const char* Colour = S.Failed ? "#b00020" : S.Kind == StepKind::PadWrite ? "#1b7f3b" : "#333";
      const int Shorten = L.ToX > L.FromX ? -2 : 2;
      P.Raw("<line x1=\"" + Num(L.FromX) + "\" y1=\"" + Num(L.Y) + "\" x2=\"" + Num(L.ToX + Shorten) + "\" y2=\"" +
            Num(L.Y) + "\" stroke=\"" + Colour + "\"" +
            (S.Kind == StepKind::PadWrite ? " stroke-width=\"2.5\"" : " stroke-width=\"1.3\"") +
            (Dashed ? " stroke-dasharray=\"5 3\"" : "") + " marker-end=\"url(#" +
            (S.Failed                       ? MarkerFailed
             : S.Kind == StepKind::PadWrite ? Marker + "-pad"
                                            : Marker) +
            ")\"/>");
      // CSS rules win over a fill attribute, so on the page the red comes from the rule for
      // g.failed, which uses the same colour. The attribute counts where the SVG is shown without
      // this stylesheet.
      P.Raw(TextElement(L.Label, "label", S.Failed ? " fill=\"#b00020\"" : ""));
    }
    P.Raw("</g>\n");
  }
  P.Raw("</svg>\n</div>\n");
}

// Lists the register and sideband entries of the trace. The first column is the entry's index in
// the whole trace, so the numbers skip where entries of other kinds lie between.
void Registers(Page& P, const ScenarioResult& R) {
  const std::vector<TraceEntry>& T = R.Trace.Entries();
  size_t Count = 0;
  // The summary stands before the table, so the entries are counted in a pass of their own. The
  // kinds tested here must match those the loop below prints.
  for (const TraceEntry& E : T) Count += E.Kind == TraceKind::Register || E.Kind == TraceKind::Sideband;
  // The longest table of a run: closed until asked for, so that several
  // runs' decisions and diagrams stay in reach.
  P.Raw("<h3>Register accesses</h3>\n<details class=\"registers\"><summary>" + std::to_string(Count) +
        " register accesses and sideband messages</summary>\n<table class=\"registers\">\n");
  P.Row({"#", "access", "address", "value", "reads", "register"}, "th");
  for (size_t i = 0; i < T.size(); ++i) {
    const TraceEntry& E = T[i];
    if (E.Kind == TraceKind::Register) {
      P.Raw(std::string("<tr class=\"") + (E.Write ? "write" : "read") + "\">");
      for (const std::string& C :
           {std::to_string(i), std::string(E.Write ? "W" : "R") + std::to_string(E.Width), Hex(E.Address, 8),
            Hex(E.Value, E.Width / 4), E.Write ? std::string() : std::to_string(E.Count), E.Register})
        P.Raw("<td>" + HtmlText(C) + "</td>");
      P.Raw("</tr>\n");
    } else if (E.Kind == TraceKind::Sideband) {
      // The index cell and a cell spanning five fill the six columns of the heading; a change to
      // the columns must be made here as well.
      P.Raw("<tr class=\"sideband\"><td>" + std::to_string(i) + "</td><td colspan=\"5\">");
      P.Text(Trace::Render(E));
      P.Raw("</td></tr>\n");
    }
  }
  P.Raw("</table>\n</details>\n");
}

void EndState(Page& P, const ScenarioResult& R) {
  P.Raw("<h3>End state</h3>\n<table class=\"end-state\">\n");
  P.Row({"drive", "feature 0xD8 current", "saved", "commands"}, "th");
  for (const DriveResult& D : R.Drives) {
    std::string Sent;
    // Commands are listed in the order they were recorded, repeats included; a drive that got no
    // command shows "none".
    for (const NvmeCommandRecord& C : D.Commands) Sent += (Sent.empty() ? "" : ", ") + NvmeOpcodeName(C.Opcode);
    P.Row({D.Controller, Hex(D.Current, 8), Hex(D.Saved, 8), Sent.empty() ? "none" : Sent});
  }
  P.Raw("</table>\n<table class=\"end-state\">\n");
  P.Row({"pad", "level", "DW0", "pad mode", "RX buffer", "TX buffer", "RX", "reset by", "TX lock", "config lock"},
        "th");
  for (const PadResult& Pad : R.Pads) {
    const Dw0Fields F = DecodeDw0(Pad.State.Dw0);
    // The decoded fields say whether a buffer is disabled, so true has to print as "disabled".
    auto Buffer = [](bool Disabled) { return Disabled ? std::string("disabled") : std::string("enabled"); };
    // The level shown is bit 0 of DW0. For DW0 values ending in hex 1 and 0 the column reads 1 and
    // 0.
    P.Row({PadText(Pad.Pad), std::to_string(Pad.State.Dw0 & 1), Hex(Pad.State.Dw0, 8), PadModeName(F.PadMode),
           Buffer(F.RxDisabled), Buffer(F.TxDisabled), std::to_string(F.RxState), PadResetName(F.Reset),
           Bool(Pad.State.TxLock), Bool(Pad.State.ConfigLock)});
  }
  P.Raw("</table>\n<p>Sideband messages: " + std::to_string(R.Messages.size()) + "</p>\n");
}

// What the run used of the firmware's budgets, from the data the
// "firmware rules" line and the JSON's firmware_rules are made of: the
// rules checked, each service with the highest TPL it was called at and
// the bound it was held to, the pool's bytes, the image's peak stack.
void FirmwareRules(Page& P, const FirmwareRulesUse& Use) {
  P.Raw("<h3>Firmware rules</h3>\n<p class=\"firmware-rules\">");
  std::string Text =
      std::to_string(Use.RulesChecked) +
      " rules checked (TPL bounds, level and pool rules), none broken; pool: " + std::to_string(Use.PoolPeakBytes) +
      " bytes at peak, " + std::to_string(Use.PoolLeftBytes) + " left at the end";
  // Tests whether a peak was measured, not whether it is above zero. With no measurement the
  // sentence ends after the pool.
  if (Use.StackPeakBytes)
    Text += "; the image's stack: " + std::to_string(*Use.StackPeakBytes) + " bytes at peak of " +
            std::to_string(StackBudgetBytes);
  P.Text(Text);
  P.Raw("</p>\n");
  // By now the paragraph is closed and no table has been opened, so returning here leaves the
  // markup balanced.
  if (Use.HighestTpl.empty()) {
    P.Raw("<p>No firmware service was called.</p>\n");
    return;
  }
  P.Raw("<table class=\"firmware-rules\">\n");
  P.Row({"service", "highest TPL called at", "its bound"}, "th");
  for (const auto& [Service, Tpl] : Use.HighestTpl) {
    // A service that no TPL rule covers still gets its row, with "none" as its bound, so the table
    // shows what was called and not only what was checked.
    const TplRule* Rule = TplRuleOf(Service);
    P.Row({Service, TplName(Tpl), Rule != nullptr ? std::string(Rule->Rule) : std::string("none")});
  }
  P.Raw("</table>\n");
}

// Lists what the scenario expects, then what was not met. Only the expectations the scenario
// states are printed; the comparison itself was done before, and its result comes in with Run.
void Expectations(Page& P, const ReportRun& Run) {
  const ScenarioExpectations& E = Run.Board->Expect;
  P.Raw("<h3>Expectations</h3>\n");
  if (E.Empty())
    P.Raw("<p>The scenario states none.</p>\n");
  else {
    P.Raw("<ul class=\"expected\">\n");
    auto Item = [&](const std::string& Text) { P.Raw("<li>" + HtmlText(Text) + "</li>\n"); };
    for (const DriveExpectation& D : E.Drives) {
      std::string Text = "drive " + D.Controller + ":";
      // An absent list and an empty one differ: without Commands nothing is said about them, while
      // an empty list prints "commands []" and expects that none is sent.
      if (D.Commands) {
        std::string List;
        for (const std::string& C : *D.Commands) List += (List.empty() ? "" : ", ") + C;
        Text += " commands [" + List + "]";
      }
      if (D.Current) Text += " current " + Hex(*D.Current, 8);
      if (D.Saved) Text += " saved " + Hex(*D.Saved, 8);
      Item(Text);
    }
    for (const PadExpectation& Pad : E.Pads) {
      std::string Text = "pad " + PadText(Pad.Pad) + ":";
      // The test is for presence, so an expected level of 0 is printed too, and likewise an
      // expected lock of "no".
      if (Pad.Level) Text += " level " + std::to_string(*Pad.Level);
      if (Pad.Dw0) Text += " DW0 " + Hex(*Pad.Dw0, 8);
      if (Pad.TxLock) Text += std::string(" TX lock ") + Bool(*Pad.TxLock);
      if (Pad.ConfigLock) Text += std::string(" config lock ") + Bool(*Pad.ConfigLock);
      Item(Text);
    }
    if (E.SidebandMessages) Item("sideband messages: " + std::to_string(*E.SidebandMessages));
    P.Raw("</ul>\n");
  }
  // Faults are listed even when the scenario expects nothing. "All met." needs both some
  // expectation and an empty list of differences and faults. RenderReportSection picks its badge
  // by the same conditions, so change the two together.
  if (!Run.Differences.empty() || !Run.Faults.empty()) {
    P.Raw("<ul class=\"differences\">\n");
    for (const std::string& D : Run.Differences) P.Raw("<li>not met: " + HtmlText(D) + "</li>\n");
    for (const std::string& F : Run.Faults) P.Raw("<li>" + HtmlText(F) + "</li>\n");
    P.Raw("</ul>\n");
  } else if (!E.Empty()) {
    P.Raw("<p class=\"met\">All met.</p>\n");
  }
}

// Written into the page's head, so the report needs no stylesheet beside it. The selectors depend
// on the class names the functions above print, and on the verdicts "met", "unmet" and "error"
// that overview rows use as their class. The raw string ends at the first closing parenthesis
// followed by a quote, so the CSS must not contain that pair.
constexpr const char* Style = R"(
body { font-family: sans-serif; font-size: 14px; color: #222; margin: 16px 24px; background: #fff; }
/* A name or path longer than the window breaks where it must, so that a
   narrow window never scrolls sideways. */
body { overflow-wrap: anywhere; }
h1 { font-size: 20px; margin: 0 0 8px 0; }
h2 { font-size: 17px; margin: 28px 0 4px 0; border-bottom: 2px solid #4a6fa5; padding-bottom: 3px; }
h3 { font-size: 15px; margin: 18px 0 6px 0; color: #4a6fa5; }
table { border-collapse: collapse; font-size: 13px; margin-bottom: 8px; }
td, th { border: 1px solid #ccc; padding: 2px 8px; text-align: left; vertical-align: top; }
th { background: #eef2f8; }
table.board td:first-child { font-weight: bold; }
table.registers td { font-family: monospace; }
table.firmware-rules td:first-child, table.firmware-rules td:nth-child(2) { font-family: monospace; }
tr.write td { background: #f2faf4; }
tr.sideband td { background: #fff8e5; }
ol.decisions li { font-family: monospace; font-size: 13px; margin: 3px 0; }
li.disagrees { color: #b00020; font-weight: bold; }
.verdict { font-size: 13px; padding: 1px 8px; border-radius: 3px; margin-left: 8px; color: #fff; }
.verdict.met { background: #1b7f3b; } .verdict.unmet { background: #b00020; } .verdict.none { background: #777; }
p.met { color: #1b7f3b; font-weight: bold; }
ul.differences li { color: #b00020; }
svg.sequence { border: 1px solid #ddd; background: #fcfcfc; max-width: 100%; height: auto; }
details.registers summary { cursor: pointer; color: #4a6fa5; }
svg.sequence text { font-family: monospace; font-size: 12px; fill: #222; }
svg.sequence text.lane-title { font-family: sans-serif; font-size: 13px; font-weight: bold; }
svg.sequence text.band { font-family: sans-serif; font-weight: bold; }
svg.sequence g.failed text { fill: #b00020; }
svg.sequence text.outcome { font-weight: bold; fill: #1b4f8a; }
svg.sequence text.outcome.disagrees { fill: #b00020; }
svg.sequence text.label { paint-order: stroke; stroke: #fcfcfc; stroke-width: 4px; stroke-linejoin: round; }
.meta { color: #555; }
ul.warnings { color: #8a4b00; }
table.overview tr.met td:last-child { color: #1b7f3b; }
table.overview tr.unmet td:last-child, table.overview tr.error td:last-child { color: #b00020; font-weight: bold; }
@media print {
  body { margin: 0; font-size: 11px; }
  section.run { break-before: page; }
  /* A page of one run: the run starts below the page's title. */
  p.meta + section.run { break-before: auto; }
  h3 { break-after: avoid; }
  /* The whole diagram on one page: as wide as the page allows, and no
     taller than a page (a long one gets smaller). */
  div.diagram { break-inside: avoid; }
  svg.sequence { width: auto; height: auto; max-width: 100%; max-height: 9in; }
  table { font-size: 10px; }
}
)";

}  // namespace

// The helpers above already call this function, so its declaration has to come from a header
// included at the top.
std::string HtmlText(const std::string& Text) { return textescape::HtmlText(Text); }

// Renders one run as a section that can be placed in a page. Run.Board and Run.Result are
// dereferenced without a check and must be set. Index counts from 0 and goes into the section's id
// and the diagram's marker ids, so sections of one page need different indexes.
std::string RenderReportSection(const ReportRun& Run, size_t Index) {
  Page P;
  const Scenario& S = *Run.Board;
  // One fault is enough to fail a run. A scenario without expectations but with a fault gets "NOT
  // met", not "no expectations", because this is tested first.
  const bool Failed = !Run.Differences.empty() || !Run.Faults.empty();
  P.Raw("<section class=\"run\" id=\"" + ReportSectionId(Index) + "\" data-scenario=\"" + Attr(S.Name) + "\">\n<h2>");
  P.Text(S.Name);
  if (Failed)
    P.Raw("<span class=\"verdict unmet\">NOT met</span>");
  else if (!S.Expect.Empty())
    P.Raw("<span class=\"verdict met\">all met</span>");
  else
    P.Raw("<span class=\"verdict none\">no expectations</span>");
  P.Raw("</h2>\n<p class=\"meta\">");
  // An empty file name stands for the default scenario that is built in; the overview table uses
  // the same words for it.
  P.Text((Run.File.empty() ? std::string("built-in default scenario") : Run.File) + "; " + Run.Driver);
  P.Raw("</p>\n");
  if (!Run.Limits.empty()) P.Raw("<p class=\"meta limits\">" + HtmlText(Run.Limits) + "</p>\n");
  if (!Run.Warnings.empty()) {
    P.Raw("<ul class=\"warnings\">\n");
    for (const std::string& W : Run.Warnings) P.Raw("<li>warning: " + HtmlText(W) + "</li>\n");
    P.Raw("</ul>\n");
  }
  if (!S.Description.empty()) P.Raw("<p>" + HtmlText(S.Description) + "</p>\n");
  Board(P, S);
  Decisions(P, Run.Decisions);
  SequenceDiagram(P, ArrivalSequence(S, *Run.Result), Run.Decisions, Index);
  EndState(P, *Run.Result);
  FirmwareRules(P, Run.Result->Rules);
  Expectations(P, Run);
  Registers(P, *Run.Result);
  P.Raw("</section>\n");
  // Str returns a reference to a member, which would be copied without the move. P ends here, so
  // taking its string is harmless.
  return std::move(P.Str());
}

// Every page starts so, and is recognised by it.
constexpr std::string_view PageHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>portpolicy-sim report</title>\n";

// Compares the start of a file byte for byte. Start must hold at least as many characters as
// PageHead, or the answer is false. After a change to PageHead, pages written with the former text
// are no longer recognised.
bool IsReportPage(std::string_view Start) { return Start.starts_with(PageHead); }

// Index 0 gives "run-1". A link in the overview works only if the row's Anchor holds exactly this
// id.
std::string ReportSectionId(size_t Index) { return "run-" + std::to_string(Index + 1); }

// Writes the page up to the point where the sections begin and leaves the body open. The sections
// follow, then ReportPageTail, so a caller can write a long report piece by piece instead of
// holding it whole.
std::string RenderReportPageHead(const std::vector<ReportOverviewRow>& Overview, size_t Sections,
                                 const std::string& Version) {
  Page P;
  // The overview also has rows for runs that produced no section, so its size is the true count:
  // five rows and four sections read "5 scenarios". Without an overview the number of sections is
  // used.
  const size_t Runs = Overview.empty() ? Sections : Overview.size();
  P.Raw(std::string(PageHead));
  P.Raw("<style>" + std::string(Style) + "</style>\n</head>\n<body>\n");
  P.Raw("<h1>portpolicy-sim report</h1>\n<p class=\"meta\">portpolicy-sim " + HtmlText(Version) + ", " +
        std::to_string(Runs) + (Runs == 1 ? " scenario" : " scenarios") + "</p>\n");
  if (!Overview.empty()) {
    P.Raw("<table class=\"overview\">\n");
    P.Row({"#", "file", "scenario", "result"}, "th");
    for (size_t i = 0; i < Overview.size(); ++i) {
      const ReportOverviewRow& Row = Overview[i];
      const std::string File = Row.File.empty() ? std::string("built-in default scenario") : Row.File;
      // The row is built with Raw because it needs a class and may hold a link. The verdict serves
      // as the class and decides the colour of the last cell.
      P.Raw("<tr class=\"" + Attr(Row.Verdict) + "\"><td>" + std::to_string(i + 1) + "</td><td>");
      // Only runs that ran have a section to go to.
      if (Row.Anchor.empty())
        P.Text(File);
      else
        P.Raw("<a href=\"#" + Attr(Row.Anchor) + "\">" + HtmlText(File) + "</a>");
      P.Raw("</td><td>" + HtmlText(Row.Scenario) + "</td><td>" + HtmlText(Row.Result) + "</td></tr>\n");
    }
    P.Raw("</table>\n");
  }
  return std::move(P.Str());
}

std::string ReportPageTail() { return "</body>\n</html>\n"; }

// Joins the three parts in memory. The sections are appended unescaped and in the given order, so
// they must be finished HTML such as RenderReportSection returns.
std::string RenderReportPage(const std::vector<ReportOverviewRow>& Overview, const std::vector<std::string>& Sections,
                             const std::string& Version) {
  std::string Page = RenderReportPageHead(Overview, Sections.size(), Version);
  for (const std::string& Section : Sections) Page += Section;
  return Page + ReportPageTail();
}

std::string RenderHtmlReport(const std::vector<ReportRun>& Runs, const std::string& Version) {
  std::vector<std::string> Sections;
  // The position in Runs becomes the section's index, which keeps the ids distinct: the first run
  // is "run-1", the second "run-2".
  for (size_t i = 0; i < Runs.size(); ++i) Sections.push_back(RenderReportSection(Runs[i], i));
  // With an empty overview the page has no table of runs, and its heading counts the sections
  // instead.
  return RenderReportPage({}, Sections, Version);
}

}  // namespace sim
