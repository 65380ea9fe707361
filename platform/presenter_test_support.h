/*
 * Gives the presenter tests a display and a descriptor whose effects can be read back.
 * RecordingDisplay keeps the state, the counts and the last cells it was given in public fields,
 * which tests also set to play a terminal of another size. Pipe takes the bytes a presenter writes
 * and returns them through Take.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "platform/display.h"
#include "platform/screen.h"

// Stand-ins for the terminal in the console's unit tests.
namespace platform::testing_display {

// A display that records what it was asked to do.
class RecordingDisplay final : public Display {
 public:
  void EnterCells() override {
    // Ignored while the terminal is lent, so a presenter that enters the cells before TakeBack is
    // caught.
    if (!handed_over) in_cells = true;
  }
  void LeaveCells() override { in_cells = false; }
  bool InCells() const override { return in_cells; }
  int Rows() override { return rows; }
  int Columns() override { return columns; }
  int Colours() const override { return colours; }
  void BeginFrame(bool erase, bool repaint_all) override {
    ++frames;
    last_erase = erase;
    last_repaint_all = repaint_all;
  }
  void Put(int row, int column, uint8_t ch, CellStyle style) override {
    // Rows and columns count from 1 and must lie on the screen, as the index is not checked: row
    // 3, column 1 is index 2 * kScreenColumns.
    cells[static_cast<size_t>((row - 1) * kScreenColumns + column - 1)] = {ch, style};
    ++puts;
  }
  void EndFrame(bool, int, int) override {}
  // Keeps the last value even after the terminal fits again; 0 means it was not called.
  void ShowTooSmall(int rows_needed) override { too_small_for = rows_needed; }
  void HandOver() override {
    in_cells = false;
    handed_over = true;
  }
  void TakeBack() override { handed_over = false; }
  bool HandedOver() const override { return handed_over; }
  void Restore() override { in_cells = false; }

  struct Put_ {
    uint8_t ch = 0;
    CellStyle style;
  };
  Put_ At(int row, int column) const {
    return cells[static_cast<size_t>((row - 1) * kScreenColumns + column - 1)];
  }

  bool in_cells = false;
  bool handed_over = false;
  int rows = 25, columns = 80, colours = 16;
  int frames = 0, puts = 0, too_small_for = 0;
  bool last_erase = false, last_repaint_all = false;
  std::array<Put_, kScreenColumns * kScreenRows> cells{};
};

// One end of a pipe that a presenter writes, read back without blocking.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    read_ = fds[0];
    write_ = fds[1];
    // An empty pipe then ends the read in Take instead of blocking the test.
    fcntl(read_, F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    close(read_);
    close(write_);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int fd() const { return write_; }
  std::string Take() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(read_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int read_ = -1, write_ = -1;
};

}  // namespace platform::testing_display
