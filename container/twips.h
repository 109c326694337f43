// Twips and pixels: 1440 twips to the inch, at the screen's logical dots per inch. A position
// goes to the nearest pixel; what a widget reports comes back as Single twips, so a control
// reads back the device grid it was snapped to.
#ifndef CONTAINER_TWIPS_H_
#define CONTAINER_TWIPS_H_

#include <cmath>
#include <limits>

namespace container {

inline constexpr double kTwipsPerInch = 1440.0;

class TwipsScale {
 public:
  explicit TwipsScale(double dots_per_inch = 96.0)
      : dots_per_inch_(dots_per_inch > 0 && std::isfinite(dots_per_inch) ? dots_per_inch : 96.0) {}

  double dots_per_inch() const { return dots_per_inch_; }

  // The nearest pixel, clamped to what a widget can take.
  int ToPixels(double twips) const {
    double pixels = std::nearbyint(twips * dots_per_inch_ / kTwipsPerInch);
    constexpr double kLimit = 16'000'000.0;  // inside the toolkit's widget size limit
    if (!(pixels > -kLimit)) return static_cast<int>(-kLimit);
    if (pixels > kLimit) return static_cast<int>(kLimit);
    return static_cast<int>(pixels);
  }
  float ToTwips(int pixels) const {
    return static_cast<float>(pixels * kTwipsPerInch / dots_per_inch_);
  }

 private:
  double dots_per_inch_;
};

}  // namespace container

#endif  // CONTAINER_TWIPS_H_
