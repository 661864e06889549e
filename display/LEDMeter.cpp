#include "display/LEDMeter.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace posiview {

LEDMeter::LEDMeter(QWidget* parent) : QWidget(parent) {}

void LEDMeter::SetPosition(int position) {
  const int clamped = std::clamp(position, Min_, Max_);
  if (clamped == Position_) return;
  Position_ = clamped;
  update();
}

int LEDMeter::LitCells() const {
  if (Position_ <= Min_ || Max_ <= Min_) return 0;
  return static_cast<int>(
      std::lround(NumDigits_ * static_cast<double>(Position_ - Min_) / (Max_ - Min_)));
}

QColor LEDMeter::CellColor(int cell) const {
  const int zone = cell < StartColor2_ ? 0 : cell < StartColor3_ ? 1 : 2;
  const QColor lit = ColorLED_[zone];
  if (cell < LitCells()) return lit;
  // Half strength, rounded up: aqua dims to (0, 128, 128).
  return QColor((lit.red() + 1) / 2, (lit.green() + 1) / 2, (lit.blue() + 1) / 2);
}

void LEDMeter::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect outer = rect();
  // Lowered bevel: shadow on the top and left edges, light on the others.
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawLine(outer.topLeft(), outer.topRight());
  painter.drawLine(outer.topLeft(), outer.bottomLeft());
  painter.setPen(palette().color(QPalette::Light));
  painter.drawLine(outer.bottomLeft(), outer.bottomRight());
  painter.drawLine(outer.topRight(), outer.bottomRight());

  const QRect inner = outer.adjusted(1, 1, -1, -1);
  painter.fillRect(inner, ColorSeparator_);
  // Black lines of one pixel between the cells and around them.
  const int span = inner.width() - 1;
  for (int cell = 0; cell < NumDigits_; ++cell) {
    const int left = inner.left() + cell * span / NumDigits_;
    const int right = inner.left() + (cell + 1) * span / NumDigits_;
    painter.fillRect(
        QRect(QPoint(left + 1, inner.top() + 1), QPoint(right - 1, inner.bottom() - 1)),
        CellColor(cell));
  }
}

void LEDMeter::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double-click on the bar is no double-click on the free window area.
  event->accept();
}

}  // namespace posiview
