// How much room a label needs for the widest text it will hold.
#pragma once

#include <QFont>

#include <initializer_list>

namespace platform {

// The widest of the texts (Latin-1) in the font, ink and advance both, in
// the window's own units, so that nothing is cut at any scale factor.
int WidestText(const QFont& font, std::initializer_list<const char*> texts);

}  // namespace platform
