#include <string>

#include "clean/frequency_browser.h"
#include "toolkit/frame.h"

// One source for both builds: QB_CLEAN_BUILD names the build's variant.
int main(int argc, char** argv) {
  const clean::BrowserBuild& build = clean::QB_CLEAN_BUILD;
  toolkit::AnswerHelpOrVersion(argc, argv, build.program_name, clean::HelpText(build));
  clean::RunFrequencyBrowser(build, argc, argv);
}
