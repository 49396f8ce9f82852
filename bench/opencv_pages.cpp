// The comparison program for the tool: each page file named on the command line is read, made grey,
// thresholded with Otsu's method and written as a 1-bit BMP to OUTDIR, one page at a time, as a short
// OpenCV program would do it.   opencv_pages OUTDIR PAGE.bmp...
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    cv::Mat grey, ink, page = cv::imread(argv[i], cv::IMREAD_COLOR);
    if (page.empty()) return 1;
    cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const int w = ink.cols, h = ink.rows, stride = (w + 31) / 32 * 4;
    std::vector<uint8_t> bmp(62 + size_t(stride) * h, 0);  // file header, info header, 2 colours, rows
    auto put = [&](size_t at, uint32_t v, int n) {
      for (int k = 0; k < n; ++k) bmp[at + k] = uint8_t(v >> 8 * k);
    };
    put(0, 0x4D42, 2), put(2, uint32_t(bmp.size()), 4), put(10, 62, 4), put(14, 40, 4), put(18, w, 4);
    put(22, h, 4), put(26, 1, 2), put(28, 1, 2), put(58, 0xFFFFFF, 4);  // colour 0 black, 1 white
    // clang-format off
    for (int y = 0; y < h; ++y)  // bottom-up rows, white pixels as set bits
      for (int x = 0; x < w; ++x) bmp[62 + size_t(h - 1 - y) * stride + x / 8] |= (ink.at<uint8_t>(y, x) ? 0x80 : 0) >> (x % 8);
    // clang-format on
    const std::string name = std::string(argv[i]), base = name.substr(name.find_last_of('/') + 1);
    if (!std::ofstream(std::string(argv[1]) + "/" + base, std::ios::binary)
             .write(reinterpret_cast<char*>(bmp.data()), bmp.size()))
      return 1;
  }
  return 0;
}
