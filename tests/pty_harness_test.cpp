/*
 * Runs small shell scripts through the harness and checks what it reports against results worked
 * out by hand. The PtyProgram tests start a script in a pseudo-terminal, wait for a marker text,
 * silence or exit, then read cells, modes or the exit code back. Waiting comes before reading
 * because output reaches the emulated screen while a wait runs. Scripts that must stay alive
 * during the checks end in a shell read, which a carriage return releases. The RunWithoutTerminal
 * tests take captured streams from one finished call instead, and the Support tests cover the file
 * and directory helpers the others lean on.
 */
#include "tests/pty_harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support.h"

namespace testing_support {
namespace {

using std::chrono::milliseconds;

// Fields left out keep their PtyOptions defaults, so a script gets an 80x25 xterm-256color
// terminal as its standard input unless the caller changes the returned options before Start.
PtyOptions Shell(std::string script) {
  return PtyOptions{.argv = {"/bin/sh", "-c", std::move(script)}};
}

RunOptions ShellRun(std::string script) {
  return RunOptions{.argv = {"/bin/sh", "-c", std::move(script)}};
}

TEST(PtyProgramScreen, TextCursorAndDumpReadBack) {
  PtyProgram p;
  // The doubled backslashes leave the escapes for the shell's printf to decode. The final read
  // holds the shell open until Enter is sent below.
  ASSERT_TRUE(p.Start(Shell("printf 'hello\\n\\033[5;10Hworld\\033[?25l'; read x"))) << p.Error();
  ASSERT_TRUE(p.WaitForText("world")) << p.Dump();
  // The hide-cursor sequence follows "world" in the output, so the text can be on the screen
  // before the sequence has been read. It needs a wait of its own.
  ASSERT_TRUE(p.WaitFor([&] { return !p.CursorVisible(); })) << p.Dump();
  EXPECT_EQ(p.RowText(1), "hello");
  // The cursor was placed at column 10, which leaves nine blanks in front. Leading blanks are kept
  // in RowText; trailing ones are trimmed.
  EXPECT_EQ(p.RowText(5), "         world");
  EXPECT_EQ(p.RowText(2), "");
  EXPECT_EQ(p.Find("world"), (ScreenPos{10, 5}));
  EXPECT_FALSE(p.Find("planet"));
  EXPECT_EQ(p.CharAt(10, 5), U'w');
  EXPECT_EQ(p.CharAt(80, 25), U' ');
  // "world" fills columns 10 to 14, so the cursor rests on 15.
  EXPECT_EQ(p.CursorCol(), 15);
  EXPECT_EQ(p.CursorRow(), 5);
  EXPECT_EQ(p.ScreenText().size(), 25u);
  EXPECT_NE(p.Dump().find(" 5|         world\n"), std::string::npos) << p.Dump();
  // The script wrote a bare newline; the pty's output processing put the carriage return in front
  // of it.
  EXPECT_NE(p.RawOutput().find("hello\r\n"), std::string::npos);
  p.SendKey(Key::kEnter);
  EXPECT_EQ(p.WaitExit(), 0);
  // The screen outlives the program.
  EXPECT_EQ(p.RowText(1), "hello");
}

TEST(PtyProgramScreen, ColoursReadBackAsPcAttributes) {
  struct Case {
    const char* sgr;
    uint8_t attr;
  };
  // The expected byte is blink * 0x80 + background * 0x10 + foreground, in PC colour order, where
  // red and blue, and likewise yellow and cyan, trade places with ANSI. For "33;41;5", ANSI
  // foreground 3 is PC 6 and background 1 is PC 4, so 0x80 + 0x40 + 0x06 = 0xC6.
  const Case kCases[] = {
      {"", 0x07},                     // default colours
      {"\\033[44;97m", 0x1F},         // bright white (16-colour form) on blue
      {"\\033[47;30m", 0x70},         // black on light grey
      {"\\033[36;42m", 0x23},         // cyan on green: ANSI and PC orders differ
      {"\\033[35;46m", 0x35},         // magenta on cyan
      {"\\033[33;41;5m", 0xC6},       // brown on red, blinking
      {"\\033[1;34;40m", 0x09},       // bright blue in the 8-colour bold form
      {"\\033[94m", 0x09},            // bright blue in the 16-colour form
      {"\\033[1m", 0x0F},             // bold default colour: bright white
      {"\\033[38;5;12m", 0x09},       // 256-colour index of bright blue
      {"\\033[38;2;0;0;200m", 0x01},  // RGB near blue
      {"\\033[104;31m", 0x14},        // a bright background counts as its ordinary colour
      {"\\033[7m", 0x70},             // reverse video of the defaults
      {"\\033[7;31;44m", 0x41},       // reverse swaps the shown colours
  };
  std::string script = "printf '";
  int row = 1;
  // Case n puts one X at column 1 of row n and then resets the pen, so a case cannot colour the
  // next one. The checking loop below walks the rows in the same order.
  for (const auto& c : kCases)
    script += "\\033[" + std::to_string(row++) + ";1H" + c.sgr + "X\\033[0m";
  script += "\\033[25;1HDONE'; read x";
  PtyProgram p;
  ASSERT_TRUE(p.Start(Shell(script))) << p.Error();
  ASSERT_TRUE(p.WaitForText("DONE")) << p.Dump();
  row = 1;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sgr);
    EXPECT_EQ(p.CharAt(1, row), U'X');
    EXPECT_EQ(p.AttrAt(1, row), c.attr) << p.AttrDump();
    // Column 2 was not written, so it must still show the default colours.
    EXPECT_EQ(p.AttrAt(2, row), 0x07) << "attributes leak past the reset";
    ++row;
  }
  // Row 6 holds the "33;41;5" case. CellAt gives the ANSI palette indexes 3 and 1 for the cell
  // that AttrAt reports as PC colours 6 and 4.
  TerminalCell blinking = p.CellAt(1, 6);
  EXPECT_TRUE(blinking.blink);
  EXPECT_EQ(blinking.fg, 3);
  EXPECT_EQ(blinking.bg, 1);
  // Row 1 set no colour. A default colour stays -1 in the cell and becomes 7 or 0 only in AttrAt.
  EXPECT_EQ(p.CellAt(1, 1).fg, -1);
  EXPECT_NE(p.AttrDump().find(" 2| 1-1:1F 2-80:07\n"), std::string::npos) << p.AttrDump();
}

