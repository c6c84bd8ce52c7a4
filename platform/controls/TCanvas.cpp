#include "TCanvas.h"

#include <QFontMetrics>
#include <QPainter>

namespace Vesk {

TCanvas::TCanvas(QPainter* painter) : m_painter(painter) {}

void TCanvas::FillRect(const TRect& rect)
{
    m_painter->fillRect(rect, ColorToQColor(Brush.Color));
}

QString TCanvas::visiblePart(const QString& text, int width) const
{
    // A cell shows one line: line breaks would stack lines over each other, so they show as
    // spaces. A very long value is cut to what can be seen, so that painting costs the cell's
    // width and not the value's length.
    const int widest = std::max(1, QFontMetrics(Font).averageCharWidth() / 2);
    const qsizetype visibleChars = std::max(16, width / widest + 2);
    QString line = text.left(visibleChars);
    for (QChar& c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return line;
}

void TCanvas::TextRect(const TRect& rect, int x, int y, const QString& text)
{
    if (text.isEmpty() || rect.isEmpty())
        return;
    m_painter->save();
    m_painter->setClipRect(rect, Qt::IntersectClip);
    m_painter->setFont(Font);
    m_painter->setPen(ColorToQColor(Font.Color));
    const QFontMetrics metrics(Font);
    m_painter->drawText(QPoint(x, y + metrics.ascent()), visiblePart(text, rect.right() - x + 1));
    m_painter->restore();
}

void TCanvas::AlignedTextRect(const TRect& rect, int margin, TAlignment alignment,
                              const QString& text)
{
    const QString line = visiblePart(text, rect.width());
    const int width = QFontMetrics(Font).horizontalAdvance(line);
    int x = rect.left() + margin;
    if (alignment == taRightJustify)
        x = rect.right() + 1 - margin - width;
    else if (alignment == taCenter)
        x = rect.left() + (rect.width() - width) / 2;
    TextRect(rect, x, rect.top() + margin, line);
}

} // namespace Vesk
