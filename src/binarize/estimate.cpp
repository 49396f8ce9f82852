#include "binarize/estimate.h"

#include "binarize/exact_double.h"

namespace tonecut {

namespace {

constexpr int kLevels = 16;
constexpr int kFirstCandidate = 10;     // highest split searched, and the fallback result
constexpr double kLeastVariance = 1.5;  // exclusive: a variance of exactly 1.5 is flat
constexpr double kLeastWeight = 0.0001;
constexpr double kMostWeight = 0.9999;
constexpr double kRightOfFirstCandidate = 65535.0;

}  // namespace

// Every sum below runs in increasing level order with each operation rounded
// to double: estimates at integer boundaries depend on it, so do not
// reassociate, vectorise or fuse these loops.
int16_t EstimateBlockThreshold(const LevelImage& levelImage, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                               int32_t n) {
  uint32_t counts[kLevels];
  levelImage.CountLevels(x0, y0, x1, y1, counts);

  const double pixels = static_cast<double>(n);
  double p[kLevels];
  for (int k = 0; k < kLevels; ++k) p[k] = static_cast<double>(counts[k]) / pixels;

  double meanLevel = 0.0;
  for (int k = 0; k < kLevels; ++k) meanLevel = meanLevel + static_cast<double>(k) * p[k];

  double variance = 0.0;
  for (int k = 0; k < kLevels; ++k) {
    const double deviation = meanLevel - static_cast<double>(k);
    variance = variance + (deviation * p[k]) * deviation;
  }
  if (!(variance > kLeastVariance)) return kUndetermined;

  // crit[k]: between-class variance of the split that puts levels 0..k in the
  // dark class; 0 where one class is (almost) empty.
  double crit[kLevels];
  double weight = 0.0;
  double darkSum = 0.0;
  for (int k = 0; k < kLevels; ++k) {
    darkSum = darkSum + static_cast<double>(k) * p[k];
    weight = weight + p[k];
    if (kLeastWeight < weight && weight < kMostWeight) {
      const double a = weight * meanLevel - darkSum;
      crit[k] = (a * a) / ((1.0 - weight) * weight);
    } else {
      crit[k] = 0.0;
    }
  }

  // The first local maximum from the bright end wins, not the largest one. A
  // plateau is judged by the values just beyond its ends; one that reaches
  // level 0 or split 10 has nothing beyond that end and never qualifies.
  for (int d = kFirstCandidate; d >= 1; --d) {
    double left = crit[0];
    for (int j = d - 1; j >= 0; --j) {
      if (crit[j] != crit[d]) {
        left = crit[j];
        break;
      }
    }
    double right = kRightOfFirstCandidate;
    if (d < kFirstCandidate) {
      right = crit[kFirstCandidate];
      for (int j = d + 1; j <= kFirstCandidate; ++j) {
        if (crit[j] != crit[d]) {
          right = crit[j];
          break;
        }
      }
    }
    if (left < crit[d] && right < crit[d]) return static_cast<int16_t>(d + 1);
  }
  return kFirstCandidate;
}

}  // namespace tonecut
