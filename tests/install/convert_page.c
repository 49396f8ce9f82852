/* A host program built against the installed library alone (on Windows,
 * against tonecut.dll's import library: the calls are linked by their
 * decorated stdcall names, as any C host's are). For every
 * accepted depth and compression (4, 8 and 24 bits; RLE4 and RLE8) it makes a
 * page whose left half is black and right half white, on a page small enough
 * for the global method and on one large enough for the block-adaptive one,
 * converts it through each entry point (and each mode of MakeBinaryImage),
 * checks the 1-bit result and frees every block. Exits 0 when all is as
 * expected. */
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h> /* the global memory calls */
#endif
#include <tonecut/tonecut.h>

enum { kHeaderSize = 40, kRgb = 0, kRle8 = 1, kRle4 = 2 };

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

/* The pixel rows (or the RLE stream) of the half-black page. */
static size_t WritePixels(unsigned char* out, int width, int height, int bits, int compression) {
  const size_t stride = ((size_t)bits * (size_t)width + 31) / 32 * 4;
  const int half = width / 2;
  size_t at = 0;
  int x, y;
  for (y = 0; y < height; ++y) {
    if (compression == kRle8 || compression == kRle4) {
      out[at++] = (unsigned char)half; /* run of black */
      out[at++] = 0x00;
      out[at++] = (unsigned char)(width - half); /* run of white: index 255, or 15 in both nibbles */
      out[at++] = 0xFF;
      out[at++] = 0; /* end of line */
      out[at++] = 0;
      continue;
    }
    for (x = half; x < width; ++x) {
      if (bits == 24) {
        memset(out + at + 3 * (size_t)x, 255, 3);
      } else if (bits == 8) {
        out[at + (size_t)x] = 255;
      } else {
        out[at + (size_t)x / 2] |= (unsigned char)(x % 2 == 0 ? 0xF0 : 0x0F);
      }
    }
    at += stride;
  }
  if (compression != kRgb) {
    out[at++] = 0; /* end of bitmap */
    out[at++] = 1;
  }
  return at;
}

static TonecutBlock MakePage(int width, int height, int bits, int compression) {
  const size_t entries = bits == 24 ? 0 : (size_t)1 << bits;
  const size_t stride = ((size_t)bits * (size_t)width + 31) / 32 * 4;
  const size_t room = kHeaderSize + 4 * entries + stride * (size_t)height + 8 * (size_t)height + 2;
  TonecutBlock page = GlobalAlloc(0x0042, room); /* GMEM_MOVEABLE | GMEM_ZEROINIT */
  unsigned char* dib;
  size_t i, pixelBytes;
  if (page == NULL || (dib = GlobalLock(page)) == NULL) return NULL;
  Put32(dib, kHeaderSize);
  Put32(dib + 4, (unsigned long)width);
  Put32(dib + 8, (unsigned long)height);
  Put16(dib + 12, 1);
  Put16(dib + 14, (unsigned)bits);
  Put32(dib + 16, (unsigned long)compression);
  Put32(dib + 24, 11811); /* 300 dpi */
  Put32(dib + 28, 11811);
  for (i = 0; i < entries; ++i) memset(dib + kHeaderSize + 4 * i, (int)(i * 255 / (entries - 1)), 3);
  pixelBytes = WritePixels(dib + kHeaderSize + 4 * entries, width, height, bits, compression);
  if (compression != kRgb) Put32(dib + 20, (unsigned long)pixelBytes);
  GlobalUnlock(page);
  return page;
}

/* 0 when `result` is the expected 1-bit page, else a message. */
static const char* Check(TonecutBlock result, int width, int height) {
  const size_t outStride = ((size_t)width + 31) / 32 * 4;
  const unsigned char* bits;
  const char* problem = NULL;
  int x, y;
  if (GlobalSize(result) != 48 + outStride * (size_t)height) return "the result has the wrong size";
  if ((bits = GlobalLock(result)) == NULL) return "the result cannot be locked";
  if (Get32(bits + 4) != (unsigned long)width || Get32(bits + 8) != (unsigned long)height || bits[14] != 1 ||
      Get32(bits + 24) != 11811)
    problem = "the result's header is wrong";
  for (y = 0; y < height && problem == NULL; ++y) {
    for (x = 0; x < width; ++x) {
      const int white = (bits[48 + (size_t)y * outStride + (size_t)x / 8] >> (7 - x % 8)) & 1;
      if (white != (x >= width / 2)) {
        problem = "a pixel has the wrong colour";
        break;
      }
    }
  }
  GlobalUnlock(result);
  return problem;
}

int main(void) {
  static const struct {
    int bits, compression;
    const char* name;
  } kinds[] = {
      {4, kRgb, "4-bit"}, {8, kRgb, "8-bit"}, {24, kRgb, "24-bit"}, {4, kRle4, "RLE4"}, {8, kRle8, "RLE8"}};
  static const struct { int width, height; } sizes[] = {{40, 20}, {130, 130}};
  int failures = 0, conversions = 0;
  size_t k, s;
  int call;
  for (k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
    for (s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
      for (call = 0; call < 5; ++call) {
        const int width = sizes[s].width, height = sizes[s].height;
        static const char* const kCalls[] = {"ColorToBinary", "GrayToBinary", "MakeBinaryImage mode 0",
                                             "MakeBinaryImage mode 1", "MakeBinaryImage mode 2"};
        TonecutBlock page = MakePage(width, height, kinds[k].bits, kinds[k].compression);
        TonecutBlock result = NULL;
        unsigned short err = 7;
        const char* problem = NULL;
        if (page == NULL) {
          fprintf(stderr, "convert_page: cannot make a page\n");
          return 1;
        }
        switch (call) {
          case 0: result = ColorToBinary(page, NULL, &err); break;
          case 1: result = GrayToBinary(page, NULL, &err); break;
          default: result = MakeBinaryImage(page, (unsigned)(call - 2), call == 3 ? 8 : 0, NULL, &err); break;
        }
        if (call == 1 && kinds[k].bits == 24) {
          /* Grey calls take 4 and 8 bits only: refused, error word 0. */
          if (result != NULL || err != 0) problem = "a grey call on a 24-bit page was not refused";
        } else if (result == NULL || err != 0) {
          problem = "no page came back";
        } else {
          problem = Check(result, width, height);
          ++conversions;
        }
        if (problem != NULL) {
          fprintf(stderr, "convert_page: %s %dx%d through %s: %s\n", kinds[k].name, width, height, kCalls[call],
                  problem);
          ++failures;
        }
        if (result != NULL) GlobalFree(result);
        GlobalFree(page);
      }
    }
  }
  printf("convert_page: %d pages converted through the linked library, %d failures\n", conversions, failures);
  return failures == 0 ? 0 : 1;
}
