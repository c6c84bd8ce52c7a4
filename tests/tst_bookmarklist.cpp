// The multi-selection's arithmetic of key ranges: adding, letting go, merging, splitting and
// asking, on a grid without data.

#include "TDBGrid.h"

#include <QTest>
#include <limits>

using namespace Vesk;

namespace {

// "lowest", "highest" (below and above every key), "min", "max" (the smallest and largest
// integer), a number, or other letters: a text key.
EngineKey keyFrom(const QString& text)
{
    // toLongLong sets number only when the whole text is an integer, so "42" and "-1" are numbers
    // and "m" is not.
    bool number = false;
    text.toLongLong(&number);
    // Text that is neither a number nor one of the four names becomes a key of one text part.
    if (!number && text != u"lowest" && text != u"highest" && text != u"min" && text != u"max")
        return EngineKey::fromParts({text});
    if (text == u"lowest")
        return EngineKey::lowest();
    if (text == u"highest")
        return EngineKey::highest();
    // The smallest and largest qint64 are turned into integer keys.
    if (text == u"min")
        return std::numeric_limits<qint64>::min();
    if (text == u"max")
        return std::numeric_limits<qint64>::max();
    // An integer text such as "10" becomes the integer key 10.
    return text.toLongLong();
}

QString keyText(const EngineKey& key)
{
    // A bound just before or after a key: the key with - or +.
    if (key.bias() != 0)
        return keyText(key.withoutBias()) + (key.bias() < 0 ? u'-' : u'+');
    // These checks invert keyFrom, so a result such as "lowest..-1" can be compared as text.
    if (key.isLowest())
        return QStringLiteral("lowest");
    if (key.isHighest())
        return QStringLiteral("highest");
    if (key == std::numeric_limits<qint64>::min())
        return QStringLiteral("min");
    if (key == std::numeric_limits<qint64>::max())
        return QStringLiteral("max");
    // Text keys made by keyFrom have one part, and that part is printed alone.
    if (!key.isInteger())
        return key.parts().front().toString();
    // Other integers print as their digits: min+1 shows as -9223372036854775807.
    return key.toString();
}

// "K" or "K#F": a key, with a fingerprint.
TBookmark bookmarkFrom(const QString& text)
{
    // "12#1" gives key 12 with fingerprint 1; "14" has no '#' and so no fingerprint.
    const QStringList parts = text.split(u'#');
    TBookmark bookmark{keyFrom(parts.front()), std::nullopt};
    if (parts.size() > 1)
        bookmark.fingerprint = parts.at(1).toULongLong();
    return bookmark;
}

TKeyRange rangeFrom(const QString& text)
{
    // "10..20" gives 10 and 20; a text without ".." gives the same key for both ends.
    const QStringList ends = text.split(QStringLiteral(".."));
    return {keyFrom(ends.front()), keyFrom(ends.back())};
}

// Ranges are joined with commas, so an empty list gives an empty string.
QString rangesText(const QList<TKeyRange>& ranges)
{
    QStringList parts;
    for (const TKeyRange& range : ranges)
        parts.append(keyText(range.first) + QStringLiteral("..") + keyText(range.last));
    return parts.join(u',');
}

} // namespace

class TestBookmarkList : public QObject
{
    Q_OBJECT

private slots:
    void shouldKeepSortedRangesApart_data();
    void shouldKeepSortedRangesApart();
    void shouldCountRecordsSelectedOneByOneWithoutAsking();

private:
    // Steps, space-separated: +A..B selects a range, -A..B lets go of one, sK (or sK#F)
    // selects the record with key K (and fingerprint F), uK lets go of it, A selects all,
    // X clears.
    static bool perform(TBookmarkList& list, const QString& steps);
};

// step.front() is safe because SkipEmptyParts drops the empty tokens that double spaces would
// make.
bool TestBookmarkList::perform(TBookmarkList& list, const QString& steps)
{
    for (const QString& step : steps.split(u' ', Qt::SkipEmptyParts)) {
        // The first character picks the action and the rest is its argument, so "+10..20" passes
        // "10..20".
        const QString rest = step.mid(1);
        switch (step.front().unicode()) {
        case '+':
            list.SelectRange(rangeFrom(rest), true);
            break;
        case '-':
            list.SelectRange(rangeFrom(rest), false);
            break;
        case 's':
            list.Select(bookmarkFrom(rest), true);
            break;
        case 'u':
            list.Select(bookmarkFrom(rest), false);
            break;
        case 'A':
            list.SelectAll();
            break;
        case 'X':
            list.Clear();
            break;
        default:
            // An unknown step returns false, so a typo in the data fails the test instead of being
            // skipped.
            return false;
        }
    }
    return true;
}

