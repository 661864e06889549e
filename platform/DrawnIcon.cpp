/*
 * Paints one transparent pixmap per size and gathers them in an icon.
 */
#include "platform/DrawnIcon.h"

#include <QPixmap>

namespace platform {

QIcon DrawnIcon(const std::function<void(QPainter& painter, qreal size)>& paint) {
  QIcon icon;
  for (const int size : {32, 16}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    {
      // The painter must end before the icon takes the pixmap.
      QPainter painter(&pixmap);
      painter.setRenderHint(QPainter::Antialiasing);
      paint(painter, size);
    }
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace platform
