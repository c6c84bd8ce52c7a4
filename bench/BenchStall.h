#pragma once

#include <QString>

struct StallFigures
{
    // The longest the user-interface thread goes without serving a 1 ms timer, in
    // milliseconds, from opening the table until its count is exact, while the user drags the
    // scroll bar's thumb to the middle, jumps to the end, turns the wheel 20 notches and
    // selects to the end: what a user would feel as the window freezing right after a big
    // table opened. -1 when the count did not come within a minute.
    double stallMaxMs = -1;
    // A drag of the thumb to the middle until the grid has repainted: the first, right after
    // the first paint, and one right after the count came in (the key index still being taken).
    double jumpMiddleOpenMs = -1;
    double jumpMiddleCountedMs = -1;
};

StallFigures measureStall(const QString& connectionString);

// The longest the user-interface thread goes without serving a 1 ms timer while another
// program appends 20 batches of 1,000 records to the SQLite file's table main, 100 ms apart,
// and the grid (its window active, on the middle record) follows, until it shows the new count:
// what refreshing costs the window on a big table. -1 when that did not happen within a minute.
// caughtUpMs: from the first batch until the grid showed the count with the last.
double measureFollowStallMs(const QString& file, double* caughtUpMs);
