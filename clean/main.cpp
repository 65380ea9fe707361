#include "clean/frequency_browser.h"

// One source for both builds: QB_CLEAN_BUILD names the build's variant.
int main(int argc, char** argv) { clean::RunFrequencyBrowser(clean::QB_CLEAN_BUILD, argc, argv); }
