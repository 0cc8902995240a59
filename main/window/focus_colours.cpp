#include "window/focus_colours.h"

#include <QPalette>
#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace vesquin {

namespace {

double luminance(const QColor& colour) {
    auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

QColor mixed(const QColor& from, const QColor& to, double share) {
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    auto channel = [share](double x, double y) { return x + (y - x) * share; };
    return QColor::fromRgbF(static_cast<float>(channel(a.redF(), b.redF())),
                            static_cast<float>(channel(a.greenF(), b.greenF())),
                            static_cast<float>(channel(a.blueF(), b.blueF())));
}

}  // namespace

double contrastRatio(const QColor& one, const QColor& other) {
    const double a = luminance(one);
    const double b = luminance(other);
    const double darker = std::min(a, b);
    const double lighter = std::max(a, b);
    return (lighter + 0.05) / (darker + 0.05);
}

FocusColours focusColours(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor entry = palette.color(QPalette::Active, QPalette::Base);
    const QColor button = palette.color(QPalette::Active, QPalette::Button);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    auto standsOut = [&](const QColor& ring) {
        return std::ranges::all_of(
            std::initializer_list<QColor>{window, entry, button},
            [&ring](const QColor& beside) { return contrastRatio(ring, beside) >= focusContrast; });
    };
    FocusColours colours;
    colours.ring = palette.color(QPalette::Active, QPalette::Highlight);
    if (!standsOut(colours.ring)) {
        colours.ring = text;
    }
    // Away from the ring: towards whichever end, the window or its text, lies further from it.
    const QColor mid = palette.color(QPalette::Active, QPalette::Mid);
    const QColor far =
        contrastRatio(window, colours.ring) > contrastRatio(text, colours.ring) ? window : text;
    // An outset or inset border draws two of its sides in a lighter shade, which must stand
    // apart from the ring as well.
    auto apart = [&colours](const QColor& border) {
        return contrastRatio(border, colours.ring) >= focusContrast &&
               contrastRatio(border.lighter(), colours.ring) >= focusContrast;
    };
    colours.border = mid;
    for (int step = 1; step <= 10 && !apart(colours.border); ++step) {
        colours.border = mixed(mid, far, step / 10.0);
    }
    return colours;
}

}  // namespace vesquin
