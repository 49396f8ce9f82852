// Writes one of the benchmark pages as a BMP file, or as a JPEG file of 300
// dpi (quality 90) where the build found libjpeg, for timing the tool on
// files:   tonecut_write_page OUT.bmp|OUT.jpg [A5|A4|A3] [rgb24|grey8]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef TONECUT_BENCH_JPEG
#include <jpeglib.h>
#endif

#include "pages.h"

#ifdef TONECUT_BENCH_JPEG
namespace {

// The page's rows, stored bottom-up as blue, green, red (or grey), as the
// JPEG file's top-down RGB (or grey) lines.
bool WriteJpeg(const tonecut::bench::Page& page, std::FILE* file) {
  const bool grey = page.format == tonecut::bench::PixelFormat::kGrey8;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = JDIMENSION(page.size.width);
  cinfo.image_height = JDIMENSION(page.size.height);
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  cinfo.density_unit = 1;  // dots per inch
  cinfo.X_density = cinfo.Y_density = 300;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> line(size_t(page.size.width) * 3);
  for (int32_t y = 0; y < page.size.height; ++y) {
    const uint8_t* row = page.dib.data() + page.pixelOffset + page.rowStride * size_t(page.size.height - 1 - y);
    for (int32_t x = 0; x < page.size.width; ++x) {
      if (grey) {
        // An 8-bit page's index is its grey level: the table is the grey ramp.
        line[size_t(x)] = row[x];
        continue;
      }
      line[size_t(3 * x)] = row[3 * x + 2];
      line[size_t(3 * x + 1)] = row[3 * x + 1];
      line[size_t(3 * x + 2)] = row[3 * x];
    }
    JSAMPROW rows[1] = {line.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace
#endif

int main(int argc, char** argv) {
  using namespace tonecut::bench;
  if (argc < 2) {
    std::fprintf(stderr, "usage: tonecut_write_page OUT.bmp|OUT.jpg [A5|A4|A3] [rgb24|grey8]\n");
    return 2;
  }
  const std::string sizeName = argc > 2 ? argv[2] : "A4";
  const PageSize size = sizeName == "A5" ? kA5 : sizeName == "A3" ? kA3 : kA4;
  const PixelFormat format =
      argc > 3 && std::string(argv[3]) == "grey8" ? PixelFormat::kGrey8 : PixelFormat::kColour24;
  const Page& page = GetPage(size, format);
  const std::string path = argv[1];
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".jpg") == 0) {
#ifdef TONECUT_BENCH_JPEG
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr || !WriteJpeg(page, file) || std::fclose(file) != 0) {
      std::fprintf(stderr, "cannot write %s\n", argv[1]);
      return 1;
    }
    return 0;
#else
    std::fprintf(stderr, "this build has no libjpeg (install libjpeg-dev)\n");
    return 2;
#endif
  }
  unsigned char fileHeader[14] = {'B', 'M'};
  const auto fileSize = static_cast<uint32_t>(14 + page.dib.size());
  const auto offBits = static_cast<uint32_t>(14 + page.pixelOffset);
  std::memcpy(fileHeader + 2, &fileSize, 4);
  std::memcpy(fileHeader + 10, &offBits, 4);
  std::FILE* file = std::fopen(argv[1], "wb");
  const bool written = file != nullptr &&
                       std::fwrite(fileHeader, 1, sizeof fileHeader, file) == sizeof fileHeader &&
                       std::fwrite(page.dib.data(), 1, page.dib.size(), file) == page.dib.size();
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
