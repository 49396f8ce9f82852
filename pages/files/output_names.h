// Where outputs go and in which format, and the rules that keep outputs
// apart: no two inputs write one output, and no output is one of the
// inputs. The tool and the Python package name and check their outputs
// here, and nowhere else.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/file_io.h"
#include "formats/page_formats.h"

namespace tonecut::pages {

// "out/a.png" -> "out/a-p2.png"; "out/a" -> "out/a-p2": the file of page
// `number` of a multi-page input written to a one-page format.
std::string PagePath(const std::string& path, size_t number);

// "scans/p1.bmp" -> "OUTDIR/p1.bmp"; "notes.v2.BMP" -> "OUTDIR/notes.v2.bmp";
// with kTiff, "scans/p1.png" -> "OUTDIR/p1.tiff".
std::string OutputInDirectory(const std::string& directory, const std::string& input,
                              formats::OutputFormat format);

// The same without the extension: "OUTDIR/p1", whatever the format.
std::string OutputStemInDirectory(const std::string& directory, const std::string& input);

// Whether `path` is written as a stream rather than a named file: "-", a
// path to the file that standard output is (/dev/stdout), a character
// device, a FIFO or a socket. Its name says nothing of a format.
bool IsStreamOutput(const std::string& path);

// The format that every output is written in when the caller fixes it:
// `format` when given, else the extension of `output`'s file name (not for a
// stream output, nor for an empty one). None: each output keeps its input's
// format (KeptFormat).
std::optional<formats::OutputFormat> FixedOutputFormat(std::optional<formats::OutputFormat> format,
                                                       const std::string& output);

// The output format that keeps an input's format where it holds 1-bit pages:
// BMP, TIFF and PNG stay; PNM becomes PBM; JPEG becomes TIFF (Group 4), or
// BMP in a build without libtiff; anything else BMP.
formats::OutputFormat KeptFormat(formats::PageFormat input);

// The format kept by an output named in a directory after its input, from
// the input's bytes as read: as KeptFormat for a regular file; BMP for
// anything else (a pipe or a device), whose name was never a guide to its
// contents.
formats::OutputFormat KeptFormatInDirectory(const FileBytes& input);

// For a caller that names an output before its input is read (a batch that
// sends each input elsewhere): `fixed` when given, else the kept format of
// the file at `input`, which is opened to read its first bytes; BMP for
// standard input, for anything but a regular file and for a file that
// cannot be read.
formats::OutputFormat PeekOutputFormat(std::optional<formats::OutputFormat> fixed, const std::string& input);

// The outputs of one run, so that no two inputs write the same file and no
// output is one of the inputs (by any path). Inputs are known by their index
// in the run; where two inputs would write one output, the earlier input
// keeps it. Safe to use from several threads at once.
class OutputClaims {
 public:
  // `inputs`: every input of the run, in order, whose identities are taken
  // now. `inputsWord` names them in reasons ("one of the inputs", "the
  // input").
  OutputClaims(std::vector<std::string> inputs, std::string inputsWord);

  // Names the output of input `index` before any input is read. Once
  // every output is planned, outputs of the same name go to the earliest of
  // their inputs.
  void Plan(size_t index, const std::string& output);

  // For a run whose outputs are named only once their inputs are read: says
  // that input `index` may write an output whose path, extension aside, is
  // `stem` (OutputStemInDirectory). Outputs that may
  // share a name then wait for each other in Decide.
  void Expect(size_t index, const std::string& stem);

  // Input `index`, once read, writes `output` (planned or expected): true
  // when it is the earliest input to write it, false with `*reason` ("OUT is
  // already the output of IN"). Waits for the earlier inputs that were
  // expected with the same stem to decide theirs. Every expected input
  // decides once, whether or not it could be read.
  bool Decide(size_t index, const std::string& output, std::string* reason);

  // Input `index`, expected, will not decide (its job ended by an
  // exception): the inputs waiting for it go on. Nothing once it decided.
  void Abandon(size_t index);

  // Whether input `index` may also write `path` (the file of one page of a
  // multi-page input): false with `*reason` when another input has it.
  bool Claim(size_t index, const std::string& path, std::string* reason);

  // Whether `path` ("-": standard output) is one of the inputs: true with
  // `*reason` ("OUT is one of the inputs").
  bool IsAnInput(const std::string& path, std::string* reason) const;

  // Refuses `path` as an output as if it were one of the inputs: for a run
  // that is part of a larger one, whose other inputs are known by name.
  // Called before any job of the run starts.
  void Protect(const std::string& path);

 private:
  std::vector<std::string> inputs_;
  std::string inputsWord_;
  std::vector<FileIdentity> identities_;
  std::vector<std::string> protected_;
  std::mutex mutex_;
  std::condition_variable decided_;
  std::map<std::string, size_t> owners_;             // output -> the input that writes it
  std::vector<std::string> stems_;                   // by input; empty: not expected
  std::vector<std::optional<std::string>> outputs_;  // by input, once decided
};

}  // namespace tonecut::pages