TEST(PtyProgramScreen, GlyphsReadBackAsCp437) {
  struct Case {
    const char* utf8;
    char32_t ch;
    uint8_t cp437;
  };
  const Case kCases[] = {
      {"\u2554", U'\u2554', 201},  // double box corner
      {"\u263A", U'\u263A', 1},    // the smiley of the control range
      {"\u2191", U'\u2191', 24},   // up arrow
      {"\u2592", U'\u2592', 177},  // medium shade
      {"A", U'A', 65},
      {"\u20AC", U'\u20AC', '?'},  // no code page 437 glyph
  };
  // The glyphs are one column wide each, so the case at index i lands in column i + 1 of row 1.
  std::string text;
  for (const auto& c : kCases) text += c.utf8;
  PtyProgram p;
  ASSERT_TRUE(p.Start(Shell("printf '%s' '" + text + "'; printf '\\033[3;1HDONE'; read x")))
      << p.Error();
  ASSERT_TRUE(p.WaitForText("DONE")) << p.Dump();
  int col = 1;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(p.CharAt(col, 1), c.ch);
    EXPECT_EQ(p.Cp437At(col, 1), c.cp437);
    ++col;
  }
  EXPECT_EQ(p.RowText(1), text);
  // The literal is split because the A after \xB1 would otherwise be read as another hex digit.
  // The seventh byte is a blank: RowCp437 covers the whole row, beyond the six glyphs.
  EXPECT_EQ(p.RowCp437(1).substr(0, 7), std::string("\xC9\x01\x18\xB1"
                                                    "A? ",
                                                    7));
  // The column counts cells, not bytes: the two glyphs in front take three UTF-8 bytes each, yet
  // the match is at column 3.
  EXPECT_EQ(p.Find("\u2191\u2592A"), (ScreenPos{3, 1}));
}

