// The settings that the package's conversions take, as one Python object,
// tonecut._tonecut.Settings: a conversion's typed settings and the format of
// a file's output. The module _tonecut defines the object (made from keyword
// arguments, checked once, picklable); the module of the tool's command line
// makes the same object from a batch's command line, so both name this one
// type.
#pragma once

#include <optional>

#include "formats/page_formats.h"
#include "settings.h"

namespace tonecut::python {

struct Settings {
  pages::ConversionSettings conversion;
  std::optional<formats::OutputFormat> format;  // format=; none: the output's name decides it
};

}  // namespace tonecut::python
