// Writes one of the benchmark pages as a BMP file, for timing the tool on
// files:   tonecut_write_page OUT.bmp [A5|A4|A3] [rgb24|grey8]
#include <cstdio>
#include <cstring>
#include <string>

#include "pages.h"

// Fetches one page as a packed DIB and makes it a BMP file by putting a 14-byte file header in
// front of it. The exit code is 2 without a path, 1 when writing fails and 0 otherwise.
int main(int argc, char** argv) {
  using namespace tonecut::bench;
  if (argc < 2) {
    std::fprintf(stderr, "usage: tonecut_write_page OUT.bmp [A5|A4|A3] [rgb24|grey8]\n");
    return 2;
  }
  const std::string sizeName = argc > 2 ? argv[2] : "A4";
  const PageSize size = sizeName == "A5" ? kA5 : sizeName == "A3" ? kA3 : kA4;
  const PixelFormat format =
      argc > 3 && std::string(argv[3]) == "grey8" ? PixelFormat::kGrey8 : PixelFormat::kColour24;
  const Page& page = GetPage(size, format);
  unsigned char fileHeader[14] = {'B', 'M'};
  const auto fileSize = static_cast<uint32_t>(14 + page.dib.size());
  // Counts from the start of the file, hence the 14 bytes on top of the DIB's own offset.
  const auto offBits = static_cast<uint32_t>(14 + page.pixelOffset);
  std::memcpy(fileHeader + 2, &fileSize, 4);
  std::memcpy(fileHeader + 10, &offBits, 4);
  std::FILE* file = std::fopen(argv[1], "wb");
  const bool written = file != nullptr &&
                       std::fwrite(fileHeader, 1, sizeof fileHeader, file) == sizeof fileHeader &&
                       std::fwrite(page.dib.data(), 1, page.dib.size(), file) == page.dib.size();
  // Closing can fail too, when buffered bytes are flushed. fclose comes before the test of
  // written, so a short write still closes the file.
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
