// JPEG test files, written and read with libjpeg itself.
#include <stdio.h>
#include <jpeglib.h>

#include <algorithm>

#include "pages/formats/sample_files.h"

namespace tonecut::test {
namespace {

// Only the low 16 bits of `value` are kept. 0x0112 goes out as 01 12 big-endian and as 12 01
// little-endian.
void Put16(std::vector<uint8_t>* out, uint32_t value, bool big) {
  if (big) {
    out->push_back(uint8_t(value >> 8));
    out->push_back(uint8_t(value));
  } else {
    out->push_back(uint8_t(value));
    out->push_back(uint8_t(value >> 8));
  }
}

// The order of the halves has to follow the byte order too: 300 is 00 00 01 2C big-endian and 2C
// 01 00 00 little-endian.
void Put32(std::vector<uint8_t>* out, uint32_t value, bool big) {
  Put16(out, big ? value >> 16 : value & 0xFFFF, big);
  Put16(out, big ? value & 0xFFFF : value >> 16, big);
}

// "Exif\0\0" and a TIFF structure with one directory of the asked-for tags.
std::vector<uint8_t> ExifSegment(const JpegOptions& options) {
  const bool big = options.exifBigEndian;
  struct Entry {
    uint16_t tag, type;
    uint32_t value;  // SHORT value, or the numerator of a RATIONAL over 1
  };
  // TIFF wants a directory sorted by tag, so entries are added in rising tag order.
  std::vector<Entry> entries;
  if (options.orientation != 0) entries.push_back({0x0112, 3, options.orientation});
  if (options.exifXDpi != 0) entries.push_back({0x011A, 5, options.exifXDpi});
  if (options.exifYDpi != 0) entries.push_back({0x011B, 5, options.exifYDpi});
  if (options.exifXDpi != 0) entries.push_back({0x0128, 3, 2});
  std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), big ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
  Put16(&out, 42, big);
  // Offsets count from the byte-order mark, not from "Exif", so 8 is the byte right after this
  // header.
  Put32(&out, 8, big);
  Put16(&out, uint32_t(entries.size()), big);
  // Rationals don't fit an entry's four value bytes, so they follow the directory. With all four
  // tags the first is at 8 + 2 + 48 + 4 = 62 and the second at 70.
  uint32_t rationals = uint32_t(8 + 2 + 12 * entries.size() + 4);
  for (const Entry& entry : entries) {
    Put16(&out, entry.tag, big);
    Put16(&out, entry.type, big);
    Put32(&out, 1, big);
    // A SHORT sits in the first two bytes of the value field in either byte order, with the
    // padding after it.
    if (entry.type == 3) {
      Put16(&out, entry.value, big);
      Put16(&out, 0, big);
    } else {
      Put32(&out, rationals, big);
      rationals += 8;
    }
  }
  Put32(&out, 0, big);  // no next directory
  // This pass must keep the order of the first, which has already handed out the offsets.
  for (const Entry& entry : entries) {
    if (entry.type != 5) continue;
    Put32(&out, entry.value, big);
    Put32(&out, 1, big);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> WriteJpeg(const SamplePage& page, const JpegOptions& options) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  // The standard handler ends the process on a fatal libjpeg error, so no failure comes back to
  // the caller.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);

  const bool grey = page.kind == SamplePage::kGrey;
  const bool cmyk = !grey && (options.space == JpegOptions::kCmyk || options.space == JpegOptions::kAdobeCmyk);
  cinfo.image_width = page.width;
  cinfo.image_height = page.height;
  cinfo.input_components = grey ? 1 : cmyk ? 4 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  // The defaults depend on the input colour space set above, and they overwrite later settings, so
  // every override comes after this call.
  jpeg_set_defaults(&cinfo);
  if (!grey && options.space == JpegOptions::kRgb) jpeg_set_colorspace(&cinfo, JCS_RGB);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  // The defaults halve chroma for YCbCr. Equal factors keep every component at full size.
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  if (options.progressive) jpeg_simple_progression(&cinfo);
  cinfo.arith_code = options.arithmetic ? TRUE : FALSE;
  // JFIF means YCbCr to a reader: RGB and CMYK files go without it.
  cinfo.write_JFIF_header = options.jfif && (grey || options.space == JpegOptions::kYCbCr) ? TRUE : FALSE;
  cinfo.density_unit = options.densityUnit;
  cinfo.X_density = options.xDensity;
  cinfo.Y_density = options.yDensity;
  // libjpeg's defaults turn this marker on for CMYK, so plain CMYK needs it switched off
  // explicitly.
  cinfo.write_Adobe_marker =
      options.space == JpegOptions::kAdobeCmyk || (!cmyk && options.space == JpegOptions::kRgb) ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  // Extra markers are accepted only between the start of compression and the first scanline.
  if (options.exif) {
    const std::vector<uint8_t> exif = ExifSegment(options);
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
  }
  std::vector<uint8_t> row(size_t{page.width} * 4);
  for (uint32_t y = 0; y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      const uint8_t* p = page.At(x, y);
      if (grey) {
        row[x] = p[0];
      } else if (!cmyk) {
        std::copy(p, p + 3, row.begin() + 3 * std::ptrdiff_t(x));
      } else {
        // Black ink takes the darkness common to all three; each colour ink
        // then takes what is left of its own.
        const uint32_t most = std::max({p[0], p[1], p[2]});
        const uint32_t k = 255 - most;
        uint8_t* out = row.data() + 4 * size_t{x};
        // Levels 200, 100, 50 give k = 55 and inks 0, 127, 191; the Adobe form stores 255, 128,
        // 64, 200. Pure black has `most` 0 and skips the division, leaving black ink alone.
        for (int c = 0; c < 3; ++c) out[c] = most == 0 ? 0 : uint8_t((most - p[c]) * 255 / most);
        out[3] = uint8_t(k);
        if (options.space == JpegOptions::kAdobeCmyk) {
          for (int c = 0; c < 4; ++c) out[c] = uint8_t(255 - out[c]);
        }
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  // `buffer` and `size` are final only once compression has finished. The memory is libjpeg's
  // malloc block, so it is copied, then freed here.
  std::vector<uint8_t> file(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  free(buffer);
  return file;
}

bool ReadJpeg(const std::vector<uint8_t>& file, SamplePage* page) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  const bool grey = cinfo.num_components == 1;
  // libjpeg has no CMYK to RGB conversion, so four components are turned away before decoding,
  // with `*page` untouched.
  if (cinfo.num_components == 4) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Reading the header picks a default output space, so this choice must fall between that and the
  // start of decoding.
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  page->kind = grey ? SamplePage::kGrey : SamplePage::kRgb;
  page->width = cinfo.output_width;
  page->height = cinfo.output_height;
  page->samples.assign(size_t{page->width} * page->height * (grey ? 1 : 3), 0);
  // `output_scanline` advances as rows are read, so it both ends the loop and places the next row
  // in the unpadded samples.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {page->samples.data() + size_t{cinfo.output_scanline} * page->width * (grey ? 1 : 3)};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace tonecut::test
