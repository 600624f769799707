// SPDX-License-Identifier: Apache-2.0
// The report of several runs as a person sees it, in headless Chromium: in
// a narrow window the page does not scroll sideways and no label of a
// diagram runs across a lifeline (measured on the glyphs the browser drew);
// printed, every run starts a page of its own and each diagram stands whole
// on one page, all five lanes and its last arrow (the PDF's pages read back
// as text with pdftotext and as pixels with pdftoppm). Skipped when chromium
// or poppler-utils is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/HeadlessChromium.h"

namespace fs = std::filesystem;
using headless::Quote;
using headless::ReadFile;
using headless::Shell;

namespace {

// Three example runs, one of them with three controllers: a page with an
// overview table and three sections.
const char* const Examples[] = {"default.toml", "present-at-start.toml", "drives-batched.toml"};

class ReportPage : public tooltest::ScratchFolder {
 protected:
  ReportPage() : ScratchFolder("portpolicy-report-page-") {}
  void SetUp() override {
    Chrome = headless::FindChromium();
    if (Chrome.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps installs it)";
    ScratchFolder::SetUp();
  }
  // The page of the example runs and of the scenario files Extra.
  void MakePage(const std::vector<fs::path>& Extra = {}) {
    Page = Dir / "report.html";
    std::string Command = std::string(PORTPOLICY_SIM_BINARY) + " --quiet --report " + Quote(Page.string());
    for (const char* E : Examples) Command += " " + Quote(std::string(PORTPOLICY_EXAMPLES_DIR) + "/" + E);
    for (const fs::path& E : Extra) Command += " " + Quote(E.string());
    ASSERT_EQ(Shell(Command + " >/dev/null 2>" + Quote((Dir / "err").string())), 0) << ReadFile(Dir / "err");
    Html = ReadFile(Page);
  }
  void TearDown() override {
    if (!Dir.empty()) ScratchFolder::TearDown();
  }

