#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/key_decode.h"
#include "platform/line_output.h"

// The controlling terminal (/dev/tty): what it can do, its settings, the
// cells drawn on its alternate screen (through curses), the bytes of its keys
// and the signals that must give it back. Used by the console layer only.
//
// Invariant: whatever a function here changes (settings, alternate screen,
// cursor, colours) is recorded, so that every way out (Restore, a signal)
// puts back exactly what was changed and nothing else.
namespace platform::terminal {

// Opens /dev/tty, saves its settings and reads its terminfo entry. False when
// the process has no controlling terminal. Idempotent.
bool Open();
// The terminal can address the cursor (TERM known, with cup): windows are
// drawn, lines can be overwritten. False for TERM=dumb and unknown terminals.
bool Addressable();
int Fd();

// How far the terminal can be used, and why not further.
enum class Usability {
  kAddressable,         // windows are drawn
  kNoCursorAddressing,  // TERM=dumb and the like: lines only
  kUnknownType,         // no terminfo entry for TERM (or no TERM)
  kNoLibrary,           // the terminal library cannot be loaded
};
// After Open.
Usability WhatItCanDo();
// Why the terminal library could not be loaded.
const std::string& LibraryError();
// True when fd is the controlling terminal itself (not another tty).
bool IsTerminal(int fd);

// The line operations of the terminal's normal screen (empty without a
// terminfo entry).
LineCapabilities LineCaps();

// The key sequences of this terminal (terminfo) and the common aliases.
std::vector<KeySequence> KeyTable();

// The terminal's alternate screen, through curses, and its hand-over to a
// child: the one display of the process.
Display& Cells();

// Settings for reading single keys on the normal screen (no echo, no line
// editing, signals kept), and back to the settings found.
void BeginKeyMode();
void EndKeyMode();

// What woke a wait for input.
enum class Wake { kInput, kTimeout, kRedraw };
// Waits for the terminal's bytes (timeout_ms -1: no timeout) in one system
// call; a resize or a continue after a stop wakes it with kRedraw. On
// kInput, *got bytes are in buf (0 means the terminal has gone).
Wake WaitForInput(uint8_t* buf, size_t size, size_t* got, int timeout_ms);

// Gives back everything that was changed: normal screen, settings, cursor,
// colours. Idempotent; safe at any exit.
void Restore();

// Handlers for the signals that end or stop a program (INT, QUIT, TERM,
// HUP, PIPE, ABRT, SEGV, BUS, FPE; TSTP and CONT; WINCH): each gives the
// terminal back before the default action, and takes it again on continue.
// None without a terminal.
void InstallSignalHandlers();

}  // namespace platform::terminal
