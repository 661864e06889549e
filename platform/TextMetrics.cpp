/*
 * Measures every text and keeps the largest width, 0 for an empty list.
 */
#include "platform/TextMetrics.h"

#include <QFontMetrics>
#include <QString>

#include <algorithm>

namespace platform {

int WidestText(const QFont& font, std::initializer_list<const char*> texts) {
  const QFontMetrics metrics(font);
  int widest = 0;
  for (const char* text : texts) {
    const QString shown = QString::fromLatin1(text);
    // Slanted glyphs can reach past the advance; right() is the last pixel inside, hence + 1.
    widest = std::max(
        {widest, metrics.horizontalAdvance(shown), metrics.boundingRect(shown).right() + 1});
  }
  return widest;
}

}  // namespace platform
