#pragma once

// The walk the tests of tables keyed by their primary key take on every engine: paging both
// ways in key order, a bookmark, a range of keys counted, and a deletion of a record and of a
// range cut around the current record. The table holds KeyedRecords records and a field n,
// each record's place in key order.

#include "TDataSet.h"
#include "TField.h"

#include <QTest>
#include <functional>
#include <optional>

constexpr int KeyedRecords = 600;

// `count` runs "SELECT count(*) FROM <the table> WHERE <condition>" (no WHERE for an empty
// condition) on a connection of the test's own. Fails the running test where a step fails.
inline void walkTheKeyedTable(Vesk::TDataSet& table,
                              const std::function<qint64(const QString&)>& count)
{
    using namespace Vesk;
    QVERIFY(table.CanModify());
    const auto place = [&] { return table.FieldByName(QStringLiteral("n"))->AsInteger(); };

    // Paged forwards and backwards in key order, across several pages; the keys compare in
    // the order the table gave them (selections and positions rely on that order).
    std::optional<EngineKey> previous;
    for (int n = 1; n <= KeyedRecords; ++n, table.Next()) {
        QCOMPARE(place(), n);
        const EngineKey key = *table.GetBookmark().key;
        if (previous)
            QVERIFY2(
                *previous < key,
                qPrintable(
                    QStringLiteral("%1 sorts after %2").arg(previous->toString(), key.toString())));
        previous = key;
    }
    QVERIFY(table.Eof());
    table.Last();
    QCOMPARE(table.MoveBy(-(KeyedRecords - 1)), -(KeyedRecords - 1));
    QCOMPARE(place(), 1);
    QCOMPARE(table.RecordCount(), KeyedRecords);
    table.SetRecNo(420);
    QCOMPARE(place(), 420);

    // A bookmark leads back; a range of keys counts the records in it.
    const TBookmark rangeStart = table.GetBookmark();
    table.SetRecNo(520);
    const TBookmark rangeEnd = table.GetBookmark();
    table.SetRecNo(350);
    const TBookmark single = table.GetBookmark();
    table.First();
    table.GotoBookmark(rangeEnd);
    QCOMPARE(place(), 520);
    const TKeyRange range{*rangeStart.key, *rangeEnd.key};
    QCOMPARE(table.WaitForKeyRangesCount(table.CountKeyRanges({range})), 101);

    // The current record lies inside the range, which is cut around it.
    table.SetRecNo(470);
    table.DeleteRecords({single}, {range});
    QCOMPARE(table.RecordCount(), KeyedRecords - 102);
    QCOMPARE(count(QStringLiteral("n = 350 OR n BETWEEN 420 AND 520")), 0);
    QCOMPARE(count(QString()), KeyedRecords - 102);
    // The record after the deleted current one is current, at its place.
    QCOMPARE(place(), 521);
    QCOMPARE(table.RecNo(), 470 - 51);
}
