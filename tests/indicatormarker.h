#pragma once

// Reads the marker a grid draws in its indicator column from the cell's pixels, so that a test
// can tell which record is marked, and how, without comparing images of one drawing with
// another.

#include <QImage>
#include <QList>
#include <QString>
#include <algorithm>
#include <cstdlib>

// The marker drawn in an indicator cell, told by its shape: "none", "arrow" (a solid triangle
// pointing right), "I-beam" (a vertical bar with a serif at each end), "asterisk" (strokes
// crossing at a centre, so that some row meets three of them), or "other".
inline QString markerShape(const QImage& cell)
{
    // Ink is what stands out from the cell's background, its top-left pixel, which no marker
    // reaches; the marker's edges may be antialiased.
    const int background = qGray(cell.pixel(0, 0));
    auto ink = [&](int x, int y) { return std::abs(qGray(cell.pixel(x, y)) - background) > 64; };
    struct Row
    {
        int left = -1;
        int right = -1;
        int runs = 0;
        int pixels = 0;
    };
    QList<Row> rows; // the rows with ink, top to bottom
    int firstY = -1;
    int lastY = -1;
    for (int y = 0; y < cell.height(); ++y) {
        Row row;
        for (int x = 0; x < cell.width(); ++x) {
            if (!ink(x, y))
                continue;
            if (x == 0 || !ink(x - 1, y))
                ++row.runs;
            if (row.left < 0)
                row.left = x;
            row.right = x;
            ++row.pixels;
        }
        if (row.pixels == 0)
            continue;
        if (firstY < 0)
            firstY = y;
        lastY = y;
        rows.append(row);
    }
    if (rows.isEmpty())
        return QStringLiteral("none");
    if (lastY - firstY + 1 != rows.size() || rows.size() < 5)
        return QStringLiteral("other"); // a marker is one piece, a few pixels tall
    auto width = [](const Row& row) { return row.right - row.left + 1; };
    const Row& top = rows.front();
    const Row& bottom = rows.back();
    const auto middle = rows.begin() + 1;
    const auto end = rows.end() - 1;
    const bool flatLeft = std::all_of(rows.begin(), rows.end(), [&](const Row& row) {
        return row.left == top.left && row.runs == 1 && row.pixels == width(row);
    });
    const auto widest = std::max_element(
        rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return width(a) < width(b); });
    const qsizetype tip = widest - rows.begin();
    if (flatLeft && width(top) <= 2 && width(bottom) <= 2 && tip > 0 && tip < rows.size() - 1)
        return QStringLiteral("arrow");
    const int centre = (top.left + top.right) / 2;
    const bool stem = std::all_of(
        middle, end, [&](const Row& row) { return row.pixels == 1 && row.left == centre; });
    if (stem && width(top) >= 3 && width(bottom) == width(top) && bottom.left == top.left)
        return QStringLiteral("I-beam");
    const bool crossed = std::any_of(middle, end, [](const Row& row) { return row.runs >= 3; });
    if (crossed && top.runs == 1)
        return QStringLiteral("asterisk");
    return QStringLiteral("other");
}
