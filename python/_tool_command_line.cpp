// The tool's command line for `python3 -m tonecut.batch`: the batch takes
// the tool's options, so it reads them with the tool's own parser and hands
// the typed settings it fills to the workers, as tonecut._tonecut.Settings.
// A module of its own, so that the package's conversions link the pages
// layer only and never the command line.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "files/output_names.h"
#include "formats/page_formats.h"
#include "options.h"
#include "settings_object.h"

namespace py = pybind11;

namespace tonecut::python {
namespace {

struct BatchCommandLine {
  std::vector<std::string> inputs;
  Settings settings;  // what converts each input
  std::string outputDir;
  unsigned jobs = 0;
  bool quiet = false;
  bool verbose = false;

  // The names that -d may give `input`, as the tool names them: the one that
  // -f fixes, else one for each format an output keeps, BMP's first (what
  // an input that is not a regular file gets).
  std::vector<std::string> OutputsFor(const std::string& input) const {
    if (settings.format) return {pages::OutputInDirectory(outputDir, input, *settings.format)};
    std::vector<std::string> names;
    for (formats::PageFormat kind :
         {formats::PageFormat::kUnknown, formats::PageFormat::kTiff, formats::PageFormat::kPng,
          formats::PageFormat::kPnm, formats::PageFormat::kJpeg}) {
      const std::string name = pages::OutputInDirectory(outputDir, input, pages::KeptFormat(kind));
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
  }
};

// A command line in the tool's syntax (INPUT... -d OUTDIR [options]),
// checked as the tool checks it. The names are decided without opening the
// inputs: each is opened once, by the worker that converts it. ValueError
// with the tool's message for a usage error.
BatchCommandLine ParseBatchCommandLine(std::vector<std::string> words) {
  std::vector<char*> argv;
  char program[] = "tonecut";
  argv.push_back(program);
  for (std::string& word : words) argv.push_back(word.data());
  tool::Options options;
  std::string error;
  switch (tool::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &options, &error)) {
    case tool::ParseOutcome::kRun: break;
    case tool::ParseOutcome::kUsageError: throw py::value_error(error);
    default: throw py::value_error("--help and --version belong to the tool");
  }
  if (options.info) throw py::value_error("--info converts nothing; run the tool for it");
  if (!options.outputDir) throw py::value_error("a batch writes into a directory: give -d OUTDIR");
  BatchCommandLine line;
  line.inputs = options.inputs;
  line.settings = {options.settings, options.format};
  line.outputDir = *options.outputDir;
  line.jobs = options.jobs;
  line.quiet = options.quiet;
  line.verbose = options.verbose;
  return line;
}

}  // namespace
}  // namespace tonecut::python

PYBIND11_MODULE(_tool_command_line, module) {
  using namespace tonecut::python;
  module.doc() = "The tool's command line, read by its own parser, for tonecut.batch.";
  py::module_::import("tonecut._tonecut");  // where Settings is defined
  py::class_<BatchCommandLine>(module, "BatchCommandLine")
      .def_readonly("inputs", &BatchCommandLine::inputs)
      .def_readonly("settings", &BatchCommandLine::settings)
      .def_readonly("output_dir", &BatchCommandLine::outputDir)
      .def_readonly("jobs", &BatchCommandLine::jobs)
      .def_readonly("quiet", &BatchCommandLine::quiet)
      .def_readonly("verbose", &BatchCommandLine::verbose)
      .def_property_readonly("fixed_format",
                             [](const BatchCommandLine& line) { return line.settings.format.has_value(); })
      .def("outputs_for", &BatchCommandLine::OutputsFor, py::arg("input"));
  module.def("parse_batch_command_line", &ParseBatchCommandLine, py::arg("words"));
}
