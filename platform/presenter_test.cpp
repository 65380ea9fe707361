/*
 * Checks from the outside which bytes and cells come out of a presenter. The presenter tests fill
 * a PresenterSetup whose descriptors are pipes and whose display is a recorder, make the presenter
 * with MakePresenter, write to it and compare what the pipes and the recorder then hold. Reading a
 * pipe empties it, so each comparison covers what was written since the last one. Lines for a file
 * are held back until a flush or a write to another output, which decides where the tests flush.
 * The colour tests also hold StyleOf and ColourPairs against each other.
 */
#include "platform/presenter.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/presenter_test_support.h"

namespace platform {
namespace {

using testing_display::Pipe;
using testing_display::RecordingDisplay;

// Expands a parametrised capability into readable text, so an expected string shows both the
// capability and its count: "\x1b[C*" with 2 becomes "\x1b[C*(2)".
std::string Up(const std::string& capability, int n) {
  return capability + "(" + std::to_string(n) + ")";
}

// The one-cell moves up1 and right1 stay unset here, so a move in the output must have come
// through expand.
LineCapabilities XtermLike() {
  LineCapabilities caps;
  caps.up = "\x1b[A*";
  caps.right = "\x1b[C*";
  caps.erase_to_end_of_line = "\x1b[K";
  caps.maps_newline = true;
  caps.expand = Up;
  return caps;
}

// Everything on the controlling terminal (a pipe here), or parts elsewhere.
struct Outputs {
  // The setup carries these descriptors and a pointer to the display, so an Outputs has to outlive
  // the presenter made from it; the tests declare it first.
  Pipe terminal, out, err;
  RecordingDisplay display;
  // Outputs that are the terminal share one pipe, so a single Take shows their text in the order
  // it was written. kOtherTerminal gets the same pipe as kFile; just the kind tells the presenter
  // them apart.
  PresenterSetup Setup(OutputKind out_kind, OutputKind err_kind, bool addressable = true) {
    PresenterSetup s;
    s.terminal_fd = terminal.fd();
    s.addressable = addressable;
    s.stdout_fd = out_kind == OutputKind::kTheTerminal ? terminal.fd() : out.fd();
    s.stderr_fd = err_kind == OutputKind::kTheTerminal ? terminal.fd() : err.fd();
    s.stdout_kind = out_kind;
    s.stderr_kind = err_kind;
    s.terminal_charset = Charset::kUtf8;
    s.file_charset = Charset::kUtf8;
    s.caps = XtermLike();
    s.display = &display;
    // With no interval between redraws a write is drawn at once, and frames and puts can be
    // counted without waiting.
    s.present_interval = std::chrono::milliseconds(0);
    return s;
  }
  // A full-screen program on the terminal, its screen shown.
  std::unique_ptr<Presenter> FullScreen(Screen& screen) {
    PresenterSetup s = Setup(OutputKind::kTheTerminal, OutputKind::kTheTerminal);
    s.full_screen = true;
    auto p = MakePresenter(s, screen);
    p->VideoModeSet();
    return p;
  }
};

TEST(TheLineWriter, WritesConsoleTextOnTheTerminalAsThePcScreenWouldScrollIt) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
    bool maps_newline = true;
  };
  // Exactly one full row. The wrap comes right after glyph 80, so a CR LF that follows it ends the
  // new, empty row: the expected text has two line ends for one in the input.
  const std::string a80(80, 'a');
  // In "ab\ncd" the LF leaves the PC cursor in column 3. A terminal that maps LF to CR LF lands in
  // column 1, so the writer returns with CR and moves right by 2; without the mapping a plain LF
  // is enough. In "ab\b\b\bc" the first two BS go from column 3 to 1 and the third is dropped. The
  // glyph after 79 letters takes three bytes in UTF-8 but one column, so z is the first to wrap.
  const Case kCases[] = {
      {"a short line", "Done!\r\n", "Done!\r\n"},
      {"a long line wraps after 80 glyphs", a80 + "bcd\r\n", a80 + "\r\nbcd\r\n"},
      {"80 glyphs and CR LF leave an empty line, as on the PC", a80 + "\r\n", a80 + "\r\n\r\n"},
      {"LF keeps the column", "ab\ncd", "ab\n\r\x1b[C*(2)cd"},
      {"LF keeps the column where LF is not CR LF", "ab\ncd", "ab\ncd", false},
      {"LF at column 1 is LF", "\r\nx", "\r\nx"},
      {"BS moves back, not past the line's start", "ab\b\b\bc", "ab\b\bc"},
      {"BEL is not written", "a\ab", "ab"},
      {"code page 437 glyphs in UTF-8", "\xC9\xCD\xBB \x18\x01",
       "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x86\x91\xE2\x98\xBA"},
      {"a wrapped glyph counts once", std::string(79, 'a') + "\xC4z",
       std::string(79, 'a') + "\xE2\x94\x80\r\nz"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Outputs o;
    PresenterSetup s = o.Setup(OutputKind::kTheTerminal, OutputKind::kTheTerminal);
    s.caps.maps_newline = c.maps_newline;
    Screen screen;
    auto p = MakePresenter(s, screen);
    ASSERT_TRUE(p->Write(Stream::kConsole, c.text));
    ASSERT_TRUE(p->Flush());
    EXPECT_EQ(o.terminal.Take(), c.expected);
  }
}

TEST(TheLineWriter, WritesLinesOnOtherOutputsAsUnixProgramsDo) {
  struct Case {
    const char* name;
    OutputKind kind;
    std::string text;
    std::string expected;
  };
  // Longer than a row of 80, so a wrap would show up as an extra line end.
  const std::string a90(90, 'a');
  const Case kCases[] = {
      {"a file loses the CR", OutputKind::kFile, "one\r\ntwo\r\n", "one\ntwo\n"},
      {"a file is never wrapped", OutputKind::kFile, a90 + "\r\n", a90 + "\n"},
      {"another terminal keeps CR and LF, unwrapped", OutputKind::kOtherTerminal, a90 + "\r\n",
       a90 + "\r\n"},
      {"a file gets the reader's characters", OutputKind::kFile, "\xB0\r\n", "\xE2\x96\x91\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Outputs o;
    Screen screen;
    // Console text goes to standard output here because output_is_stdout is left false; the
    // terminal exists but must stay empty.
    auto p = MakePresenter(o.Setup(c.kind, OutputKind::kFile), screen);
    ASSERT_TRUE(p->Write(Stream::kConsole, c.text));
    ASSERT_TRUE(p->Flush());
    EXPECT_EQ(o.out.Take(), c.expected);
    EXPECT_EQ(o.terminal.Take(), "");
  }
}

TEST(TheLineWriter, HoldsAFilesLinesUntilFlushedAndKeepsTheOrderOfTwoOutputs) {
  Outputs o;
  Screen screen;
  // Standard output and standard error are one file (2>&1): the listing's
  // program writes its console text on standard error.
  PresenterSetup s = o.Setup(OutputKind::kFile, OutputKind::kFile);
  // Two line outputs now share one descriptor, each with its own held text. The writes go to
  // standard error, standard output and standard error again; unless a switch first writes out
  // what the other output holds, "KEYWORD" could land before "banner".
  s.stderr_fd = s.stdout_fd;
  s.output_is_stdout = true;
  auto p = MakePresenter(s, screen);
  ASSERT_TRUE(p->Write(Stream::kConsole, "banner\r\n"));
  EXPECT_EQ(o.out.Take(), "") << "held back";
  ASSERT_TRUE(p->Write(Stream::kStdOut, "KEYWORD\n"));
  ASSERT_TRUE(p->Write(Stream::kConsole, "end\r\n"));
  ASSERT_TRUE(p->Flush());
  EXPECT_EQ(o.out.Take(), "banner\nKEYWORD\nend\n");
}

TEST(TheLineWriter, TurnsAPromptsCursorMovesIntoLineOperations) {
  Outputs o;
  Screen screen;
  auto p = MakePresenter(o.Setup(OutputKind::kTheTerminal, OutputKind::kTheTerminal), screen);
  // The text leaves the cursor at row 4, column 1. Going to row 2 is then up 2 and CR, and going
  // on to row 1 is up 1 and CR, as the expected bytes show.
  ASSERT_TRUE(p->Write(Stream::kPrompt, "line\r\n\r\n      Press a key\r\n"));
  ASSERT_TRUE(p->GotoXY(Stream::kPrompt, 1, 2));
  ASSERT_TRUE(p->ClrEol(Stream::kPrompt));
  ASSERT_TRUE(p->GotoXY(Stream::kPrompt, 1, 1));
  ASSERT_TRUE(p->Write(Stream::kPrompt, "X"));
  EXPECT_EQ(o.terminal.Take(),
            "line\r\n\r\n      Press a key\r\n"
            "\x1b[A*(2)\r\x1b[K\x1b[A*(1)\rX");
  // A prompt on the terminal is written on the virtual screen as well, and its cursor follows the
  // same moves.
  EXPECT_EQ(screen.Get(1, 1).ch, 'X');
}

TEST(TheLineWriter, WithoutParametrisedMovesRepeatsTheOneCellOnes) {
  Outputs o;
  Screen screen;
  PresenterSetup s = o.Setup(OutputKind::kTheTerminal, OutputKind::kTheTerminal);
  // Clears the parametrised moves as well as expand, so the writer has to repeat up1 and right1.
  s.caps = LineCapabilities{};
  s.caps.up1 = "^";
  s.caps.right1 = ">";
  s.caps.maps_newline = true;
  auto p = MakePresenter(s, screen);
  // The last LF keeps column 3 and gives "\n\r>>" on row 4. Going to column 3 of row 1 is three
  // times up, then CR and twice right, although the column was already right: the column is
  // rebuilt from the row's start.
  ASSERT_TRUE(p->Write(Stream::kConsole, "abc\r\n\r\nxy\n"));
  ASSERT_TRUE(p->GotoXY(Stream::kConsole, 3, 1));
  EXPECT_EQ(o.terminal.Take(), "abc\r\n\r\nxy\n\r>>^^^\r>>");
}

// Where each stream goes, by what the outputs are: "T" the terminal, "O"
// standard output, "E" standard error, "-" nowhere but the screen.
TEST(Routes, FollowTheProgramAndItsOutputs) {
  struct Case {
    const char* name;
    OutputKind out, err;
    bool output_is_stdout, full_screen, addressable, has_terminal;
    const char* console;
    const char* std_out;
    const char* prompt;
    const char* window;
  };
  using K = OutputKind;
  const K T = K::kTheTerminal, F = K::kFile;
  // A terminal that is not addressable wins over full_screen: the last case gets the same routes
  // as a line program on a dumb terminal.
  const Case kCases[] = {
      {"a line program on the terminal", T, T, false, false, true, true, "T", "T", "T", "-"},
      {"its output redirected", F, T, false, false, true, true, "O", "O", "T", "-"},
      {"a listing redirected, errors on the terminal", F, T, true, false, true, true, "T", "O", "T",
       "-"},
      {"a listing on the terminal", T, T, true, false, true, true, "T", "T", "T", "-"},
      {"a listing and its errors redirected", F, F, true, false, true, true, "E", "O", "T", "-"},
      {"no terminal", F, F, false, false, false, false, "O", "O", "O", "O"},
      {"a listing, no terminal", F, F, true, false, false, false, "E", "O", "O", "E"},
      {"a dumb terminal", T, T, false, false, false, true, "T", "T", "T", "T"},
      {"a dumb terminal, output redirected", F, T, false, false, false, true, "O", "O", "T", "T"},
      {"full screen", T, T, false, true, true, true, "-", "-", "-", "-"},
      {"full screen, output redirected", F, T, false, true, true, true, "-", "O", "-", "-"},
      {"full screen on a dumb terminal writes lines", T, T, false, true, false, true, "T", "T", "T",
       "T"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Outputs o;
    PresenterSetup s = o.Setup(c.out, c.err, c.addressable);
    s.output_is_stdout = c.output_is_stdout;
    s.full_screen = c.full_screen;
    // Both go together, since a display is required just when there is a terminal.
    if (!c.has_terminal) {
      s.terminal_fd = -1;
      s.display = nullptr;
    }
    Screen screen;
    auto p = MakePresenter(s, screen);
    // Runs one write and names the pipes it reached. The flush brings out held lines, and emptying
    // all three pipes keeps them out of the next call's answer. Text that reached two outputs
    // would give two letters, such as "TO", and fail the comparison.
    auto where = [&](auto write) {
      EXPECT_TRUE(write());
      EXPECT_TRUE(p->Flush());
      std::string seen;
      if (!o.terminal.Take().empty()) seen += "T";
      if (!o.out.Take().empty()) seen += "O";
      if (!o.err.Take().empty()) seen += "E";
      return seen.empty() ? std::string("-") : seen;
    };
    std::string console, std_out, prompt, window;
    console = where([&] { return p->Write(Stream::kConsole, "c\r\n"); });
    std_out = where([&] { return p->Write(Stream::kStdOut, "s\n"); });
    prompt = where([&] { return p->Write(Stream::kPrompt, "p\r\n"); });
    window = where([&] { return p->WindowLine("w"); });
    EXPECT_EQ(console, c.console);
    EXPECT_EQ(std_out, c.std_out);
    EXPECT_EQ(prompt, c.prompt);
    EXPECT_EQ(window, c.window);
  }
}

TEST(AWindowOfALineProgram, IsAVisitThatKeepsTheLinesOutOfItsWay) {
  Outputs o;
  Screen screen;
  auto p = MakePresenter(o.Setup(OutputKind::kTheTerminal, OutputKind::kTheTerminal), screen);
  ASSERT_TRUE(p->Write(Stream::kConsole, "before\r\n"));
  ASSERT_TRUE(p->WindowOpened(10));
  EXPECT_TRUE(o.display.in_cells);
  EXPECT_GT(o.display.frames, 0);
  // While the window is up this line goes to the virtual screen alone; the terminal's pipe must
  // not show it afterwards.
  ASSERT_TRUE(p->Write(Stream::kConsole, "during\r\n"));
  p->WindowClosed();
  EXPECT_FALSE(o.display.in_cells);
  ASSERT_TRUE(p->Write(Stream::kConsole, "after\r\n"));
  EXPECT_EQ(o.terminal.Take(), "before\r\nafter\r\n");
  // Index 1 is the screen's second row, below "before".
  EXPECT_EQ(ScreenRows(screen)[1], "during");
}

TEST(AWindowOfALineProgram, NeedsItsRowsAndOneMore) {
  Outputs o;
  // A window down to row 10 needs 10 + 1 = 11 rows and just fits. The second one, opened while the
  // first is still up, needs 12 + 1 = 13.
  o.display.rows = 11;
  Screen screen;
  auto p = MakePresenter(o.Setup(OutputKind::kTheTerminal, OutputKind::kTheTerminal), screen);
  ASSERT_TRUE(p->WindowOpened(10));
  EXPECT_TRUE(p->CellsShown());
  ASSERT_TRUE(p->WindowOpened(12));
  p->Draw(false);
  EXPECT_EQ(o.display.too_small_for, 13);
  EXPECT_FALSE(p->CellsShown());
  // The terminal grows; the next Draw asks for its size again, and even with all false it must
  // erase and repaint everything, because the message has overwritten the cells.
  o.display.rows = 13;
  p->Draw(false);
  EXPECT_TRUE(p->CellsShown());
  EXPECT_TRUE(o.display.last_erase) << "the message is wiped";
  EXPECT_TRUE(o.display.last_repaint_all);
}

TEST(AFullScreenProgram, NeedsTheRowsItsScreenAndItsWindowsUse) {
  Outputs o;
  o.display.rows = 24;
  Screen screen;
  PresenterSetup s = o.Setup(OutputKind::kTheTerminal, OutputKind::kTheTerminal);
  s.full_screen = true;
  // The need is the larger of the screen's rows and the lowest window row, without the extra row
  // of a line program's window: 24 fits, a window down to row 25 needs 25, and closing it brings
  // the need back to 24.
  s.screen_rows = 24;
  auto p = MakePresenter(s, screen);
  p->VideoModeSet();
  EXPECT_TRUE(p->CellsShown());
  EXPECT_EQ(o.display.too_small_for, 0);
  ASSERT_TRUE(p->WindowOpened(25));
  p->Draw(false);
  EXPECT_FALSE(p->CellsShown());
  EXPECT_EQ(o.display.too_small_for, 25);
  p->WindowClosed();
  p->Draw(false);
  EXPECT_TRUE(p->CellsShown());
  // Without rows of its own a full-screen program needs all 25.
  Outputs full;
  full.display.rows = 24;
  Screen other;
  auto q = full.FullScreen(other);
  EXPECT_FALSE(q->CellsShown());
  EXPECT_EQ(full.display.too_small_for, 25);
}

TEST(AFullScreenProgram, DrawsOnlyTheRowsThatChanged) {
  Outputs o;
  Screen screen;
  auto p = o.FullScreen(screen);
  // Showing the screen has drawn each cell once; the counter is reset so that the next check sees
  // the write alone.
  EXPECT_EQ(o.display.puts, kScreenColumns * kScreenRows);
  o.display.puts = 0;
  screen.GotoXY(1, 3);
  ASSERT_TRUE(p->Write(Stream::kConsole, "row three"));
  // Nine glyphs changed, yet the whole row is put again: changes are tracked by row.
  EXPECT_EQ(o.display.puts, kScreenColumns);
  EXPECT_EQ(o.display.At(3, 1).ch, 'r');
  EXPECT_EQ(o.terminal.Take(), "") << "nothing as lines";
}

TEST(AFullScreenProgram, WritesItsLinesAmongTheChildrensWhileTheTerminalIsLent) {
  Outputs o;
  Screen screen;
  auto p = o.FullScreen(screen);
  ASSERT_TRUE(p->HandOver());
  EXPECT_TRUE(o.display.handed_over);
  EXPECT_FALSE(o.display.in_cells);
  ASSERT_TRUE(p->Write(Stream::kConsole, "Press Any Key To Continue ...\r\n"));
  EXPECT_EQ(o.terminal.Take(), "Press Any Key To Continue ...\r\n");
  // Reset so that the count below is of frames drawn by TakeBack.
  o.display.frames = 0;
  p->TakeBack();
  // The recorder's own TakeBack does not enter the cells, so this holds only if the presenter
  // calls EnterCells after it.
  EXPECT_TRUE(o.display.in_cells);
  EXPECT_EQ(o.display.frames, 1);
  EXPECT_TRUE(o.display.last_repaint_all) << "whatever the child left, every cell again";
}

TEST(AFullScreenProgram, LeavesItsLastScreenReadableWhenAskedTo) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    Outputs o;
    Screen screen;
    auto p = o.FullScreen(screen);
    // Row 1 stays blank. The kept screen is written from the top down to its last used row, which
    // gives an empty line, "Halted" and none of the blank rows below.
    screen.GotoXY(1, 2);
    ASSERT_TRUE(p->Write(Stream::kConsole, "Halted"));
    ASSERT_TRUE(p->Finish(keep));
    EXPECT_FALSE(o.display.in_cells);
    EXPECT_EQ(o.terminal.Take(), keep ? "\r\nHalted\r\n" : "");
  }
}

TEST(ErrorLines, WaitForTheNormalScreenWhenTheTerminalShowsCells) {
  Outputs o;
  Screen screen;
  auto p = o.FullScreen(screen);
  // The glyph at the end checks that error lines are converted to the terminal's character set,
  // also when they are held back.
  ASSERT_TRUE(p->ErrorLine("clean-spells: Unable to write \xC4"));
  EXPECT_EQ(o.terminal.Take(), "") << "held back while the cells are shown";
  ASSERT_TRUE(p->Finish(false));
  EXPECT_EQ(o.terminal.Take(), "clean-spells: Unable to write \xE2\x94\x80\n");
}

TEST(ErrorLines, FollowTheConsoleLinesWrittenBefore) {
  Outputs o;
  Screen screen;
  PresenterSetup s = o.Setup(OutputKind::kFile, OutputKind::kFile);
  s.stderr_fd = s.stdout_fd;  // 2>&1
  auto p = MakePresenter(s, screen);
  ASSERT_TRUE(p->Write(Stream::kConsole, "Done!\r\n"));
  ASSERT_TRUE(p->ErrorLine("quomba: Unable to locate file"));
  // Read without a flush: an error line goes out at once and takes the console line held for the
  // other output ahead of it.
  EXPECT_EQ(o.out.Take(), "Done!\nquomba: Unable to locate file\n");
}

// The colour mapping, as cells reach the display.
TEST(Colours, EveryAttributeGetsItsPairAndAttributes) {
  struct Case {
    int colours;
    uint8_t attr;
    CellStyle expected;
  };
  // The XOR with 0x07 makes light grey on black pair 0. With 16 colours the pair takes the low
  // seven bits: 0x1F gives 0x18. With 8 it is background * 8 + foreground without the bright bit,
  // which sets the first flag instead: 0x1F gives 15 ^ 7 = 8. Bit 0x80 sets the last flag. Without
  // colours the pair stays 0 and the flags carry everything.
  const Case kCases[] = {
      {16, 0x07, {0, false, false, false}},
      {16, 0x1F, {0x1F ^ 0x07, false, false, false}},
      {16, 0x70, {0x77, false, false, false}},
      {16, 0x8E, {0x0E ^ 0x07, false, false, true}},
      {8, 0x07, {0, false, false, false}},
      {8, 0x1F, {(1 * 8 + 7) ^ 0x07, true, false, false}},
      {8, 0x4E, {(4 * 8 + 6) ^ 0x07, true, false, false}},
      {8, 0xF0, {(7 * 8) ^ 0x07, false, false, true}},
      {0, 0x07, {0, false, false, false}},
      {0, 0x70, {0, false, true, false}},
      {0, 0x0F, {0, true, false, false}},
      {0, 0x9F, {0, true, true, true}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.colours << " colours, attribute " << int{c.attr});
    Outputs o;
    o.display.colours = c.colours;
    Screen screen;
    auto p = o.FullScreen(screen);
    // Put on the screen takes column then row, At on the display row then column. It bypasses the
    // presenter, so the Draw below is needed to bring the cell out.
    screen.Put(5, 7, Cell{'x', c.attr});
    p->Draw(false);
    EXPECT_EQ(o.display.At(7, 5).style, c.expected);
    EXPECT_EQ(o.display.At(7, 5).ch, 'x');
  }
}

TEST(Colours, ThePairsSetUpAreTheOnesTheAttributesUse) {
  for (const int colours : {16, 8}) {
    SCOPED_TRACE(colours);
    const std::vector<ColourPair> pairs = ColourPairs(colours);
    // 128 combinations of colours with 16 and 64 with 8, less pair 0, which needs no setting up.
    EXPECT_EQ(pairs.size(), colours == 16 ? 127u : 63u);
    for (int attr = 0; attr < 256; ++attr) {
      const CellStyle style = StyleOf(static_cast<uint8_t>(attr), colours);
      // The mask leaves out blinking and brightness: with 8 colours 0x0F also has pair 0, as its
      // brightness is a flag and not part of the pair.
      if (style.pair == 0) {
        // Light grey on black, the default pair.
        EXPECT_EQ(attr & 0x77, 0x07) << attr;
        continue;
      }
      bool found = false;
      for (const ColourPair& p : pairs) found = found || p.pair == style.pair;
      EXPECT_TRUE(found) << attr;
    }
  }
  // Bright white on blue: ANSI 15 on 4 with 16 colours; 7 on 4 (and bold) with 8.
  const auto find = [](int colours, short pair) {
    for (const ColourPair& p : ColourPairs(colours)) {
      if (p.pair == pair) return p;
    }
    // An empty pair for a number that is not set up, which then fails the comparison below.
    return ColourPair{};
  };
  EXPECT_EQ(find(16, StyleOf(0x1F, 16).pair), (ColourPair{0x18, 15, 4}));
  EXPECT_EQ(find(8, StyleOf(0x1F, 8).pair), (ColourPair{15 ^ 7, 7, 4}));
  // The PC's colour bits run blue, green, red from the lowest, ANSI's the other way round, so bits
  // 0 and 2 swap: foreground 6 becomes 3 and background 4 becomes 1.
  EXPECT_EQ(find(16, StyleOf(0x46, 16).pair), (ColourPair{0x41, 3, 1}));
}

TEST(FailedWrites, AreReturnedAndTheReportGoesToStandardError) {
  Outputs o;
  Screen screen;
  PresenterSetup s = o.Setup(OutputKind::kFile, OutputKind::kFile, false);
  s.terminal_fd = -1;
  s.display = nullptr;
  // Writing to /dev/full fails with "no space left", a failure that can be had at will.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  s.stdout_fd = full;
  auto p = MakePresenter(s, screen);
  EXPECT_TRUE(p->Write(Stream::kConsole, "held\r\n")) << "a file's lines are held back";
  EXPECT_FALSE(p->Flush());
  // The output has failed by now, so even a line that would otherwise be held back returns false
  // at once.
  EXPECT_FALSE(p->Write(Stream::kConsole, "dropped\r\n"));
  EXPECT_TRUE(p->ReportLine("Runtime error 101"));
  EXPECT_EQ(o.err.Take(), "Runtime error 101\n");
  close(full);
}

}  // namespace
}  // namespace platform
