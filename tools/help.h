// What the tool says about itself: --help and --version.
#pragma once

#include <string>

namespace tonecut::tool {

// The full --help text.
const char* HelpText();

// What this build reads and writes, and which formats it lacks and why, in
// a few lines for --help and --version.
std::string DescribeBuildFormats();

}  // namespace tonecut::tool
