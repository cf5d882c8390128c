/*
 * Checks how a saved window place is fitted into a monitor's work area, and how it is written to
 * JSON and read back. Fitting shrinks a size that is too large and moves the window inside the
 * area; a result without x and y stands for a centred window. Reading refuses a value without a
 * usable size, but drops an incomplete position and keeps the size.
 */
#include "window_place.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace tessary::desktop {
namespace {

// Leaving out x and y makes a place that has a size only, both as input and as the expected
// result.
WindowPlace at(int width, int height, std::optional<int> x = {}, std::optional<int> y = {}) {
  WindowPlace place;
  place.width = width;
  place.height = height;
  place.x = x;
  place.y = y;
  return place;
}

struct FitCase {
  const char* name;
  std::optional<WindowPlace> saved;
  // Given as x, y, width and height; the origin is not zero beside a panel or on a second monitor.
  WorkArea area;
  WindowPlace want;
};

TEST(WindowPlace, FitsTheWorkArea) {
  // Beyond the right and bottom, x becomes 1600 - 900 = 700 and y becomes 1000 - 600 = 400. Under
  // the top panel, -30 rises to 0 and 0 to 32. On the smaller monitor the size is cut to 1280x1024
  // first, which leaves its origin at 1920, 0 as the only position that fits.
  const FitCase cases[] = {
      {"the default on a large screen, centred", std::nullopt, {0, 0, 1600, 1000}, at(1180, 780)},
      // 1600x1000 at scale 2 is 800x500 of the application's pixels, less a panel.
      {"the default on a scaled screen", std::nullopt, {0, 0, 800, 468}, at(800, 468)},
      {"a saved place kept", at(900, 600, 40, 50), {0, 0, 1600, 1000}, at(900, 600, 40, 50)},
      {"a saved place beyond the right and bottom",
       at(900, 600, 1500, 900),
       {0, 0, 1600, 1000},
       at(900, 600, 700, 400)},
      {"a saved place above a top panel", at(900, 600, -30, 0), {0, 32, 1600, 968}, at(900, 600, 0, 32)},
      {"a saved size larger than a smaller monitor",
       at(1900, 1200, 0, 0),
       {1920, 0, 1280, 1024},
       at(1280, 1024, 1920, 0)},
      {"a size without a place, centred", at(1000, 700), {0, 0, 1600, 1000}, at(1000, 700)},
  };
  for (const auto& c : cases) {
    // 1180x780 is the default size, used when nothing was saved.
    const WindowPlace got = fit_window(c.saved, 1180, 780, c.area);
    EXPECT_EQ(got.width, c.want.width) << c.name;
    EXPECT_EQ(got.height, c.want.height) << c.name;
    EXPECT_EQ(got.x, c.want.x) << c.name;
    EXPECT_EQ(got.y, c.want.y) << c.name;
  }
}

TEST(WindowPlace, ReadsBackWhatItWrote) {
  // A negative coordinate has to survive the round trip, as only sizes must be positive.
  WindowPlace place = at(900, 600, 12, -4);
  place.maximized = true;
  const auto back = window_place_from_json(to_json(place));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 900);
  EXPECT_EQ(back->height, 600);
  EXPECT_EQ(back->x, 12);
  EXPECT_EQ(back->y, -4);
  EXPECT_TRUE(back->maximized);
  // A missing position must read back as missing and not as 0, which would pin the window to the
  // corner instead of centring it.
  EXPECT_FALSE(window_place_from_json(to_json(at(900, 600)))->x);
}

TEST(WindowPlace, RefusesWhatIsNoPlace) {
  // In turn: no object, no size, a zero, a negative, a string for a number, and a width beyond
  // what is accepted.
  for (const char* text : {"[]", "{}", R"({"width":0,"height":600})", R"({"width":900,"height":-1})",
                           R"({"width":"900","height":600})", R"({"width":9000000,"height":600})"})
    EXPECT_FALSE(window_place_from_json(boost::json::parse(text))) << text;
  // A half position is no position.
  const auto place = window_place_from_json(boost::json::parse(R"({"width":900,"height":600,"x":5})"));
  // The size alone is enough for a place, so the lone x costs only the position.
  ASSERT_TRUE(place);
  EXPECT_FALSE(place->x);
  EXPECT_FALSE(place->y);
}

}  // namespace
}  // namespace tessary::desktop
