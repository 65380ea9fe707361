/*
 * Loads the terminal library at run time and fills one table with its functions and variables, all
 * of them or none. Load runs LoadOnce a single time and keeps its answer, so a failure is not
 * retried. Loader looks up the names and remembers the first one missing, which goes into the text
 * LoadError returns; that text is empty while no load has failed.
 */
#include "platform/curses_library.h"

#include <dlfcn.h>

namespace platform::curses {
namespace {

// Every entry point or none: a library without one of them is not used.
class Loader {
 public:
  explicit Loader(void* handle) : handle_(handle) {}

  template <typename T>
  void Get(T& slot, const char* name) {
    // Nothing checks the type, so the slot's declaration must match the symbol: a function
    // pointer, or the address of a variable.
    slot = reinterpret_cast<T>(dlsym(handle_, name));
    if (slot == nullptr && complete_) {
      complete_ = false;
      missing_ = name;
    }
  }

  bool complete() const { return complete_; }
  const char* missing() const { return missing_; }

 private:
  void* handle_;
  bool complete_ = true;
  const char* missing_ = "";
};

std::string& ErrorStore() {
  static std::string error;
  return error;
}

const Library* LoadOnce() {
  // Of the runtime package, never the development link: the name the build
  // found (QB_CURSES_LIBRARY).
  void* handle = dlopen(QB_CURSES_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    ErrorStore() = why != nullptr ? why : QB_CURSES_LIBRARY;
    return nullptr;
  }
  // Static because callers keep the pointer. On success the handle stays open, as the slots point
  // into the library.
  static Library lib;
  Loader l(handle);
  l.Get(lib.setupterm, "setupterm");
  l.Get(lib.tigetstr, "tigetstr");
  l.Get(lib.tiparm, "tiparm");
  l.Get(lib.del_curterm, "del_curterm");
  // Variables are stored by address, so a read through the slot sees the library's current value.
  l.Get(lib.cur_term, "cur_term");
  l.Get(lib.newterm, "newterm");
  l.Get(lib.set_term, "set_term");
  l.Get(lib.endwin, "endwin");
  l.Get(lib.reset_prog_mode, "reset_prog_mode");
  l.Get(lib.resize_term, "resize_term");
  l.Get(lib.cbreak, "cbreak");
  l.Get(lib.noecho, "noecho");
  l.Get(lib.nonl, "nonl");
  l.Get(lib.intrflush, "intrflush");
  l.Get(lib.clearok, "clearok");
  l.Get(lib.curs_set, "curs_set");
  l.Get(lib.has_colors, "has_colors");
  l.Get(lib.start_color, "start_color");
  l.Get(lib.assume_default_colors, "assume_default_colors");
  l.Get(lib.init_pair, "init_pair");
  l.Get(lib.wattrset, "wattrset");
  l.Get(lib.werase, "werase");
  l.Get(lib.wmove, "wmove");
  l.Get(lib.waddch, "waddch");
  l.Get(lib.waddnstr, "waddnstr");
  l.Get(lib.wadd_wch, "wadd_wch");
  l.Get(lib.setcchar, "setcchar");
  l.Get(lib.wrefresh, "wrefresh");
  l.Get(lib.stdscr, "stdscr");
  l.Get(lib.curscr, "curscr");
  l.Get(lib.line_count, "LINES");
  l.Get(lib.column_count, "COLS");
  l.Get(lib.colour_count, "COLORS");
  l.Get(lib.pair_count, "COLOR_PAIRS");
  l.Get(lib.acs_map, "acs_map");
  if (!l.complete()) {
    ErrorStore() = std::string(QB_CURSES_LIBRARY) + " has no " + l.missing();
    // The slots filled so far may dangle after this; returning nullptr keeps callers from them.
    dlclose(handle);
    return nullptr;
  }
  return &lib;
}

}  // namespace

const Library* Load() {
  static const Library* const lib = LoadOnce();
  return lib;
}

const std::string& LoadError() { return ErrorStore(); }

}  // namespace platform::curses
