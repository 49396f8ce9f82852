// Runs every benchmark, by default as interleaved repetitions, and ends with
// the table of ratios that the performance targets are stated in: medians of
// runs made in this same process, never absolute times.
#include <sched.h>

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
      // A failed run is reported at once and not stored. Its later lookups give NaN, and its
      // target row says "not run".
      if (run.error_occurred) {
        std::printf("%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
        continue;
      }
      // The plain registered name, without the suffixes the library adds for fixed iterations or
      // manual timing, so that the lookups below can use the names RunName makes.
      const std::string& name = run.run_name.function_name;
      // The adjusted time is per iteration in the run's own unit. A run in milliseconds that took
      // 12 gives 12 / 1000 = 0.012 s.
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.run_type == Run::RT_Aggregate) {
        // The mean, the deviation and the other aggregates are dropped.
        if (run.aggregate_name != "median") continue;
        medians_[name] = seconds;
        for (const auto& [key, counter] : run.counters) medianCounters_[name][key] = counter.value;
        shown_.push_back(run);
      } else {
        // Single repetitions are collected too, for when no median arrives, as with one
        // repetition.
        samples_[name].push_back(seconds);
        for (const auto& [key, counter] : run.counters) counterSamples_[name][key].push_back(counter.value);
        // With more repetitions the median is the line to show; a single one has no median and is
        // shown itself.
        if (run.repetitions <= 1) shown_.push_back(run);
      }
    }
  }

  // Called once all runs are in. Sorting by family and then by instance restores the order of
  // registration, which interleaving has mixed up.
  void Finalize() override {
    std::stable_sort(shown_.begin(), shown_.end(), [](const Run& a, const Run& b) {
      return a.family_index != b.family_index ? a.family_index < b.family_index
                                              : a.per_family_instance_index < b.per_family_instance_index;
    });
    // The base class prints the header from its own ReportRuns, which this class replaces, so it
    // has to be done here.
    if (!shown_.empty()) PrintHeader(shown_.front());
    for (const Run& run : shown_) PrintRunData(run);
    ConsoleReporter::Finalize();
    PrintRatios();
  }

 private:
  // Sorts its own copy, so the stored samples stay as they are. The list must not be empty, which
  // holds because each one is created by its first push_back. {3, 1, 2} gives 2, and {4, 1, 3, 2}
  // gives (2 + 3) / 2 = 2.5.
  static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  // Median time of a run, or NaN when it did not run.
  double Time(const std::string& name) const {
    // The library's median comes first; the samples are used only when there is none.
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = samples_.find(name); it != samples_.end()) return Median(it->second);
    return NAN;
  }

  // Looks up in the same order as Time. A run without this counter gives NaN, just like a run that
  // did not take place.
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
    // Only the first character decides, so `relation` must begin with '<' or '>'.
    const bool atMost = relation[0] == '<';
    // NaN has to be tested first: it fails every comparison and would otherwise read "MISSED". The
    // verdict uses the full value, not the printed one, so 1.104 against "<= 1.1" prints as 1.10
    // and is still missed.
    const char* verdict = std::isnan(value)                            ? "not run"
                          : (atMost ? value <= limit : value >= limit) ? "met"
                                                                       : "MISSED";
    if (std::isnan(value)) {
      std::printf("  %-68s %8s   %s %5.2f  %s\n", what, "-", relation, limit, verdict);
    } else {
      std::printf("  %-68s %8.2f   %s %5.2f  %s\n", what, value, relation, limit, verdict);
    }
  }

  // One line of the side-by-side table: the cold and warm medians of a
  // case with their page faults, and the cold time over the cold memcpy.
  void SideBySide(const char* what, const std::string& run, const std::string& floor) const {
    // `run` and `floor` are names without the cache part, which is added here.
    const double cold = Time(run + "/cold");
    const double warm = Time(run + "/warm");
    std::printf("  %-44s %8.2f %8.0f %9.2f %8.0f %9.2f\n", what, cold * 1e3, Counter(run + "/cold", "faults"),
                warm * 1e3, Counter(run + "/warm", "faults"), cold / Time(floor + "/cold"));
  }

  // Every figure is found by its run name, so these strings must match what the Register functions
  // build. A renamed or filtered run causes no error; it shows as nan or "not run".
  void PrintRatios() const {
    std::printf("\nSide by side, A4 at 300 dpi: medians in ms, page faults per call; cold = caches flushed\n");
    std::printf("before each call; every case allocates and writes its own result inside the timing.\n");
    std::printf("  %-44s %8s %8s %9s %8s %9s\n", "case", "cold ms", "faults", "warm ms", "faults", "/ memcpy");
    const std::string colourFloor = "floor/memcpy/A4/rgb24";
    const std::string greyFloor = "floor/memcpy/A4/grey8";
    // The floor compared with itself, so the last column is 1.00.
    SideBySide("memcpy of the 24-bit page (floor)", colourFloor, colourFloor);
    SideBySide("tonecut ColorToBinary", "tonecut/ColorToBinary/A4/rgb24", colourFloor);
    SideBySide("OpenCV grey + Otsu + pack, 2 threads", "opencv/grey+otsu+pack/A4/rgb24", colourFloor);
    SideBySide("OpenCV grey + adaptive(65) + pack, 2 threads", "opencv/grey+adaptive65+pack/A4/rgb24",
               colourFloor);
    SideBySide("Leptonica import + grey + tiled Otsu 64", "leptonica/import+grey+tiledotsu64/A4/rgb24",
               colourFloor);
    SideBySide("memcpy of the 8-bit page (floor)", greyFloor, greyFloor);
    SideBySide("tonecut GrayToBinary", "tonecut/GrayToBinary/A4/grey8", greyFloor);
    SideBySide("OpenCV Otsu + pack, 2 threads", "opencv/grey+otsu+pack/A4/grey8", greyFloor);
    SideBySide("OpenCV adaptive(65) + pack, 2 threads", "opencv/grey+adaptive65+pack/A4/grey8", greyFloor);

    const double colour = Time("tonecut/ColorToBinary/A4/rgb24/cold");
    const double grey = Time("tonecut/GrayToBinary/A4/grey8/cold");
    std::printf("\nTargets, as ratios of medians in this run (A4 at 300 dpi, caches flushed):\n");
    // The floor rows put tonecut on top, so smaller is better. The rows for the other libraries
    // put tonecut below, so larger is better: 9 ms against 6 ms gives 1.5.
    Row("ColorToBinary rgb24 / memcpy of its page", colour / Time(colourFloor + "/cold"), "<=", 1.1);
    Row("OpenCV grey+Otsu+pack, 2 threads / ColorToBinary", Time("opencv/grey+otsu+pack/A4/rgb24/cold") / colour,
        ">=", 1.5);
    Row("OpenCV grey+adaptiveThreshold(65)+pack, 2 threads / ColorToBinary",
        Time("opencv/grey+adaptive65+pack/A4/rgb24/cold") / colour, ">=", 3.0);
    Row("Leptonica BMP import+grey+tiled Otsu 64x64 / ColorToBinary",
        Time("leptonica/import+grey+tiledotsu64/A4/rgb24/cold") / colour, ">=", 15.0);
    Row("GrayToBinary grey8 / memcpy of its page", grey / Time(greyFloor + "/cold"), "<=", 2.5);

    // Time per pixel from A5 to the large page: the largest over the smallest.
    const struct {
      const char* call;
      const char* format;
    } kCalls[] = {{"ColorToBinary", "rgb24"}, {"GrayToBinary", "grey8"}};
    for (const auto& c : kCalls) {
      std::vector<double> perPixel;
      for (const PageSize& size : kPageSizes) {
        const std::string name = std::string("tonecut/") + c.call + "/" + size.name + "/" + c.format + "/cold";
        // Dividing by the pixel count makes pages of different sizes comparable; the leading
        // double keeps the product out of integer arithmetic.
        perPixel.push_back(Time(name) / (double{1.0} * size.width * size.height));
      }
      const auto [low, high] = std::minmax_element(perPixel.begin(), perPixel.end());
      const std::string what =
          std::string(c.call) + " " + c.format + " time per pixel, A5.." + kLarge.name + ": slowest / fastest";
      // 2.2 ns per pixel on the slowest size and 2.0 on the fastest give 1.10, which meets the
      // limit.
      Row(what.c_str(), *high / *low, "<=", 1.2);
    }

    double worst = NAN;
    for (const char* name :
         {"tonecut/ColorToBinary/A4/rgb24/cold", "tonecut/ColorToBinary/A4/grey8/cold",
          "tonecut/ColorToBinary/A4/pal4/cold", "tonecut/ColorToBinary/A4/rle8/cold",
          "tonecut/GrayToBinary/A4/grey8/cold", "tonecut/GrayToBinary/A4/rle8/cold",
          "tonecut/MakeBinaryImage.mode0/A4/rgb24/cold", "tonecut/MakeBinaryImage.mode1/A4/rgb24/cold"}) {
      const double ratio = Counter(name, "mem/budget");
      // Keeps the largest ratio. While `worst` is NaN the negated comparison is true, so the first
      // number is taken: 0.7, 0.9, 0.8 leave 0.7, 0.9, 0.9. With no number at all it stays NaN and
      // the row says "not run".
      if (!std::isnan(ratio) && !(ratio <= worst)) worst = ratio;
    }
    Row("extra memory / (level image + output + grid [+ expanded copy], aligned)", worst, "<=", 1.0);
    std::printf("  (the first call in a process against later ones: tonecut_first_call)\n");

    std::printf("\nStages of ColorToBinary on A4 rgb24, one thread each, warm, as a share of memcpy:\n");
    const double copy = Time(colourFloor + "/cold");
    for (const char* stage : {"load", "estimate", "complete", "threshold"}) {
      // Stage runs have no cache part in their names, so none is added.
      const double t = Time(std::string("stage/") + stage + "/A4/rgb24");
      std::printf("  %-10s %8.3f ms  %6.2f x memcpy\n", stage, t * 1e3, t / copy);
    }
  }

  // Copies of the runs to print, held back until Finalize can sort them.
  std::vector<Run> shown_;
  // In seconds, keyed by run name, as are the samples below.
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> samples_;
  // Keyed by run name, then by counter name.
  std::map<std::string, std::map<std::string, double>> medianCounters_;
  std::map<std::string, std::map<std::string, std::vector<double>>> counterSamples_;
};

}  // namespace
}  // namespace tonecut::bench