TEST(PtyProgramScreen, AlternateScreenHidesAndRestoresTheMainOne) {
  PtyProgram p;
  // Sequence 1049 switches to the alternate screen and back. The cursor is homed after the switch
  // so that "alt screen" starts at column 1, as the row comparison below requires.
  ASSERT_TRUE(
      p.Start(Shell("printf 'main'; printf '\\033[?1049h\\033[Halt screen'; read x; "
                    "printf '\\033[?1049l'")))
      << p.Error();
  ASSERT_TRUE(p.WaitForText("alt screen")) << p.Dump();
  EXPECT_TRUE(p.AltScreen());
  EXPECT_EQ(p.RowText(1), "alt screen");
  EXPECT_FALSE(p.ScreenContains("main")) << p.Dump();
  p.SendKey(Key::kEnter);
  ASSERT_EQ(p.WaitExit(), 0);
  EXPECT_FALSE(p.AltScreen());
  EXPECT_EQ(p.RowText(1), "main") << p.Dump();
}

TEST(PtyProgramScreen, ScrollbackHoldsTheLinesThatScrolledOff) {
  PtyProgram p;
  // No read is needed at the end, since WaitExit takes in the output to its end and the screen
  // stays readable afterwards.
  ASSERT_TRUE(p.Start(Shell("seq 1 40"))) << p.Error();
  ASSERT_EQ(p.WaitExit(), 0);
  // 40 lines and the empty one after them on 25 rows: 16 scrolled off.
  ASSERT_EQ(p.Scrollback().size(), 16u);
  EXPECT_EQ(p.Scrollback().front(), "1");
  EXPECT_EQ(p.Scrollback().back(), "16");
  EXPECT_EQ(p.RowText(1), "17");
  const auto all = p.AllLines();
  // 16 scrolled lines plus 25 screen rows make 41. Index 39 is the fortieth line, and the last
  // entry is the empty row the cursor is on.
  ASSERT_EQ(all.size(), 41u);
  EXPECT_EQ(all[39], "40");
}

TEST(PtyProgramScreen, ApplicationModesPenAndSettingsReadBack) {
  PtyProgram p;
  // The first half turns echo off, sets both application modes and leaves the pen bold red without
  // a reset. After the first read, the second half undoes these one by one, so the same getters
  // are checked in both states.
  ASSERT_TRUE(
      p.Start(Shell("stty -echo; printf '\\033[?1h\\033=\\033[1;31mSET'; read x; "
                    "stty echo; printf '\\033[?1l\\033>\\033[0mCLEARED'; read x")))
      << p.Error();
  ASSERT_TRUE(p.WaitForText("SET")) << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  EXPECT_TRUE(p.CursorKeysApplication());
  EXPECT_TRUE(p.KeypadApplication());
  EXPECT_FALSE(p.PenIsDefault());
  auto modes = p.Modes();
  ASSERT_TRUE(modes.has_value());
  EXPECT_EQ(modes->c_lflag & ECHO, 0u) << DescribeModes(*modes);
  EXPECT_FALSE(SameModes(*modes, p.StartModes()));
  // Turning echo off leaves carriage return to newline translation on, so this byte still ends the
  // shell's read.
  p.SendText("\r");
  ASSERT_TRUE(p.WaitForText("CLEARED")) << p.Dump();
  ASSERT_TRUE(p.WaitQuiet());
  EXPECT_FALSE(p.CursorKeysApplication());
  EXPECT_FALSE(p.KeypadApplication());
  EXPECT_TRUE(p.PenIsDefault());
  modes = p.Modes();
  ASSERT_TRUE(modes.has_value());
  // The full settings are compared, not just the echo flag, so another field that failed to return
  // to its starting value would show up too.
  EXPECT_TRUE(SameModes(*modes, p.StartModes()))
      << DescribeModes(*modes) << " against " << DescribeModes(p.StartModes());
  p.SendText("\r");
  EXPECT_EQ(p.WaitExit(), 0);
}

TEST(PtyProgramScreen, BellIsCounted) {
  PtyProgram p;
  ASSERT_TRUE(p.Start(Shell("printf '\\a\\a'"))) << p.Error();
  ASSERT_EQ(p.WaitExit(), 0);
  EXPECT_EQ(p.BellCount(), 2);
}

