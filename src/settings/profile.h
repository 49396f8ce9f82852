#pragma once

#include <cstdint>

namespace tonecut {

// The settings library, found in the directory of tonecut's own module, and
// its export.
constexpr const char* kSettingsLibraryName = "Dizive.dll";
constexpr const char* kSettingsExportName = "ViDedIdavedeRav";

// Looks an integer setting up through the settings library beside tonecut's
// own module (beside the executable when no module is called "tonecut.dll"),
// loading and releasing it for this one lookup. Returns `defaultValue` when the
// library or its export is missing or its path would not fit in 260
// characters; otherwise whatever the library returns, untested.
int32_t ReadProfileInt(const char* section, const char* key, int32_t defaultValue);

}  // namespace tonecut
