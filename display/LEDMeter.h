// A bar of LED cells side by side, the first at the left; every cell up to
// the position is lit.
#pragma once

#include <QColor>
#include <QWidget>

namespace posiview {

class LEDMeter final : public QWidget {
 public:
  explicit LEDMeter(QWidget* parent = nullptr);

  int Min() const { return Min_; }
  int Max() const { return Max_; }
  int NumDigits() const { return NumDigits_; }
  int Position() const { return Position_; }
  // Clamped into Min..Max.
  void SetPosition(int position);

  int LitCells() const;
  // Cells are numbered from 0 at the left.
  QColor CellColor(int cell) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  int Min_ = 0;
  int Max_ = 10;
  int NumDigits_ = 10;
  int Position_ = 0;
  // Zone 2 starts at cell StartColor2 + 1, zone 3 at StartColor3 + 1.
  int StartColor2_ = 2;
  int StartColor3_ = 4;
  QColor ColorLED_[3] = {Qt::cyan, Qt::cyan, Qt::cyan};
  QColor ColorSeparator_ = Qt::black;
};

}  // namespace posiview
