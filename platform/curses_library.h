#pragma once

// The terminal library (ncursesw and its terminfo part), loaded when a
// terminal is first used rather than linked: a run without a terminal (a
// pipe, a script, the menu's children writing to a file) neither loads nor
// binds it, and the program that its start-up check verifies is half as big.
//
// Only the declarations of <curses.h> and <term.h> are used here, never a
// symbol of theirs: every entry point and variable comes through the table.

#include <string>

#include <curses.h>
#include <term.h>

#undef Screen  // curses may define macros that clash with ours

namespace platform::curses {

struct Library {
  // terminfo
  decltype(&::setupterm) setupterm;
  decltype(&::tigetstr) tigetstr;
  decltype(&::tiparm) tiparm;
  decltype(&::del_curterm) del_curterm;
  TERMINAL** cur_term;
  // screens
  decltype(&::newterm) newterm;
  decltype(&::set_term) set_term;
  decltype(&::endwin) endwin;
  decltype(&::reset_prog_mode) reset_prog_mode;
  decltype(&::resize_term) resize_term;
  decltype(&::cbreak) cbreak;
  decltype(&::noecho) noecho;
  decltype(&::nonl) nonl;
  decltype(&::intrflush) intrflush;
  decltype(&::clearok) clearok;
  decltype(&::curs_set) curs_set;
  // colours
  decltype(&::has_colors) has_colors;
  decltype(&::start_color) start_color;
  decltype(&::assume_default_colors) assume_default_colors;
  decltype(&::init_pair) init_pair;
  // drawing
  decltype(&::wattrset) wattrset;
  decltype(&::werase) werase;
  decltype(&::wmove) wmove;
  decltype(&::waddch) waddch;
  decltype(&::waddnstr) waddnstr;
  decltype(&::wadd_wch) wadd_wch;
  decltype(&::setcchar) setcchar;
  decltype(&::wrefresh) wrefresh;
  // variables
  WINDOW** stdscr;
  WINDOW** curscr;
  int* line_count;    // LINES
  int* column_count;  // COLS
  int* colour_count;  // COLORS
  int* pair_count;    // COLOR_PAIRS
  chtype* acs_map;
};

// The library, loaded on the first call; nullptr when it cannot be loaded
// or lacks an entry point (the terminal is then used without capabilities).
const Library* Load();
// Why Load gave nullptr: the loader's message, or the entry point missing.
const std::string& LoadError();

}  // namespace platform::curses