TEST(PtyProgramScreen, OutputIsReadToTheEndAfterExit) {
  PtyProgram p;
  // The shell exits right after its last line, when output may still be waiting in the pty.
  // WaitExit has to see both the exit and the end of output, or the last lines would be lost.
  ASSERT_TRUE(p.Start(Shell("i=0; while [ $i -lt 3000 ]; do i=$((i+1)); echo \"line $i\"; done")))
      << p.Error();
  ASSERT_EQ(p.WaitExit(), 0);
  EXPECT_NE(p.RawOutput().find("line 3000\r\n"), std::string::npos);
  // The newline after the last line moves the cursor to an empty row 25, which leaves the text on
  // row 24.
  EXPECT_EQ(p.RowText(24), "line 3000") << p.Dump();
}

TEST(PtyProgramScreen, QueriesAreAnsweredByTheTerminal) {
  // A cursor position report goes back to the program as a terminal's would.
  PtyProgram p;
  // Raw mode lets head receive the reply without a newline, and -echo keeps the reply itself off
  // the screen. With the cursor at row 3, column 7 the answer is ESC [ 3 ; 7 R, exactly the six
  // bytes head reads.
  ASSERT_TRUE(
      p.Start(Shell("stty raw -echo; printf '\\033[3;7H\\033[6n'; head -c 6 | od -An -tx1")))
      << p.Error();
  ASSERT_EQ(p.WaitExit(), 0) << p.Dump();
  EXPECT_TRUE(p.ScreenContains("1b 5b 33 3b 37 52")) << p.Dump();
}

TEST(PtyProgramKeys, KeysArriveAsTheTerminalsSequences) {
  struct Case {
    const char* name;
    std::function<void(PtyProgram&)> send;
    bool application_cursor;  // after the keypad-transmit sequence ESC [ ? 1 h
    std::string bytes;        // as od -tx1 prints them
  };
  // The returned function captures by value because it runs long after this call has ended.
  auto key = [](Key k, unsigned mods = kNoModifier) {
    return [=](PtyProgram& p) { p.SendKey(k, mods); };
  };
  // A modified cursor key carries a parameter of 1 plus the modifier bits: Ctrl is 4, so Ctrl+Up
  // is ESC [ 1 ; 5 A. The "app" rows show which keys change with the cursor key mode: Home, End
  // and the arrows do, F10 does not.
  const Case kCases[] = {
      {"F10", key(Key::kF10), false, "1b 5b 32 31 7e"},
      {"F10 app", key(Key::kF10), true, "1b 5b 32 31 7e"},
      {"F1", key(Key::kF1), false, "1b 4f 50"},
      {"F3", key(Key::kF3), false, "1b 4f 52"},
      {"F5", key(Key::kF5), false, "1b 5b 31 35 7e"},
      {"Home", key(Key::kHome), false, "1b 5b 48"},
      {"Home app", key(Key::kHome), true, "1b 4f 48"},
      {"End", key(Key::kEnd), false, "1b 5b 46"},
      {"End app", key(Key::kEnd), true, "1b 4f 46"},
      {"Up", key(Key::kUp), false, "1b 5b 41"},
      {"Up app", key(Key::kUp), true, "1b 4f 41"},
      {"Left app", key(Key::kLeft), true, "1b 4f 44"},
      {"PgUp", key(Key::kPageUp), false, "1b 5b 35 7e"},
      {"PgDn", key(Key::kPageDown), false, "1b 5b 36 7e"},
      {"Insert", key(Key::kInsert), false, "1b 5b 32 7e"},
      {"Delete", key(Key::kDelete), false, "1b 5b 33 7e"},
      {"Enter", key(Key::kEnter), false, "0d"},
      {"Esc", key(Key::kEscape), false, "1b"},
      {"Backspace", key(Key::kBackspace), false, "7f"},
      {"Ctrl+Up", key(Key::kUp, kCtrl), false, "1b 5b 31 3b 35 41"},
      {"Ctrl+C", [](PtyProgram& p) { p.SendChar(U'c', kCtrl); }, false, "03"},
      {"Alt+x", [](PtyProgram& p) { p.SendChar(U'x', kAlt); }, false, "1b 78"},
      {"text", [](PtyProgram& p) { p.SendText("ab\xC3\xA9"); }, false, "61 62 c3 a9"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A '#' sent after the key ends the read: a key sending more or fewer
    // bytes than expected shows up as a different last byte or no answer.
    size_t count = (c.bytes.size() + 1) / 3 + 1;
    PtyProgram p;
    // READY is printed after stty, so no key is sent before the terminal is raw. In the usual mode
    // 0d would become 0a, 03 would interrupt the program and 7f would erase. For F10 the 14
    // characters of expected text give (14 + 1) / 3 + 1 = 6 bytes to read.
    ASSERT_TRUE(p.Start(Shell(std::string("stty raw -echo; printf '") +
                              (c.application_cursor ? "\\033[?1h" : "") + "READY'; head -c " +
                              std::to_string(count) + " | od -An -tx1")))
        << p.Error();
    ASSERT_TRUE(p.WaitForText("READY")) << p.Dump();
    c.send(p);
    p.SendText("#");
    EXPECT_EQ(p.WaitExit(), 0) << p.Dump();
    // The blank after READY is the one od prints before its first byte, and 23 is the '#'.
    EXPECT_EQ(p.RowText(1), "READY " + c.bytes + " 23") << p.Dump();
  }
}

TEST(PtyProgramProcess, ExitCodes) {
  struct Case {
    const char* script;
    int code;
  };
  // $$ is the shell itself, so the last two cases end by a signal and not by an exit call: 128 +
  // 15 = 143 and 128 + 9 = 137.
  const Case kCases[] = {
      {"exit 0", 0},
      {"exit 7", 7},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    PtyProgram p;
    ASSERT_TRUE(p.Start(Shell(c.script))) << p.Error();
    EXPECT_EQ(p.WaitExit(), c.code);
    EXPECT_TRUE(p.Exited());
    EXPECT_EQ(p.ExitCode(), c.code);
  }
}

TEST(PtyProgramProcess, SignalEndsTheProgram) {
  PtyProgram p;
  // exec replaces the shell with sleep under the same process id, so the signal reaches sleep
  // directly.
  ASSERT_TRUE(p.Start(Shell("printf READY; exec sleep 100"))) << p.Error();
  ASSERT_TRUE(p.WaitForText("READY"));
  // This checks that the optional is empty, meaning still running at the deadline. An exit code of
  // 0 would count as a value and fail here.
  EXPECT_FALSE(p.WaitExit(milliseconds(20)));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(), 128 + SIGTERM);
}

