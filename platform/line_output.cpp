/*
 * Turns code page 437 console text and cursor moves into bytes for one file descriptor. Text, Move
 * and EraseToEndOfLine build their bytes and hand them to Emit, which writes them at once for a
 * terminal but holds them back for a file until enough has gathered or Flush is called. column_
 * carries the cursor's column from one Text or Move to the next, and failed_ stops later output
 * once a write has failed.
 */
#include "platform/line_output.h"

#include <unistd.h>

#include <cerrno>

#include "platform/screen.h"

namespace platform {
namespace {

constexpr size_t kHoldBytes = 4096;

}  // namespace

bool WriteAll(int fd, const char* bytes, size_t size) {
  size_t off = 0;
  while (off < size) {
    const ssize_t n = write(fd, bytes + off, size - off);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as a failure too, so the loop cannot spin without progress.
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string LineCapabilities::Repeated(const std::string& parametrised, const std::string& single,
                                       int n) const {
  if (n <= 0) return {};
  if (!parametrised.empty() && expand != nullptr) return expand(parametrised, n);
  std::string out;
  for (int i = 0; i < n; ++i) out += single;
  return out;
}

bool LineOutput::Emit(std::string_view bytes) {
  if (failed_) return false;
  if (kind_ == Kind::kFile) {
    held_.append(bytes);
    if (held_.size() < kHoldBytes) return true;
    // Whole lines go out, so that a failure leaves only whole lines behind.
    const size_t end = held_.rfind('\n');
    // With no LF in 4096 bytes or more, all of it goes out, so one endless line cannot make held_
    // grow without limit.
    if (end == std::string::npos) return Flush();
    if (!WriteAll(fd_, held_.data(), end + 1)) {
      failed_ = true;
      held_.clear();
      return false;
    }
    held_.erase(0, end + 1);
    return true;
  }
  if (!WriteAll(fd_, bytes.data(), bytes.size())) failed_ = true;
  return !failed_;
}

bool LineOutput::Flush() {
  if (failed_) return false;
  if (held_.empty()) return true;
  const bool ok = WriteAll(fd_, held_.data(), held_.size());
  held_.clear();
  if (!ok) failed_ = true;
  return ok;
}

bool LineOutput::Text(std::string_view bytes) {
  std::string out;
  size_t run = 0;  // start of the glyphs not yet converted
  auto glyphs = [&](size_t end) {
    if (end > run) out += Cp437ToCharset(bytes.substr(run, end - run), charset_);
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\r' && c != '\n' && c != '\b' && c != '\a') {
      // column_ is where the next glyph goes. With 80 columns the 80th glyph raises it from 80 to
      // 81, so the break is sent right after that glyph, not before the 81st.
      if (kind_ == Kind::kTerminal && ++column_ > kScreenColumns) {
        glyphs(i + 1);
        run = i + 1;
        out += "\r\n";
        column_ = 1;
      }
      continue;
    }
    glyphs(i);
    run = i + 1;
    switch (c) {
      case '\r':
        if (kind_ != Kind::kFile) out += '\r';
        column_ = 1;
        break;
      case '\n':
        out += '\n';
        // The CR that the terminal adds would lose the column: at column_ 5, a CR and four cells
        // to the right bring it back.
        if (kind_ == Kind::kTerminal && column_ > 1 && caps_.maps_newline) {
          out += '\r';
          out += caps_.CursorRight(column_ - 1);
        }
        break;
      case '\b':
        // column_ leaves 1 only for kTerminal, so for a file or a dumb terminal BS is dropped.
        if (column_ > 1) {
          out += '\b';
          --column_;
        }
        break;
      default:  // BEL: the PC screen ignores it
        break;
    }
  }
  glyphs(bytes.size());
  return out.empty() || Emit(out);
}

bool LineOutput::Move(int rows_down, int column) {
  if (kind_ != Kind::kTerminal) return true;
  std::string out;
  if (rows_down < 0) out += caps_.CursorUp(-rows_down);
  for (int i = 0; i < rows_down; ++i) out += '\n';
  // The column is set from the line's start every time: a key echoed before
  // the program read it may have moved the terminal's cursor.
  out += '\r';
  out += caps_.CursorRight(column - 1);
  column_ = column;
  return out.empty() || Emit(out);
}

bool LineOutput::EraseToEndOfLine() {
  if (kind_ != Kind::kTerminal) return true;
  const std::string& el = caps_.erase_to_end_of_line;
  return el.empty() || Emit(el);
}

}  // namespace platform
