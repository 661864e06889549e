// Where a window goes on the screens there are, and which platform a
// program that needs its position asks for.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/DesktopIntegration.h"
#include "support/Desktop.h"

using namespace platform;

namespace {

// 1024 x 768 at scale 1; a second monitor right of it at scale 2, 1920
// pixels wide; a panel of 30 at the bottom of the first.
const std::vector<ScreenArea> kOneScreen = {{{0, 0, 1024, 768}, {0, 0, 1024, 738}, 1.0}};
const std::vector<ScreenArea> kTwoScreens = {
    {{0, 0, 1024, 768}, {0, 0, 1024, 738}, 1.0},
    {{1024, 0, 960, 540}, {1024, 0, 960, 540}, 2.0},
};

}  // namespace

TEST(DesktopIntegrationTest, FrameOffEveryScreenComesBackOntoTheNearest) {
  // With the frame's allowance, 160 x 190.
  const QSize frame(144, 142);
  const struct {
    const char* Name;
    std::vector<ScreenArea> Screens;
    QPoint Stored;
    QPoint Expected;
  } cases[] = {
      {"whole on the screen", kOneScreen, {430, 300}, {430, 300}},
      {"the corner", kOneScreen, {0, 0}, {0, 0}},
      {"on a monitor that was unplugged", kOneScreen, {1500, 200}, {864, 200}},
      {"far below", kOneScreen, {100, 5000}, {100, 548}},
      {"above and left", kOneScreen, {-3, -30}, {0, 0}},
      {"half over the panel", kOneScreen, {500, 700}, {500, 548}},
      {"on the second monitor", kTwoScreens, {1500, 200}, {1500, 200}},
      {"beyond the second monitor", kTwoScreens, {2400, 600}, {1824, 350}},
      {"across both, mostly on the first", kTwoScreens, {900, 100}, {864, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(OnNearestScreen(c.Stored, frame, c.Screens), c.Expected);
  }
  // A frame larger than the screen keeps its corner, with the title bar, on it.
  EXPECT_EQ(OnNearestScreen({300, 300}, {2000, 1000}, kOneScreen), QPoint(0, 0));
  EXPECT_EQ(OnNearestScreen({300, 300}, frame, {}), QPoint(300, 300)) << "no screen known";
}

// Stored in the monitor's pixels, read back in Qt's logical units: a scale
// factor that changes between runs keeps the window where it was.
TEST(DesktopIntegrationTest, PositionsRoundTripThroughScreenPixels) {
  const struct {
    QPoint Logical;
    QPoint Pixels;
  } cases[] = {
      {{430, 300}, {430, 300}},     // scale 1
      {{1024, 0}, {1024, 0}},       // the second monitor's origin
      {{1124, 50}, {1224, 100}},    // 100 logical units into it at scale 2
      {{1983, 539}, {2942, 1078}},  // its last pixel pair
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Logical));
    EXPECT_EQ(ToScreenPixels(c.Logical, kTwoScreens), c.Pixels);
    EXPECT_EQ(FromScreenPixels(c.Pixels, kTwoScreens), c.Logical);
  }
  // At scale 1.5 a position stored at scale 1 lands on the same pixels.
  const std::vector<ScreenArea> scaled = {{{0, 0, 683, 512}, {0, 0, 683, 512}, 1.5}};
  EXPECT_EQ(FromScreenPixels({900, 600}, scaled), QPoint(600, 400));
  EXPECT_EQ(ToScreenPixels({600, 400}, scaled), QPoint(900, 600));
}

TEST(DesktopIntegrationTest, XWaylandPreferredOnlyWhenTheUserChoseNothing) {
  using Env = std::optional<std::string>;
  const struct {
    const char* Name;
    Env Chosen, Wayland, X11;
    Env Expected;
  } cases[] = {
      {"Wayland with XWayland", {}, "wayland-0", ":0", "xcb;wayland"},
      {"the user's choice stands", "wayland", "wayland-0", ":0", {}},
      {"Wayland alone", {}, "wayland-0", {}, {}},
      {"X11 alone", {}, {}, ":0", {}},
      {"neither", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(PlatformPreferringX11(c.Chosen, c.Wayland, c.X11), c.Expected);
  }
}
