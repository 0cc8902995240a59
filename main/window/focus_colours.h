#pragma once

// The colours that mark the keyboard's place, taken from the palette so that they follow a
// light, a dark or a high-contrast desktop.

#include <QColor>

class QPalette;

namespace vesquin {

// The contrast ratio of two colours as WCAG defines it, from 1 (the same) to 21 (black on
// white).
double contrastRatio(const QColor& one, const QColor& other);

// What a focus ring must reach against what lies on either side of it.
inline constexpr double focusContrast = 3.0;

struct FocusColours {
    QColor ring;    // the focused widget's border
    QColor border;  // every other widget's border
};

// The ring is the palette's highlight where that stands out by focusContrast from the window
// and from the inside of buttons and entries, else the palette's text colour. The unfocused
// border is the palette's mid tone, moved towards the window's text or background until it
// is focusContrast away from the ring in both of its shades, so that the focused widget is
// the one most marked.
FocusColours focusColours(const QPalette& palette);

}  // namespace vesquin
