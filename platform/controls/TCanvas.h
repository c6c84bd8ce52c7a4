#pragma once

#include "VeskControlsExport.h"

#include "VclTypes.h"

#include <QFont>
#include <QString>

class QPainter;

namespace Vesk {

// The drawing surface a grid hands to its cell painters: a brush colour for filling, a font
// (with its colour) for text, over a Qt painter.
class VESK_CONTROLS_EXPORT TCanvas
{
public:
    explicit TCanvas(QPainter* painter);

    struct TBrush
    {
        TColor Color = clWhite;
    };
    // A Qt font with the colour text is drawn in.
    struct TFont : QFont
    {
        TColor Color = clBlack;
        // Takes typeface, size and style from font; the colour stays.
        void Assign(const QFont& font) { static_cast<QFont&>(*this) = font; }
    };

    TBrush Brush;
    // Typeface, size and style are set by the grid for each column before its cells are drawn.
    TFont Font;

    // Fills the rectangle with the brush colour.
    void FillRect(const TRect& rect);
    // Draws text on one line in the font and font colour, its top-left corner at (x, y),
    // clipped to the rectangle. Nothing else of the rectangle is touched. Only the characters
    // that reach into what can be painted are laid out, so a long text costs no more than a
    // short one.
    void TextRect(const TRect& rect, int x, int y, const QString& text);
    // Like TextRect, with the text aligned horizontally inside rect less a margin on each side.
    // Text wider than that shows from its start, as left-aligned text does.
    void AlignedTextRect(const TRect& rect, int margin, TAlignment alignment, const QString& text);

    QPainter* Painter() const { return m_painter; }

private:
    // The part of text that can show in `width` pixels, on one line.
    QString visiblePart(const QString& text, int width) const;
    // The rightmost pixel column of rect that the painter can paint on.
    int paintableRight(const TRect& rect) const;

    QPainter* m_painter;
};

} // namespace Vesk
