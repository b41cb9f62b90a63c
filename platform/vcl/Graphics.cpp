#include "platform/vcl/Graphics.h"

#include <QGuiApplication>
#include <cmath>

namespace tolva::vcl {
namespace {

// Windows' MulDiv: rounds half away from zero.
int mulDiv(int a, int b, int c) {
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}
constexpr int kPixelsPerInch = 96;

}  // namespace

Font::Font() = default;

void Font::SetName(const std::string& name) {
    if (name == name_) return;
    name_ = name;
    changed();
}

void Font::SetSize(int points) {
    size_ = points;
    height_ = -mulDiv(points, kPixelsPerInch, 72);
    changed();
}

void Font::SetHeight(int height) {
    height_ = height;
    size_ = -mulDiv(height, 72, kPixelsPerInch);
    changed();
}

void Font::SetStyle(FontStyles style) {
    if (style == style_) return;
    style_ = style;
    changed();
}

void Font::SetColor(TColor color) {
    if (color == color_) return;
    color_ = color;
    changed();
}

void Font::SetCharset(int charset) {
    if (charset == charset_) return;
    charset_ = charset;
    changed();
}

void Font::Assign(const Font& other) {
    name_ = other.name_;
    size_ = other.size_;
    height_ = other.height_;
    style_ = other.style_;
    color_ = other.color_;
    charset_ = other.charset_;
    changed();
}

void Font::changed() {
    if (OnChange) OnChange();
}

QFont Font::toQFont() const {
    QFont f(QString::fromStdString(name_));
    // A negative height is the character height in pixels; a positive one the cell height, which
    // we take as the same pixel size (close enough for drawing).
    f.setPixelSize(std::max(1, std::abs(height_)));
    f.setBold(style_ & fsBold);
    f.setItalic(style_ & fsItalic);
    f.setUnderline(style_ & fsUnderline);
    f.setStrikeOut(style_ & fsStrikeOut);
    return f;
}

QColor toQColor(TColor color, const QPalette* palette) {
    if (color == clNone || color == clDefault) return {};
    if (!isSystemColor(color)) return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
    const QPalette pal = palette ? *palette : QGuiApplication::palette();
    switch (systemColorIndex(color)) {
        case 1: case 12: return pal.color(QPalette::Window);           // background, app workspace
        case 2: case 10: return pal.color(QPalette::Highlight);        // active caption and border
        case 3: case 11: return pal.color(QPalette::Mid);              // inactive caption and border
        case 4: case 15: return pal.color(QPalette::Button);           // menu, button face
        case 0: return pal.color(QPalette::Button);                    // scroll bar
        case 5: return pal.color(QPalette::Base);                      // window
        case 6: case 21: return pal.color(QPalette::Shadow);           // frame, 3D dark shadow
        case 7: case 8: return pal.color(QPalette::Text);              // menu text, window text
        case 9: case 14: return pal.color(QPalette::HighlightedText);  // caption text, highlight text
        case 13: return pal.color(QPalette::Highlight);
        case 16: return pal.color(QPalette::Dark);                     // button shadow
        case 17: case 19: return pal.color(QPalette::Disabled, QPalette::Text);
        case 18: return pal.color(QPalette::ButtonText);
        case 20: return pal.color(QPalette::Light);                    // button highlight
        case 22: return pal.color(QPalette::Midlight);                 // 3D light
        case 23: return pal.color(QPalette::ToolTipText);
        case 24: return pal.color(QPalette::ToolTipBase);
        default: return pal.color(QPalette::Window);
    }
}

TColor fromQColor(const QColor& color) { return RGB(color.red(), color.green(), color.blue()); }

}  // namespace tolva::vcl
