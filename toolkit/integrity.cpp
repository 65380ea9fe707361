#include <fstream>
#include <iterator>
#include <vector>

#include "platform/process.h"
#include "toolkit/frame.h"
#include "toolkit/integrity_stamp.h"
#include "toolkit/windows.h"

namespace toolkit {

bool ExecutableIntact(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  return StampValid(image);
}

void VerifyIntegrity() {
  // The running image is read through /proc so that the file checked is the
  // one executing, however it was started.
  if (ExecutableIntact("/proc/self/exe")) return;
  MessageBox("WARNING: this program file has been altered", "or damaged. It will not run.",
             "Please install a fresh copy.", "Press any key to continue");
  Halt(0);
}

}  // namespace toolkit
