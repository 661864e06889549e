// Program icons drawn in code, so that no image file has to be shipped.
#pragma once

#include <QIcon>
#include <QPainter>

#include <functional>

namespace platform {

// An icon of 32 and 16 pixels; paint draws on a transparent, antialiased
// square whose side is `size`.
QIcon DrawnIcon(const std::function<void(QPainter& painter, qreal size)>& paint);

}  // namespace platform