void TestBookmarkList::shouldKeepSortedRangesApart_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("ranges");  // the ranges afterwards
    QTest::addColumn<QString>("inside");  // bookmarks that are selected
    QTest::addColumn<QString>("outside"); // bookmarks that are not

    QTest::newRow("one range") << "+10..20"
                               << "10..20"
                               << "10 15 20"
                               << "9 21";
    // A record already inside a range adds no piece of its own.
    QTest::newRow("a record inside a range is selected already") << "+10..20 s15"
                                                                 << "10..20"
                                                                 << "15"
                                                                 << "";
    // 20 and 21 are neighbouring integers, so the two ranges become one.
    QTest::newRow("touching ranges merge") << "+10..20 +21..30"
                                           << "10..30"
                                           << "20 21"
                                           << "31";
    QTest::newRow("overlapping ranges merge") << "+15..30 +10..20"
                                              << "10..30"
                                              << "10 30"
                                              << "9";
    QTest::newRow("a range that bridges two merges all three") << "+10..20 +30..40 +18..32"
                                                               << "10..40"
                                                               << "25"
                                                               << "41";
    QTest::newRow("ranges apart stay apart") << "+22..30 +10..20"
                                             << "10..20,22..30"
                                             << "20 22"
                                             << "21";
    // 12 and 14 are taken into the range, which then holds 12 under any fingerprint, while 25
    // stays a one-record range.
    QTest::newRow("a range takes in the records selected inside it") << "s12#1 s14 s25 +10..20"
                                                                     << "10..20,25..25"
                                                                     << "12#2 14 25"
                                                                     << "24";
    // 21 touches 10..20 but stays apart because it carries fingerprint 7; a different fingerprint
    // does not match it.
    QTest::newRow("a record beside a range stays a record of its own") << "+10..20 s21#7"
                                                                       << "10..20,21..21"
                                                                       << "21#7"
                                                                       << "21#8";
    QTest::newRow("toggling a record splits its range") << "+10..20 u15"
                                                        << "10..14,16..20"
                                                        << "14 16"
                                                        << "15";
    // The record selected again becomes its own 15..15 piece and is not joined to its neighbours.
    QTest::newRow("toggling it back keeps the pieces apart") << "+10..20 u15 s15"
                                                             << "10..14,15..15,16..20"
                                                             << "15"
                                                             << "";
    QTest::newRow("toggling the ends shortens the range") << "+10..20 u10 u20"
                                                          << "11..19"
                                                          << "11 19"
                                                          << "10 20";
    // The stretch shortens 10..20 to 10..14, drops 25 and shortens 30..40 to 36..40.
    QTest::newRow("letting go of a stretch across ranges") << "+10..20 s25 +30..40 -15..35"
                                                           << "10..14,36..40"
                                                           << "14 36"
                                                           << "15 25 35";
    QTest::newRow("letting go inside a range cuts it in two") << "+10..40 -20..30"
                                                              << "10..19,31..40"
                                                              << "19 31"
                                                              << "20 30";
    QTest::newRow("letting go where nothing is selected") << "+10..20 -30..40 u25"
                                                          << "10..20"
                                                          << "10"
                                                          << "25";
    // Select all replaces everything with one range, matching a key under any fingerprint.
    QTest::newRow("select all is one range") << "s5 +10..20 A"
                                             << "lowest..highest"
                                             << "min max 0 5#3"
                                             << "";
    // Letting go of 0 splits at its integer neighbours, -1 and 1.
    QTest::newRow("toggling in select all") << "A u0"
                                            << "lowest..-1,1..highest"
                                            << "min -1 1 max"
                                            << "0";
    // min has no integer below it, so the lower piece ends just before min (min-), and likewise
    // the top piece starts just after max; the middle piece is min+1 to max-1.
    QTest::newRow("toggling the lowest and highest keys")
        << "A umin umax"
        << "lowest..min-,-9223372036854775807..9223372036854775806,max+..highest"
        << "0"
        << "min max";
    // Text keys have no neighbours to name: a range is cut just before and just after a key.
    QTest::newRow("text keys: a record cut out of a range") << "+b..y um"
                                                            << "b..m-,m+..y"
                                                            << "b l n y"
                                                            << "a m z";
    QTest::newRow("text keys: the record selected again beside its pieces") << "+b..y um sm"
                                                                            << "b..m-,m..m,m+..y"
                                                                            << "b m y"
                                                                            << "a z";
    // The range now starts just after m, since a text key has no named neighbour.
    QTest::newRow("text keys: the start of a range let go of") << "+b..y -b..m"
                                                               << "m+..y"
                                                               << "n y"
                                                               << "b m";
    // Selecting m..m again as a range, unlike a single record, merges the pieces back into one.
    QTest::newRow("text keys: the pieces of a range joined again") << "+b..y -m..m +m..m"
                                                                   << "b..y"
                                                                   << "b m y"
                                                                   << "a z";
    // A bookmark without a fingerprint still matches the selected 5; only a different fingerprint
    // fails.
    QTest::newRow("a record keeps its fingerprint") << "s5#1"
                                                    << "5..5"
                                                    << "5#1 5"
                                                    << "5#2 4 6";
    // Selecting the same key again keeps one range and takes the newer fingerprint, so 5#1 no
    // longer matches.
    QTest::newRow("a record selected again learns its fingerprint") << "s5#1 s5#2"
                                                                    << "5..5"
                                                                    << "5#2"
                                                                    << "5#1";
    // Letting go of min..max empties the list, since every key selected lies between them.
    QTest::newRow("letting go of everything") << "+10..20 s30 -min..max"
                                              << ""
                                              << ""
                                              << "10 30";
    QTest::newRow("cleared") << "+10..20 s30 X"
                             << ""
                             << ""
                             << "10 30";
}

