#pragma once

// What each contender is given to do, the figures it takes, and what it drives its window and
// times it with: the same for the grid and for its peer, so that their figures compare.

#include <QElapsedTimer>
#include <QRect>
#include <QString>
#include <QtGlobal>
#include <functional>

class QWidget;

constexpr int Notches = 200;
constexpr int NotchRows = 20;
constexpr int DeleteEvery = 100;
constexpr int DeleteCount = 10000;
const QRect GridGeometry(8, 8, 389, 274);

struct Figures
{
    double openFirstPaintMs = -1, countExactMs = -1, jumpLastMs = -1, notchUs = -1;
    long peakKb = -1;
    double delete10kMs = -1;
    // Shift+Ctrl+End from the first record, and the deletion of every record from the 10th on.
    double selectToEndMs = -1, deleteSelectedMs = -1;
    qint64 deleted = 0;
    // The records the table turned out to have, and the peak memory of the Jet reader helper.
    qint64 rows = -1;
    long readerPeakKb = -1;
};

// The database a contender opens: a file, or a database on the benchmark's PostgreSQL server.
struct Source
{
    // The SQLite or Access file, or the PostgreSQL database's name.
    QString database;
    // The server's socket folder; empty for a file.
    QString server;

    bool onServer() const { return !server.isEmpty(); }
    QString connectionString() const
    {
        if (onServer())
            return QStringLiteral("Provider=PostgreSQL;Data Source=%1;Initial Catalog=%2;"
                                  "User ID=vesk")
                .arg(server, database);
        return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1").arg(database);
    }
};

long peakResidentKb();
double msSince(const QElapsedTimer& timer);
// Serves the event loop until `done` holds.
void waitUntil(const std::function<bool()>& done);
// A key pressed and released on `target`, as the platform delivers it to the focused widget.
void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers);
// One notch of the wheel away from the user, over the middle of the viewport.
void sendWheelNotchDown(QWidget* viewport);
// The window at the demo's size, shown and active, `focus` holding the focus.
void showActive(QWidget& window, QWidget* focus);
