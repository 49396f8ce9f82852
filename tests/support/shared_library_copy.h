// Loads a private copy of libtonecut.so from a directory of the test's own, so
// that a test controls what lies beside the library (the settings library in
// particular). Each copy has its own global memory: blocks handed to a copy's
// entry points must come from that copy's GlobalAlloc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tonecut/tonecut.h"

namespace tonecut::test {

class SharedLibraryCopy {
 public:
  // Copies the library into `directory` (created if needed) and loads it.
  explicit SharedLibraryCopy(const std::string& directory);
  ~SharedLibraryCopy();
  SharedLibraryCopy(const SharedLibraryCopy&) = delete;
  SharedLibraryCopy& operator=(const SharedLibraryCopy&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }

  decltype(&::ColorToBinary) colorToBinary = nullptr;
  decltype(&::GrayToBinary) grayToBinary = nullptr;
  decltype(&::MakeBinaryImage) makeBinaryImage = nullptr;
  decltype(&::GlobalAlloc) globalAlloc = nullptr;
  decltype(&::GlobalLock) globalLock = nullptr;
  decltype(&::GlobalUnlock) globalUnlock = nullptr;
  decltype(&::GlobalSize) globalSize = nullptr;
  decltype(&::GlobalFree) globalFree = nullptr;

  // A block of the copy's own holding `bytes`, and a block's whole content.
  void* MakeBlock(const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> ReadBlock(void* block) const;

 private:
  void* handle_ = nullptr;
  std::string path_;
};

// A fresh empty directory under the system's temporary directory.
std::string MakeTemporaryDirectory();

// Copies a file; false when it cannot.
bool CopyFile(const std::string& from, const std::string& to);

}  // namespace tonecut::test