namespace {

// Prints how the program was run and on which processors, so that a table
// always says whether it was pinned.
void PrintCommand(int argc, char** argv) {
  // Joins the arguments with single spaces and adds no quotes.
  std::string command;
  for (int i = 0; i < argc; ++i) command += std::string(i == 0 ? "" : " ") + argv[i];
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  std::string list;
  int count = 0;
  // Process 0 means the caller. If the query fails, the list stays empty and the count 0, so the
  // note below is printed.
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &cpus)) continue;
      // The counter also places the commas: processors 0 and 1 give "0,1" and a count of 2.
      list += (count++ == 0 ? "" : ",") + std::to_string(cpu);
    }
  }
  // The taskset part is built from the allowed processors, not from how the program was started.
  // An unpinned run on four processors shows 0,1,2,3.
  std::printf("command: taskset -c %s %s\n", list.c_str(), command.c_str());
  if (count != 2) {
    std::printf("note: %d processors allowed; the figures are meant for two, e.g. taskset -c 0,1 %s\n", count,
                command.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tonecut::bench;
  PrintCommand(argc, argv);
  // Defaults first, so that flags on the command line override them.
  std::vector<char*> args{argv[0]};
  // Writable arrays, because the library takes its arguments as char*. They live until main
  // returns, as the pointers in `args` require.
  char repetitions[] = "--benchmark_repetitions=9";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char minTime[] = "--benchmark_min_time=0.05";
  char aggregates[] = "--benchmark_display_aggregates_only=true";
  for (char* flag : {repetitions, interleave, minTime, aggregates}) args.push_back(flag);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());

  // The order of these calls is the order of the printed results. Where a library was not found,
  // its call registers nothing and its targets read "not run".
  RegisterFloorRuns();
  RegisterTonecutRuns();
  RegisterOpenCvRuns();
  RegisterLeptonicaRuns();
  RegisterCleanupRuns();

  // Removes the flags it knows and lowers `count`, so whatever is left was not recognised and ends
  // the program before anything is measured.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter(benchmark::ConsoleReporter::OO_None);
  // The reporter's Finalize runs inside this call, so the ratio tables are printed before it
  // returns.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
