#include <fstream>
#include <vector>

#include "platform/process.h"
#include "toolkit/frame.h"
#include "toolkit/integrity_stamp.h"
#include "toolkit/windows.h"

namespace toolkit {

bool ExecutableIntact(const std::string& path) {
  // One block read: the check runs at every start.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size <= 0) return false;
  std::vector<uint8_t> image(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(image.data()), size);
  return in.gcount() == size && StampValid(image);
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