TEST(PtyProgramProcess, DestructorKillsARunningProgram) {
  pid_t pid;
  {
    PtyProgram p;
    ASSERT_TRUE(p.Start(Shell("sleep 100"))) << p.Error();
    pid = p.Pid();
    // Signal 0 delivers nothing and just tests whether the process exists.
    ASSERT_EQ(kill(pid, 0), 0);
  }
  // The probe fails only once the child has been reaped, since a killed but unreaped process still
  // exists. The destructor therefore has to wait for the child as well as kill it.
  EXPECT_NE(kill(pid, 0), 0);
}

TEST(PtyProgramProcess, WaitGivesUpWhenTheProgramHasEnded) {
  PtyProgram p;
  ASSERT_TRUE(p.Start(Shell("echo something else"))) << p.Error();
  // The wait ends when the exit is known and the output is read to its end, without using up the
  // default ten seconds.
  EXPECT_FALSE(p.WaitForText("never shown"));
  EXPECT_TRUE(p.Exited());
  // A finished program counts as quiet, so this returns true where waiting for a text returns
  // false.
  EXPECT_TRUE(p.WaitQuiet());
}

TEST(PtyProgramProcess, WaitQuietWaitsForTheAnswerToAKey) {
  PtyProgram p;
  // Echo is off so that the typed k does not appear in row 1 next to the script's own answer.
  ASSERT_TRUE(p.Start(Shell("stty -echo; printf READY; read x; printf ' got %s' \"$x\"; read y")))
      << p.Error();
  ASSERT_TRUE(p.WaitForText("READY"));
  ASSERT_TRUE(p.WaitQuiet(milliseconds(30)));
  p.SendText("k\r");
  // Silence is counted from the last key as well as the last output. The 30 ms that passed before
  // the key was sent must not satisfy this wait, or the row would be read before the answer came.
  ASSERT_TRUE(p.WaitQuiet(milliseconds(30)));
  EXPECT_EQ(p.RowText(1), "READY got k") << p.Dump();
}

