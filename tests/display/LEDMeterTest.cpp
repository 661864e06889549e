/*
 * Checks the meter twice, first through its reported state for positions inside and outside the
 * range, then through the pixels it renders.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "display/LEDMeter.h"

using namespace posiview;

namespace {

const QColor kAqua(0, 255, 255);
const QColor kDimAqua(0, 128, 128);

TEST(LEDMeterTest, PositionClampedAndCellsLitFromTheLeft) {
  const struct {
    // Out-of-range positions stop at the ends: 12 lights 10 cells, -3 lights none.
    int Position;
    int Lit;
  } cases[] = {{0, 0}, {1, 1}, {7, 7}, {10, 10}, {12, 10}, {-3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Position);
    LEDMeter meter;
    meter.SetPosition(c.Position);
    EXPECT_EQ(meter.LitCells(), c.Lit);
    for (int cell = 0; cell < meter.NumDigits(); ++cell)
      EXPECT_EQ(meter.CellColor(cell), cell < c.Lit ? kAqua : kDimAqua) << cell;
  }
}

TEST(LEDMeterTest, DrawsTenCellsBetweenBlackLines) {
  LEDMeter meter;
  meter.setGeometry(4, 120, 143, 16);
  meter.SetPosition(7);
  QImage image(meter.size(), QImage::Format_RGB32);
  // White matches neither cell colour nor the separators, so a pixel left untouched on the sampled
  // row fails the test.
  image.fill(Qt::white);
  meter.render(&image);

  // Walk the middle row from left to right: runs of cell colour between
  // black separators.
  const int y = image.height() / 2;
  std::vector<QColor> cells;
  bool inCell = false;
  // The outermost columns are skipped, so an edge there is not counted.
  for (int x = 1; x < image.width() - 1; ++x) {
    const QColor pixel = image.pixelColor(x, y);
    if (pixel == Qt::black) {
      inCell = false;
    } else if (!inCell) {
      inCell = true;
      cells.push_back(pixel);
    } else {
      // Neighbours of one colour with no black between them merge into one run, which leaves the
      // count below ten.
      EXPECT_EQ(pixel, cells.back()) << x;
    }
  }
  ASSERT_EQ(cells.size(), 10u);
  for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(cells[i], i < 7 ? kAqua : kDimAqua) << i;
}

}  // namespace
