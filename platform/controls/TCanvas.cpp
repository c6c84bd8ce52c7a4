#include "TCanvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace Vesk {

TCanvas::TCanvas(QPainter* painter) : m_painter(painter) {}

void TCanvas::FillRect(const TRect& rect)
{
    m_painter->fillRect(rect, ColorToQColor(Brush.Color));
}

namespace {

// A character (a grapheme cluster: a letter with its marks, an emoji sequence) that shows is at
// least a pixel wide, and hardly one is longer than this many UTF-16 units; a family emoji
// takes 11.
constexpr qsizetype LongestCharacter = 32;

// The first `count` characters of text, or all it has, ending at a character boundary. Only
// the start of text is looked at, so the cost does not grow with the length of text: first
// twice `count` UTF-16 units, more only for characters that take more units.
QString leadingCharacters(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    const qsizetype longest = std::min(text.size(), count * LongestCharacter);
    qsizetype window = std::min(longest, count * 2);
    qsizetype end = 0;
    for (;;) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), window);
        qsizetype found = 0;
        end = 0;
        for (; found < count; ++found) {
            const qsizetype next = finder.toNextBoundary();
            // The window's end is a boundary of the whole text only where the text ends too.
            if (next < 0 || (next == window && window < text.size()))
                break;
            end = next;
        }
        if (found == count || window == longest)
            break;
        window = std::min(longest, window * 4);
    }
    if (end == 0 && window > 0) {
        // A single character longer than the window (a letter under a pile of marks): cut
        // between code points.
        end = window;
        if (end < text.size() && text.at(end - 1).isHighSurrogate())
            --end;
    }
    return text.left(end);
}

// Characters of no width (zero-width spaces) at the start of a value are looked past up to
// this many characters in all; a value with still more of them shows nothing, rather than
// costing its length.
constexpr qsizetype MostCharactersLookedAt = 4096;

// A cell shows one line: line breaks would stack lines over each other, so they show as spaces.
QString asOneLine(QString text)
{
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

QString TCanvas::visiblePart(const QString& text, int width) const
{
    // As many whole characters as can reach `width` pixels: the last one may cross the edge,
    // where the painter's clip cuts it. A character that shows is a pixel wide or more, so
    // width + 1 of them nearly always reach it; ones of no width call for more, taken in
    // growing steps up to a bound. Only the start of text is looked at, so a very long value
    // costs no more than a short one.
    qsizetype count = std::max(0, width) + 1;
    QString line = asOneLine(leadingCharacters(text, count));
    const QFontMetrics metrics(Font);
    while (line.size() < text.size() && count < MostCharactersLookedAt &&
           metrics.horizontalAdvance(line) < width) {
        count = std::min(count * 4, MostCharactersLookedAt);
        line = asOneLine(leadingCharacters(text, count));
    }
    return line;
}

int TCanvas::paintableRight(const TRect& rect) const
{
    // What of rect lies inside the painter's clip and on its device.
    QRect area = rect;
    if (m_painter->hasClipping())
        area &= m_painter->clipBoundingRect().toAlignedRect();
    area &= m_painter->worldTransform().inverted().mapRect(m_painter->window());
    return area.isEmpty() ? rect.left() - 1 : area.right();
}

void TCanvas::TextRect(const TRect& rect, int x, int y, const QString& text)
{
    if (text.isEmpty() || rect.isEmpty())
        return;
    const int width = paintableRight(rect) + 1 - x;
    if (width <= 0)
        return;
    m_painter->save();
    m_painter->setClipRect(rect, Qt::IntersectClip);
    m_painter->setFont(Font);
    m_painter->setPen(ColorToQColor(Font.Color));
    const QFontMetrics metrics(Font);
    m_painter->drawText(QPoint(x, y + metrics.ascent()), visiblePart(text, width));
    m_painter->restore();
}

void TCanvas::AlignedTextRect(const TRect& rect, int margin, TAlignment alignment,
                              const QString& text)
{
    const QString line = visiblePart(text, rect.width());
    const int width = QFontMetrics(Font).horizontalAdvance(line);
    // Text too wide for its room shows from its start, cut at the right edge as left-aligned
    // text is: the start is what tells one value from another, and it is found at the same
    // cost for any length. (Aligned by its end it would show the end of the part taken, some
    // middle of a long value.)
    const bool fits = line.size() == text.size() && width <= rect.width() - 2 * margin;
    int x = rect.left() + margin;
    if (fits && alignment == taRightJustify)
        x = rect.right() + 1 - margin - width;
    else if (fits && alignment == taCenter)
        x = rect.left() + (rect.width() - width) / 2;
    TextRect(rect, x, rect.top() + margin, line);
}

} // namespace Vesk
