/*
 * Copies the shared library into a directory, loads that copy and looks up its entry points by
 * name. The block helpers go through those pointers, so they need a successful load first. Closing
 * the handle in the destructor ends the use of the pointers, so a copy must outlive every call
 * made through it.
 */
#include "support/shared_library_copy.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <type_traits>
#include <vector>

namespace tonecut::test {

std::string MakeTemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tonecut-test-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with its
  // own terminating null. On failure the result is an empty string.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  return made != nullptr ? std::string(made) : std::string();
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  return static_cast<bool>(out);
}

SharedLibraryCopy::SharedLibraryCopy(const std::string& directory) {
  // The result is ignored because the directory may already exist; if it cannot be made, the copy
  // below fails and loaded() stays false.
  mkdir(directory.c_str(), 0700);
  path_ = directory + "/libtonecut.so";
  if (!CopyFile(TONECUT_SHARED_LIBRARY, path_)) return;
  // RTLD_LOCAL keeps this copy's symbols from resolving references in libraries loaded later, so
  // the lookups below go through the handle.
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) return;
  auto find = [this](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle_, name));
  };
  find(colorToBinary, "ColorToBinary");
  find(grayToBinary, "GrayToBinary");
  find(makeBinaryImage, "MakeBinaryImage");
  find(globalAlloc, "GlobalAlloc");
  find(globalLock, "GlobalLock");
  find(globalUnlock, "GlobalUnlock");
  find(globalSize, "GlobalSize");
  find(globalFree, "GlobalFree");
}

SharedLibraryCopy::~SharedLibraryCopy() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibraryCopy::MakeBlock(const std::vector<uint8_t>& bytes) const {
  void* block = globalAlloc(0x0002u, bytes.size());
  if (block == nullptr) return nullptr;
  std::memcpy(globalLock(block), bytes.data(), bytes.size());
  globalUnlock(block);
  return block;
}

std::vector<uint8_t> SharedLibraryCopy::ReadBlock(void* block) const {
  const size_t size = globalSize(block);
  const auto* data = static_cast<const uint8_t*>(globalLock(block));
  if (data == nullptr) return {};
  // The bytes are copied out while the block is still locked; the caller keeps ownership of the
  // block.
  std::vector<uint8_t> bytes(data, data + size);
  globalUnlock(block);
  return bytes;
}

}  // namespace tonecut::test
