// Runs every benchmark, by default as interleaved repetitions, and ends with
// the table of ratios that the performance targets are stated in: medians of
// runs made in this same process, never absolute times.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"

namespace tonecut::bench {
namespace {

// The console output, plus the median real time (in seconds) and the median
// counters of every run, kept for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  // Runs arrive in random order when they are interleaved: they are kept and
  // printed at the end, in the order of registration, medians only.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        std::printf("%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
        continue;
      }
      const std::string& name = run.run_name.function_name;
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") continue;
        medians_[name] = seconds;
        for (const auto& [key, counter] : run.counters) medianCounters_[name][key] = counter.value;
        shown_.push_back(run);
      } else {
        samples_[name].push_back(seconds);
        for (const auto& [key, counter] : run.counters) counterSamples_[name][key].push_back(counter.value);
        if (run.repetitions <= 1) shown_.push_back(run);
      }
    }
  }

  void Finalize() override {
    std::stable_sort(shown_.begin(), shown_.end(), [](const Run& a, const Run& b) {
      return a.family_index != b.family_index ? a.family_index < b.family_index
                                              : a.per_family_instance_index < b.per_family_instance_index;
    });
    if (!shown_.empty()) PrintHeader(shown_.front());
    for (const Run& run : shown_) PrintRunData(run);
    ConsoleReporter::Finalize();
    PrintRatios();
  }

 private:
  static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  // Median time of a run, or NaN when it did not run.
  double Time(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = samples_.find(name); it != samples_.end()) return Median(it->second);
    return NAN;
  }

  double Counter(const std::string& name, const std::string& key) const {
    if (auto it = medianCounters_.find(name); it != medianCounters_.end()) {
      if (auto c = it->second.find(key); c != it->second.end()) return c->second;
    }
    if (auto it = counterSamples_.find(name); it != counterSamples_.end()) {
      if (auto c = it->second.find(key); c != it->second.end()) return Median(c->second);
    }
    return NAN;
  }

  // One row: `value` against `limit`, met when value <= limit (atMost) or
  // value >= limit.
  static void Row(const char* what, double value, const char* relation, double limit) {
    const bool atMost = relation[0] == '<';
    const char* verdict = std::isnan(value) ? "not run" : (atMost ? value <= limit : value >= limit) ? "met" : "MISSED";
    if (std::isnan(value)) {
      std::printf("  %-68s %8s   %s %5.2f  %s\n", what, "-", relation, limit, verdict);
    } else {
      std::printf("  %-68s %8.2f   %s %5.2f  %s\n", what, value, relation, limit, verdict);
    }
  }

  void PrintRatios() const {
    const double colour = Time("tonecut/ColorToBinary/A4/rgb24");
    const double grey = Time("tonecut/GrayToBinary/A4/grey8");
    std::printf("\nTargets, as ratios of medians in this run (A4 at 300 dpi):\n");
    Row("ColorToBinary rgb24 / memcpy of its page", colour / Time("floor/memcpy/A4/rgb24"), "<=", 2.0);
    Row("OpenCV grey+Otsu+pack, 2 threads / ColorToBinary",
        Time("opencv/grey+otsu+pack/A4/rgb24") / colour, ">=", 1.0);
    Row("OpenCV grey+adaptiveThreshold(65)+pack, 2 threads / ColorToBinary",
        Time("opencv/grey+adaptive65+pack/A4/rgb24") / colour, ">=", 2.0);
    Row("Leptonica BMP read+grey+tiled Otsu 64x64 / ColorToBinary",
        Time("leptonica/grey+tiledotsu64/A4/rgb24") / colour, ">=", 10.0);
    Row("GrayToBinary grey8 / memcpy of its page", grey / Time("floor/memcpy/A4/grey8"), "<=", 3.0);

    // Time per pixel from A5 to A3: the largest over the smallest.
    const struct {
      const char* call;
      const char* format;
    } kCalls[] = {{"ColorToBinary", "rgb24"}, {"GrayToBinary", "grey8"}};
    for (const auto& c : kCalls) {
      std::vector<double> perPixel;
      for (const PageSize& size : {kA5, kA4, kA3}) {
        const std::string name = std::string("tonecut/") + c.call + "/" + size.name + "/" + c.format;
        perPixel.push_back(Time(name) / (double{1.0} * size.width * size.height));
      }
      const auto [low, high] = std::minmax_element(perPixel.begin(), perPixel.end());
      const std::string what = std::string(c.call) + " " + c.format + " time per pixel, A5..A3: slowest / fastest";
      Row(what.c_str(), *high / *low, "<=", 1.15);
    }

    double worst = NAN;
    for (const char* name :
         {"tonecut/ColorToBinary/A4/rgb24", "tonecut/ColorToBinary/A4/grey8", "tonecut/ColorToBinary/A4/pal4",
          "tonecut/ColorToBinary/A4/rle8", "tonecut/GrayToBinary/A4/grey8", "tonecut/GrayToBinary/A4/rle8",
          "tonecut/MakeBinaryImage.mode0/A4/rgb24", "tonecut/MakeBinaryImage.mode1/A4/rgb24"}) {
      const double ratio = Counter(name, "mem/budget");
      if (!std::isnan(ratio) && !(ratio <= worst)) worst = ratio;
    }
    Row("extra memory / (level image + output + grid [+ expanded copy])", worst, "<=", 1.0);

    std::printf("\nStages of ColorToBinary on A4 rgb24, one thread each, as a share of memcpy:\n");
    const double copy = Time("floor/memcpy/A4/rgb24");
    for (const char* stage : {"load", "estimate", "complete", "threshold"}) {
      const double t = Time(std::string("stage/") + stage + "/A4/rgb24");
      std::printf("  %-10s %8.3f ms  %6.2f x memcpy\n", stage, t * 1e3, t / copy);
    }
  }

  std::vector<Run> shown_;
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> samples_;
  std::map<std::string, std::map<std::string, double>> medianCounters_;
  std::map<std::string, std::map<std::string, std::vector<double>>> counterSamples_;
};

}  // namespace
}  // namespace tonecut::bench

int main(int argc, char** argv) {
  using namespace tonecut::bench;
  // Defaults first, so that flags on the command line override them.
  std::vector<char*> args{argv[0]};
  char repetitions[] = "--benchmark_repetitions=9";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char minTime[] = "--benchmark_min_time=0.05";
  char aggregates[] = "--benchmark_display_aggregates_only=true";
  for (char* flag : {repetitions, interleave, minTime, aggregates}) args.push_back(flag);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());

  RegisterFloorRuns();
  RegisterTonecutRuns();
  RegisterOpenCvRuns();
  RegisterLeptonicaRuns();
  RegisterCleanupRuns();

  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter(benchmark::ConsoleReporter::OO_None);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