TEST(PtyProgramProcess, ProgramHasTheTerminalAsControllingTerminal) {
  PtyProgram p;
  // The chain prints TTY-OK only if /dev/tty opens and both standard input and output are
  // terminals.
  ASSERT_TRUE(p.Start(Shell("exec 3</dev/tty && [ -t 0 ] && [ -t 1 ] && echo TTY-OK")))
      << p.Error();
  EXPECT_EQ(p.WaitExit(), 0);
  EXPECT_TRUE(p.ScreenContains("TTY-OK")) << p.Dump();
}

TEST(PtyProgramProcess, SizeAndResizeReachTheProgram) {
  PtyProgram p;
  // The shell runs a trap once a foreground command ends, but a signal interrupts wait at once, so
  // sleep goes to the background. The trap kills that sleep instead of leaving it behind. Exit
  // code 1 would mean that wait returned without the trap having run.
  PtyOptions options = Shell(
      "stty size; trap 'stty size; kill $!; exit 0' WINCH; echo READY; sleep 100 & wait; exit 1");
  options.cols = 90;
  options.rows = 20;
  ASSERT_TRUE(p.Start(options)) << p.Error();
  ASSERT_TRUE(p.WaitForText("READY")) << p.Dump();
  // stty prints rows before columns, the reverse of the argument order of Resize.
  EXPECT_EQ(p.RowText(1), "20 90");
  p.Resize(100, 30);
  EXPECT_EQ(p.WaitExit(), 0) << p.Dump();
  EXPECT_EQ(p.Cols(), 100);
  EXPECT_EQ(p.Rows(), 30);
  // Row 1 has the first size and row 2 has READY, so the size printed by the trap is on row 3.
  EXPECT_EQ(p.RowText(3), "30 100") << p.Dump();
}