  std::string Chrome;
  fs::path Page;
  std::string Html;
};

std::string Unescape(std::string S) {
  for (auto [From, To] : {std::pair{"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    for (size_t At = S.find(From); At != std::string::npos; At = S.find(From, At + 1)) S.replace(At, strlen(From), To);
  return S;
}

// What the probe script wrote into the page's data-problems attribute.
std::string Problems(const std::string& Dom) {
  const std::string Key = "data-problems=\"";
  const size_t At = Dom.find(Key);
  if (At == std::string::npos) return "the probe wrote nothing: " + Dom.substr(0, 500);
  return Unescape(Dom.substr(At + Key.size(), Dom.find('"', At + Key.size()) - At - Key.size()));
}

// Run in the page as laid out in an 800-pixel window: the page's width
// against the window's, each diagram's box, each label's drawn box against
// the lifelines other than its arrow's ends, each band's outcome at its end.
constexpr const char* NarrowProbe = R"(<script>
const out = [], root = document.documentElement;
if (root.scrollWidth > root.clientWidth)
  out.push('the page is ' + root.scrollWidth + ' px wide in a window ' + root.clientWidth + ' px wide');
document.querySelectorAll('svg.sequence').forEach((svg, n) => {
  const r = svg.getBoundingClientRect();
  if (r.left < 0 || r.right > root.clientWidth) out.push('diagram ' + n + ' spans x ' + r.left + ' to ' + r.right);
  const lanes = {};
  svg.querySelectorAll('g.lane').forEach(g => { lanes[g.dataset.lane] = +g.querySelector('line').getAttribute('x1'); });
  svg.querySelectorAll('g.step').forEach(g => {
    if (g.dataset.kind === 'treatment') {
      const band = g.querySelector('rect').getBBox(), title = g.querySelector('text.band').getBBox();
      const outcome = g.querySelector('text.outcome');
      if (!outcome) { out.push('diagram ' + n + ': the band ' + g.textContent + ' has no outcome'); return; }
      const o = outcome.getBBox(), end = band.x + band.width;
      if (o.y < title.y + title.height && title.y < o.y + o.height && o.x < title.x + title.width)
        out.push('diagram ' + n + ': the outcome ' + outcome.textContent + ' runs into the band title');
      if (o.x + o.width > end || end - (o.x + o.width) > 30)
        out.push('diagram ' + n + ': the outcome ' + outcome.textContent + ' is not at the end of its band');
      return;
    }
    const note = g.dataset.from === g.dataset.to;
    for (const t of g.querySelectorAll('text')) {
      const b = t.getBBox();
      for (const [lane, x] of Object.entries(lanes)) {
        if (!note && (lane === g.dataset.from || lane === g.dataset.to)) continue;
        if (b.x < x && x < b.x + b.width)
          out.push('diagram ' + n + ': ' + t.textContent + ' runs across the ' + lane + ' lifeline');
      }
    }
  });
});
document.body.setAttribute('data-problems', out.length ? out.join(' | ') : 'none');
</script>
)";

// Besides the examples, names long enough to wrap a note over three lines
// and to cut a band's title, and characters of double width.
TEST_F(ReportPage, NarrowWindowNeitherScrollsSidewaysNorCrossesLifelines) {
  const fs::path Crafted = Dir / "long-names.toml";
  std::string Wide;
  for (int i = 0; i < 40; ++i) Wide += "\xe6\xa9\x9f";  // U+6A5F, two columns wide
  std::ofstream(Crafted) << "name = \"long names\"\n[tokens]\nroot_port_1 = 1\nroot_port_2 = 10\n"
                            "[[controller]]\nname = \"boot drive of the board with a very long name that goes on and "
                            "on past the end of the band and more words still to come\"\nbus = 1\nports = [[0x1C, 0]]\n"
                            "[[controller]]\nname = \""
                         << Wide << "\"\nbus = 2\nports = [[0x1D, 1]]\ninstall = \"after-start\"\n";
  ASSERT_NO_FATAL_FAILURE(MakePage({Crafted}));
  ASSERT_NE(Html.find("<tspan"), std::string::npos) << "no label wrapped";
  ASSERT_NE(Html.find("\u2026</text>"), std::string::npos) << "no label cut";
  const fs::path Probe = Dir / "probe.html";
  std::ofstream(Probe) << Html << NarrowProbe;
  headless::Chromium Browser(Chrome, Dir);
  ASSERT_EQ(Browser.Run(Probe, "--window-size=800,2000 --dump-dom", Dir / "dom.html"), 0) << ReadFile(Browser.Errors());
  EXPECT_EQ(Problems(ReadFile(Dir / "dom.html")), "none");
}

// A P6 image as pdftoppm writes it.
struct Image {
  int Width = 0, Height = 0;
  std::string Pixels;  // RGB, row by row
  bool Is(int X, int Y, int R, int G, int B, int Within) const {
    const size_t At = (size_t(Y) * size_t(Width) + size_t(X)) * 3;
    return std::abs(uint8_t(Pixels[At]) - R) <= Within && std::abs(uint8_t(Pixels[At + 1]) - G) <= Within &&
           std::abs(uint8_t(Pixels[At + 2]) - B) <= Within;
  }
};

Image ReadPpm(const fs::path& P) {
  const std::string Data = ReadFile(P);
  Image I;
  size_t At = 0;
  auto Token = [&] {
    while (At < Data.size() && std::isspace(uint8_t(Data[At]))) ++At;
    const size_t Start = At;
    while (At < Data.size() && !std::isspace(uint8_t(Data[At]))) ++At;
    return Data.substr(Start, At - Start);
  };
  if (Token() != "P6") return I;
  const int W = std::stoi(Token()), H = std::stoi(Token());
  Token();  // the largest value, 255
  ++At;
  if (Data.size() - At < size_t(W) * size_t(H) * 3) return I;
  I.Width = W;
  I.Height = H;
  I.Pixels = Data.substr(At);
  return I;
}

// How many lane title boxes (their fill, #e8eef7) stand side by side whole
// on the page: the most that a row crosses where every box is as wide as
// the widest seen (a box cut at the page's edge is narrower; rows through
// the titles' letters are cut into pieces).
int LaneTitleBoxes(const Image& I) {
  std::vector<std::vector<int>> Rows(size_t(I.Height));
  int Widest = 0;
  for (int Y = 0; Y < I.Height; ++Y)
    for (int X = 0; X < I.Width;) {
      if (!I.Is(X, Y, 0xe8, 0xee, 0xf7, 2)) {
        ++X;
        continue;
      }
      const int Start = X;
      while (X < I.Width && I.Is(X, Y, 0xe8, 0xee, 0xf7, 2)) ++X;
      if (X - Start < 12) continue;
      Rows[size_t(Y)].push_back(X - Start);
      Widest = std::max(Widest, X - Start);
    }
  int Most = 0;
  for (const std::vector<int>& Row : Rows)
    if (std::all_of(Row.begin(), Row.end(), [&](int W) { return W >= Widest - 2; }))
      Most = std::max(Most, int(Row.size()));
  return Most;
}

// Rows of the page that cross a diagram's background (#fcfcfc) for 40
// pixels or more.
int DiagramRows(const Image& I) {
  int Rows = 0;
  for (int Y = 0; Y < I.Height; ++Y) {
    int Run = 0, Longest = 0;
    for (int X = 0; X < I.Width; ++X) {
      Run = I.Is(X, Y, 0xfc, 0xfc, 0xfc, 0) ? Run + 1 : 0;
      Longest = std::max(Longest, Run);
    }
    Rows += Longest >= 40;
  }
  return Rows;
}

// Lines of Text with their blanks squeezed to one space.
std::vector<std::string> SqueezedLines(const std::string& Text) {
  std::vector<std::string> Out(1);
  for (char C : Text) {
    if (C == '\n') {
      Out.emplace_back();
    } else if (C == ' ' || C == '\t') {
      if (!Out.back().empty() && Out.back().back() != ' ') Out.back() += ' ';
    } else {
      Out.back() += C;
    }
  }
  for (std::string& L : Out)
    if (!L.empty() && L.back() == ' ') L.pop_back();
  std::erase_if(Out, [](const std::string& L) { return L.empty(); });
  return Out;
}

TEST_F(ReportPage, PrintedEachRunStartsAPageAndEachDiagramStandsWholeOnOne) {
  const std::string Pdftoppm = headless::FindProgram({"pdftoppm"}), Pdftotext = headless::FindProgram({"pdftotext"});
  if (Pdftoppm.empty() || Pdftotext.empty())
    GTEST_SKIP() << "pdftoppm and pdftotext are not installed (poppler-utils; scripts/deps installs it)";
  ASSERT_NO_FATAL_FAILURE(MakePage());
  const fs::path Pdf = Dir / "report.pdf";
  headless::Chromium Browser(Chrome, Dir);
  ASSERT_EQ(Browser.Run(Page, "--no-pdf-header-footer --print-to-pdf=" + Quote(Pdf.string()), Dir / "print.out"), 0)
      << ReadFile(Browser.Errors());
  ASSERT_EQ(Shell(Quote(Pdftotext) + " -raw " + Quote(Pdf.string()) + " " + Quote((Dir / "report.txt").string())), 0);
  ASSERT_EQ(Shell(Quote(Pdftoppm) + " -r 72 " + Quote(Pdf.string()) + " " + Quote((Dir / "page").string())), 0);

  // The pages' text (pdftotext ends each with a form feed) and images.
  std::vector<std::vector<std::string>> Text;
  const std::string All = ReadFile(Dir / "report.txt");
  for (size_t Start = 0, End; (End = All.find('\f', Start)) != std::string::npos; Start = End + 1)
    Text.push_back(SqueezedLines(All.substr(Start, End - Start)));
  std::vector<fs::path> Images;
  for (const fs::directory_entry& E : fs::directory_iterator(Dir))
    if (E.path().extension() == ".ppm") Images.push_back(E.path());
  std::sort(Images.begin(), Images.end());
  ASSERT_EQ(Images.size(), Text.size());

  // The runs of the page in order, by name.
  struct Run {
    std::string Name;
  };
  std::vector<Run> Runs;
  const std::string Section = "<section class=\"run\" id=\"run-";
  for (size_t At = Html.find(Section); At != std::string::npos; At = Html.find(Section, At + 1)) {
    const size_t Name = Html.find("data-scenario=\"", At) + 15;
    Runs.push_back({Unescape(Html.substr(Name, Html.find('"', Name) - Name))});
  }
  ASSERT_EQ(Runs.size(), std::size(Examples));

  // Each run's heading is the first line of a page, and the run's pages go
  // up to the next one's: no page holds two runs.
  std::vector<size_t> Starts;
  for (const Run& R : Runs) {
    size_t Found = Text.size();
    for (size_t P = 0; P < Text.size() && Found == Text.size(); ++P)
      for (const char* Verdict : {" all met", " NOT met", " no expectations"})
        if (!Text[P].empty() && Text[P][0] == R.Name + Verdict) Found = P;
    EXPECT_LT(Found, Text.size()) << R.Name << ": no page starts with its heading";
    Starts.push_back(Found);
  }
  EXPECT_TRUE(std::is_sorted(Starts.begin(), Starts.end())) << "runs out of order";
  // Each diagram whole: one page shows its five lane title boxes side by
  // side, and no other page any of its background; its heading is on that
  // page, which is one of its run's.
  std::vector<size_t> Lanes, Backgrounds;
  for (size_t P = 0; P < Images.size(); ++P) {
    const Image I = ReadPpm(Images[P]);
    if (LaneTitleBoxes(I) == 5) Lanes.push_back(P);
    if (DiagramRows(I) > 0) Backgrounds.push_back(P);
  }
  ASSERT_EQ(Lanes.size(), Runs.size()) << "pages showing the five lanes whole";
  EXPECT_EQ(Backgrounds, Lanes) << "pages with a part of a diagram";
  for (size_t Run = 0; Run < Runs.size(); ++Run) {
    const size_t P = Lanes[Run];
    const bool Among = Starts[Run] <= P && (Run + 1 == Runs.size() || P < Starts[Run + 1]);
    EXPECT_TRUE(Among || Starts[Run] == Text.size())
        << Runs[Run].Name << ": its diagram on page " << P + 1 << ", not among its pages";
    EXPECT_TRUE(std::find(Text[P].begin(), Text[P].end(), "Sequence of the arrival") != Text[P].end())
        << Runs[Run].Name << ": page " << P + 1 << " has the diagram but not its heading";
  }
}

}  // namespace
