/* A host program built against the installed library: it makes a small grey
 * page in a global memory block, converts it with ColorToBinary, checks the
 * 1-bit result and frees both blocks. Exits 0 when all is as expected. */
#include <stdio.h>
#include <string.h>

#include <tonecut/tonecut.h>

enum { kWidth = 40, kHeight = 20, kTable = 256 * 4, kHeaderSize = 40 };

static void Put16(unsigned char* p, unsigned value) {
  p[0] = (unsigned char)value;
  p[1] = (unsigned char)(value >> 8);
}

static void Put32(unsigned char* p, unsigned long value) {
  Put16(p, (unsigned)(value & 0xFFFF));
  Put16(p + 2, (unsigned)(value >> 16));
}

static unsigned long Get32(const unsigned char* p) {
  return p[0] | (unsigned long)p[1] << 8 | (unsigned long)p[2] << 16 | (unsigned long)p[3] << 24;
}

static int Fail(const char* what) {
  fprintf(stderr, "convert_page: %s\n", what);
  return 1;
}

int main(void) {
  const size_t stride = (kWidth + 3) / 4 * 4;
  const size_t size = kHeaderSize + kTable + stride * kHeight;
  TonecutBlock page = GlobalAlloc(0x0042, size); /* GMEM_MOVEABLE | GMEM_ZEROINIT */
  unsigned char* dib;
  unsigned short err = 0;
  TonecutBlock result;
  const unsigned char* bits;
  size_t outStride, x, y;
  int status = 0;

  if (page == NULL || (dib = GlobalLock(page)) == NULL) return Fail("cannot make the page");
  /* An 8-bit grey page, 300 dpi: the left half black, the right half white. */
  Put32(dib, kHeaderSize);
  Put32(dib + 4, kWidth);
  Put32(dib + 8, kHeight);
  Put16(dib + 12, 1);
  Put16(dib + 14, 8);
  Put32(dib + 24, 11811);
  Put32(dib + 28, 11811);
  for (x = 0; x < 256; ++x) memset(dib + kHeaderSize + 4 * x, (int)x, 3);
  for (y = 0; y < kHeight; ++y) memset(dib + kHeaderSize + kTable + y * stride + kWidth / 2, 255, kWidth / 2);
  GlobalUnlock(page);

  result = ColorToBinary(page, NULL, &err);
  if (result == NULL || err != 0) {
    GlobalFree(page);
    return Fail("ColorToBinary returned no page");
  }
  outStride = (kWidth + 31) / 32 * 4;
  if (GlobalSize(result) != 48 + outStride * kHeight) status = Fail("the result has the wrong size");
  bits = GlobalLock(result);
  if (bits == NULL) {
    status = Fail("the result cannot be locked");
  } else {
    if (Get32(bits + 4) != kWidth || Get32(bits + 8) != kHeight || bits[14] != 1 || Get32(bits + 24) != 11811)
      status = Fail("the result's header is wrong");
    for (y = 0; y < kHeight && status == 0; ++y) {
      for (x = 0; x < kWidth; ++x) {
        const int white = (bits[48 + y * outStride + x / 8] >> (7 - x % 8)) & 1;
        if (white != (x >= kWidth / 2)) {
          status = Fail("a pixel has the wrong colour");
          break;
        }
      }
    }
    GlobalUnlock(result);
  }
  GlobalFree(result);
  GlobalFree(page);
  if (status == 0) printf("convert_page: ColorToBinary converted a %d x %d page\n", kWidth, kHeight);
  return status;
}
