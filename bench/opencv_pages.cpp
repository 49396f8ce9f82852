// The comparison program for the tool: each page file named on the command line is read, made grey,
// thresholded with Otsu's method and written with imwrite as a 1-bit PNG to OUTDIR, one page at a
// time, as a short OpenCV program would do it.
//   opencv_pages OUTDIR PAGE...          (OUTDIR/NAME.png for each PAGE)
//   opencv_pages --jpeg PAGE OUT.jpg     (a JPEG of PAGE, quality 90, as the batch's JPEG input)
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--jpeg") {
    const cv::Mat page = cv::imread(argv[2], cv::IMREAD_COLOR);
    return !page.empty() && cv::imwrite(argv[3], page, {cv::IMWRITE_JPEG_QUALITY, 90}) ? 0 : 1;
  }
  for (int i = 2; i < argc; ++i) {
    cv::Mat grey, ink, page = cv::imread(argv[i], cv::IMREAD_COLOR);
    if (page.empty()) return 1;
    cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const std::string name = argv[i], base = name.substr(name.find_last_of('/') + 1);
    const std::string out = std::string(argv[1]) + "/" + base.substr(0, base.find_last_of('.')) + ".png";
    if (!cv::imwrite(out, ink, {cv::IMWRITE_PNG_BILEVEL, 1})) return 1;
  }
  return 0;
}
