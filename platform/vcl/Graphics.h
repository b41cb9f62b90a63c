#pragma once
// Fonts and colours of the windows. A Font carries what the definitions set (name, size or pixel
// height, style, colour, character set); the character set is stored for the code that reads and
// copies it, but drawing is Unicode and ignores it.
#include <functional>
#include <string>

#include <QColor>
#include <QFont>
#include <QPalette>

#include "platform/vcl/Colors.h"

namespace tolva::vcl {

enum FontStyle : unsigned { fsBold = 1u << 0, fsItalic = 1u << 1, fsUnderline = 1u << 2, fsStrikeOut = 1u << 3 };
using FontStyles = unsigned;

// Character sets as the definitions name them.
enum FontCharset : int {
    ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2, OEM_CHARSET = 255,
    EASTEUROPE_CHARSET = 238, RUSSIAN_CHARSET = 204, GREEK_CHARSET = 161, TURKISH_CHARSET = 162,
    BALTIC_CHARSET = 186
};

class Font {
public:
    Font();

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name);
    // Size in points; Height is the character height in pixels at 96 dpi, negative as the
    // definitions write it (Size 8 = Height -11). Setting one sets the other.
    int Size() const { return size_; }
    void SetSize(int points);
    int Height() const { return height_; }
    void SetHeight(int height);
    FontStyles Style() const { return style_; }
    void SetStyle(FontStyles style);
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    int Charset() const { return charset_; }
    void SetCharset(int charset);

    // Copies every property (the change handler stays).
    void Assign(const Font& other);

    QFont toQFont() const;

    // Called after every change; the owning control applies the font to its widget.
    std::function<void()> OnChange;

private:
    void changed();

    std::string name_ = "MS Sans Serif";
    int size_ = 8;
    int height_ = -11;
    FontStyles style_ = 0;
    TColor color_ = clWindowText;
    int charset_ = DEFAULT_CHARSET;
};

// The colour a TColor shows: fixed colours by their bytes, system colours through the palette
// (the application's when none is given). clNone and clDefault give an invalid QColor.
QColor toQColor(TColor color, const QPalette* palette = nullptr);
// A QColor as fixed TColor.
TColor fromQColor(const QColor& color);

}  // namespace tolva::vcl