void TestBookmarkList::shouldKeepSortedRangesApart()
{
    QFETCH(QString, steps);
    QFETCH(QString, ranges);
    QFETCH(QString, inside);
    QFETCH(QString, outside);

    TDBGrid grid;
    // The list belongs to the grid and is used by reference.
    TBookmarkList& list = grid.SelectedRows();
    QVERIFY(perform(list, steps));
    QCOMPARE(rangesText(list.Ranges()), ranges);
    // IsEmpty must agree with having no ranges.
    QCOMPARE(list.IsEmpty(), ranges.isEmpty());
    for (const QString& bookmark : inside.split(u' ', Qt::SkipEmptyParts))
        QVERIFY2(list.Contains(bookmarkFrom(bookmark)), qPrintable(bookmark));
    for (const QString& bookmark : outside.split(u' ', Qt::SkipEmptyParts))
        QVERIFY2(!list.Contains(bookmarkFrom(bookmark)), qPrintable(bookmark));

    // The same selection made again, another way round, is told apart from no other by its
    // fingerprint.
    TDBGrid again;
    TBookmarkList& rebuilt = again.SelectedRows();
    // A selects all and letting go of lowest..highest empties it again by another path; the
    // trailing space keeps the first step apart from the rest.
    QVERIFY(perform(rebuilt, QStringLiteral("A -lowest..highest ") + steps));
    // The fingerprint must depend only on the resulting selection, not on the steps that led to
    // it.
    QCOMPARE(rebuilt.Fingerprint(), list.Fingerprint());
    // A fingerprint of 0 goes exactly with an empty selection.
    QCOMPARE(list.Fingerprint() == 0, ranges.isEmpty());
}

void TestBookmarkList::shouldCountRecordsSelectedOneByOneWithoutAsking()
{
    TDBGrid grid;
    TBookmarkList& list = grid.SelectedRows();
    QVERIFY(perform(list, QStringLiteral("s1 s5 s9 u5")));
    // s1, s5 and s9, then letting go of 5, leaves 2 records counted with no table asked;
    // value_or(-1) makes a missing count fail the comparison.
    QCOMPARE(list.KnownCount().value_or(-1), 2);
    QVERIFY(list.HoldsSeveral());
    QVERIFY(perform(list, QStringLiteral("u9")));
    // With one record left, the list no longer holds several.
    QVERIFY(!list.HoldsSeveral());
    // A range's records are counted from the table: without one, nothing is known yet.
    QVERIFY(perform(list, QStringLiteral("+10..20")));
    // With the range 10..20 added the count is no longer known, yet the list is still known to
    // hold several.
    QVERIFY(!list.KnownCount());
    QVERIFY(list.HoldsSeveral());
}

// QTEST_MAIN, not the GUI-less main of the other tests, runs these tests, which build a TDBGrid.
QTEST_MAIN(TestBookmarkList)
#include "tst_bookmarklist.moc"