TEST(PtyProgramProcess, EnvironmentIsCleanWithTermLangAndExtras) {
  // Set in the test's own environment, this variable must not reach the child, and the fourth
  // field has to read "unset".
  setenv("QB_HARNESS_LEAK", "1", 1);
  struct Case {
    std::string term;
    EnvVars env;
    const char* expected;
  };
  // The third case shows that an entry in env replaces the harness's own LANG value.
  const Case kCases[] = {
      {"xterm-256color", {}, "[xterm-256color|C.UTF-8|unset|unset]"},
      {"linux", {{"QB_EXTRA", "42"}}, "[linux|C.UTF-8|42|unset]"},
      {"xterm", {{"LANG", "C"}}, "[xterm|C|unset|unset]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    PtyProgram p;
    // The form ${NAME-unset} gives "unset" for a missing variable but nothing for an empty one, so
    // the two can be told apart.
    PtyOptions options = Shell(
        "printf '[%s|%s|%s|%s]' \"$TERM\" \"$LANG\" \"${QB_EXTRA-unset}\" "
        "\"${QB_HARNESS_LEAK-unset}\"");
    options.term = c.term;
    options.env = c.env;
    ASSERT_TRUE(p.Start(options)) << p.Error();
    EXPECT_EQ(p.WaitExit(), 0);
    EXPECT_EQ(p.RowText(1), c.expected) << p.Dump();
  }
  unsetenv("QB_HARNESS_LEAK");
}

TEST(PtyProgramProcess, StdoutToAFileWhileTheScreenStaysOnTheTerminal) {
  ScratchDir dir;
  PtyProgram p;
  // Standard output goes to the file, while standard error and /dev/tty still lead to the pty. pwd
  // writes to /dev/tty so that the working directory can be read from the screen.
  PtyOptions options = Shell("echo to-file; echo to-err >&2; echo to-tty >/dev/tty; pwd >/dev/tty");
  options.cwd = dir.path();
  options.stdout_path = dir / "out.txt";
  ASSERT_TRUE(p.Start(options)) << p.Error();
  EXPECT_EQ(p.WaitExit(), 0);
  // The newline has no carriage return before it because this output did not pass through the
  // terminal.
  EXPECT_EQ(ReadFile(dir / "out.txt"), "to-file\n");
  EXPECT_EQ(p.ScreenText()[0], "to-err");
  EXPECT_EQ(p.ScreenText()[1], "to-tty");
  EXPECT_EQ(p.ScreenText()[2], dir.path().string());
  EXPECT_FALSE(p.ScreenContains("to-file"));
}

TEST(PtyProgramProcess, StdinFromPipe) {
  {
    PtyProgram p;
    // The shell's read takes just the first line from the pipe and leaves "rest" for cat. cat then
    // ends because the pipe is closed after stdin_bytes.
    PtyOptions options = Shell("read x; echo \"got $x\"; [ -t 0 ] || echo not-a-tty; cat");
    options.stdin_source = PtyStdin::kPipe;
    options.stdin_bytes = "piped\nrest\n";
    ASSERT_TRUE(p.Start(options)) << p.Error();
    EXPECT_EQ(p.WaitExit(), 0);
    EXPECT_EQ(p.RowText(1), "got piped") << p.Dump();
    EXPECT_EQ(p.RowText(2), "not-a-tty") << p.Dump();
    EXPECT_EQ(p.RowText(3), "rest") << p.Dump();
  }
  {
    PtyProgram p;
    PtyOptions options = Shell("cat; echo END");
    options.stdin_source = PtyStdin::kPipe;
    // Without this the pipe would close straight after its empty stdin_bytes, and cat would end
    // before WriteStdin.
    options.keep_stdin_open = true;
    ASSERT_TRUE(p.Start(options)) << p.Error();
    p.WriteStdin("one\n");
    ASSERT_TRUE(p.WaitForText("one")) << p.Dump();
    EXPECT_FALSE(p.Exited());
    // Closing the pipe is what gives cat its end of file and lets END be printed.
    p.CloseStdin();
    EXPECT_EQ(p.WaitExit(), 0);
    EXPECT_EQ(p.RowText(2), "END") << p.Dump();
  }
  {
    PtyProgram p;
    PtyOptions options = Shell("cat; echo END");
    options.stdin_source = PtyStdin::kDevNull;
    ASSERT_TRUE(p.Start(options)) << p.Error();
    EXPECT_EQ(p.WaitExit(), 0);
    EXPECT_EQ(p.RowText(1), "END") << p.Dump();
  }
}

TEST(PtyProgramProcess, StartFailuresAreReported) {
  {
    PtyProgram p;
    // Start itself reports a failed exec and names the path, so it does not show up as an exit
    // code of the child.
    EXPECT_FALSE(p.Start({.argv = {"/nonexistent/program"}}));
    EXPECT_NE(p.Error().find("/nonexistent/program"), std::string::npos) << p.Error();
  }
  {
    PtyProgram p;
    PtyOptions options = Shell("true");
    options.cwd = "/nonexistent/dir";
    EXPECT_FALSE(p.Start(options));
    EXPECT_NE(p.Error().find("/nonexistent/dir"), std::string::npos) << p.Error();
  }
  {
    PtyProgram p;
    ASSERT_TRUE(p.Start({.argv = {"true"}})) << p.Error();  // looked up in PATH
    EXPECT_EQ(p.WaitExit(), 0);
    // An object runs one program: a second Start is refused even after the first child has exited.
    EXPECT_FALSE(p.Start({.argv = {"true"}}));
  }
}

TEST(RunWithoutTerminal, HasNoControllingTerminal) {
  // The redirection fails when there is no controlling terminal, which ends the shell with a
  // non-zero status and a message on standard error.
  RunResult r = RunWithoutTerminal(ShellRun("exec 3</dev/tty"));
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_NE(r.exit_code, 0) << Describe(r);
  EXPECT_FALSE(r.err.empty()) << Describe(r);
  EXPECT_FALSE(r.timed_out);
}

TEST(RunWithoutTerminal, CapturesStreamsAndExitCode) {
  RunResult r = RunWithoutTerminal(ShellRun("echo out; echo err >&2; echo more; exit 3"));
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\nmore\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(RunWithoutTerminal, StandardInputKinds) {
  struct Case {
    const char* name;
    StdinKind kind;
    std::string bytes;
    const char* kind_seen;
  };
  // The first two cases both give cat no input and differ in the file type the script sees. The
  // third passes its length explicitly so that the NUL in the middle is kept.
  const Case kCases[] = {
      {"/dev/null", StdinKind::kDevNull, "", ":char"},
      {"closed pipe", StdinKind::kPipe, "", ":fifo"},
      {"bytes", StdinKind::kPipe, std::string("y\0n", 3), ":fifo"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // cat runs first, so the output is the input bytes followed by the type: "y\0n" gives those
    // three bytes, then ":fifo" and a newline.
    RunOptions options = ShellRun(
        "cat; if [ -p /dev/stdin ]; then echo :fifo; elif [ -c /dev/stdin ]; then echo :char; fi");
    options.stdin_kind = c.kind;
    options.stdin_bytes = c.bytes;
    RunResult r = RunWithoutTerminal(options);
    EXPECT_EQ(r.exit_code, 0) << Describe(r);
    EXPECT_EQ(r.out, c.bytes + c.kind_seen + "\n");
  }
}

TEST(RunWithoutTerminal, LargeInputAndOutputDoNotDeadlock) {
  std::string input;
  // At least 1 MiB is far more than a pipe holds by default. Writing the whole input before
  // reading output would leave cat blocked on its full output and the caller blocked on its full
  // input.
  for (int i = 0; input.size() < (1u << 20); ++i) input += "line " + std::to_string(i) + "\n";
  RunOptions options = ShellRun("cat; cat /dev/stdin >&2");
  options.stdin_kind = StdinKind::kPipe;
  options.stdin_bytes = input;
  RunResult r = RunWithoutTerminal(options);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), input.size());
  // A failure here prints just the expression, where EXPECT_EQ would print two strings of over a
  // megabyte.
  EXPECT_TRUE(r.out == input);
}

TEST(RunWithoutTerminal, DeadlineKillsTheProgram) {
  RunOptions options = ShellRun("echo started; sleep 100");
  options.deadline = milliseconds(200);
  RunResult r = RunWithoutTerminal(options);
  EXPECT_TRUE(r.timed_out);
  // The kill at the deadline is reported like any other signal, as 128 + 9 = 137, and output from
  // before it is kept.
  EXPECT_EQ(r.exit_code, 128 + SIGKILL);
  EXPECT_EQ(r.out, "started\n");
}

TEST(RunWithoutTerminal, CwdEnvironmentAndStartFailure) {
  ScratchDir dir;
  RunOptions options = ShellRun("pwd; echo \"$TERM $QB_EXTRA\"");
  options.cwd = dir.path();
  options.env = {{"QB_EXTRA", "x"}};
  RunResult r = RunWithoutTerminal(options);
  EXPECT_EQ(r.out, dir.path().string() + "\nxterm-256color x\n") << Describe(r);

  RunResult missing = RunWithoutTerminal({.argv = {"/nonexistent/program"}});
  // started separates a program that could not be run from one that ran and failed.
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.error.find("/nonexistent/program"), std::string::npos) << missing.error;
}

TEST(Support, ScratchDirIsRemovedWithItsContents) {
  std::filesystem::path kept;
  {
    ScratchDir dir;
    kept = dir.path();
    EXPECT_TRUE(std::filesystem::is_directory(kept));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(kept.string().rfind("/tmp/", 0), 0u);
    // A nested directory with a file in it makes the cleanup remove a whole tree, not just an
    // empty directory.
    std::filesystem::create_directory(dir / "sub");
    WriteFile(dir / "sub" / "f.bin", "x");
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(Support, FilesRoundTripBytes) {
  ScratchDir dir;
  // The length is given because the data starts with a NUL, which would otherwise end the string
  // at once. The CR, LF and 0x1A bytes would expose a text-mode conversion.
  std::string bytes("\0\x01\xFF\r\n\x1A", 6);
  WriteFile(dir / "a.bin", bytes);
  EXPECT_EQ(ReadFile(dir / "a.bin"), bytes);
  // Writing one byte over six checks that the old contents are replaced, with no tail left behind.
  WriteFile(dir / "a.bin", "z");
  EXPECT_EQ(ReadFile(dir / "a.bin"), "z");
  EXPECT_THROW(ReadFile(dir / "missing"), std::runtime_error);
  // The parent directory "no" does not exist, and WriteFile must throw and not create it.
  EXPECT_THROW(WriteFile(dir / "no" / "such", "x"), std::runtime_error);
  // The path must be absolute, since a relative one would stop resolving when a test starts its
  // child in another directory.
  EXPECT_EQ(BuiltProgram("vespador").front(), '/');
}

}  // namespace
}  // namespace testing_support
