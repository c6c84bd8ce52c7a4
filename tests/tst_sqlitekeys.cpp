// SQLite tables without a rowid, keyed by their primary key: read in key order, selected by
// ranges of keys and deleted by them, through the dataset and through the grid.
#include "gridfixture.h"
#include "keyedwalk.h"

#include <QTest>

using namespace Vesk;

namespace {

// Table main without rowid: the key columns `columns`, their values `keys` for i from 1 to
// KeyedRecords, and n, each record's place in key order as SQLite's ORDER BY `order` puts it.
QString keyedTable(const QString& columns, const QString& keys, const QString& order)
{
    return QStringLiteral("CREATE TABLE main (n INTEGER, %1) WITHOUT ROWID;"
                          "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL "
                          "SELECT i + 1 FROM s WHERE i < %4) "
                          "INSERT INTO main SELECT row_number() OVER (ORDER BY %3), * "
                          "FROM (SELECT %2 FROM s);")
        .arg(columns, keys, order)
        .arg(KeyedRecords);
}

} // namespace

class TestSqliteKeys : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { m_fixture.tearDown(); }

    void shouldPageSelectAndDeleteByThePrimaryKey_data();
    void shouldPageSelectAndDeleteByThePrimaryKey();
    void shouldDeleteARangeSelectedWithTheKeyboard();
    void shouldEditAndInsertByThePrimaryKey();

private:
    int place() const { return m_fixture.table->FieldByName(QStringLiteral("n"))->AsInteger(); }

    GridFixture<> m_fixture;
};

void TestSqliteKeys::shouldPageSelectAndDeleteByThePrimaryKey_data()
{
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("order");
    // Text whose code point order differs from its UTF-16 order (U+FF21 before an emoji).
    QTest::newRow("text key") << "k TEXT PRIMARY KEY"
                              << "CASE i % 4 WHEN 0 THEN 'x' || char(65313) WHEN 1 THEN 'x' || "
                                 "char(128512) WHEN 2 THEN 'B' ELSE 'a' END || i AS k"
                              << "k";
    QTest::newRow("two-column key") << "a INTEGER, b TEXT, PRIMARY KEY (a, b)"
                                    << "i % 7 AS a, 'v' || i AS b"
                                    << "a, b";
    // A column without a type keeps what it is given: integers, reals, text and blobs, which
    // SQLite orders in that order.
    QTest::newRow("values of every kind")
        << "k PRIMARY KEY"
        << "CASE i % 4 WHEN 0 THEN i WHEN 1 THEN i + 0.5 WHEN 2 THEN 't' || i "
           "ELSE CAST('b' || i AS BLOB) END AS k"
        << "k";
}

void TestSqliteKeys::shouldPageSelectAndDeleteByThePrimaryKey()
{
    QFETCH(QString, columns);
    QFETCH(QString, keys);
    QFETCH(QString, order);
    QCOMPARE(m_fixture.setUp(keyedTable(columns, keys, order)), QString());
    TestDatabase file(m_fixture.path, false);
    walkTheKeyedTable(*m_fixture.table, [&](const QString& condition) {
        return file.number(
            QStringLiteral("SELECT count(*) FROM main") +
            (condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condition));
    });
}

void TestSqliteKeys::shouldDeleteARangeSelectedWithTheKeyboard()
{
    QCOMPARE(m_fixture.setUp(keyedTable(QStringLiteral("a INTEGER, b TEXT, PRIMARY KEY (a, b)"),
                                        QStringLiteral("i % 7 AS a, 'v' || i AS b"),
                                        QStringLiteral("a, b"))),
             QString());
    TDBGrid* grid = m_fixture.grid;
    grid->SetOptions(grid->Options() | dgMultiSelect);
    grid->setFocus();
    QTRY_VERIFY(grid->hasFocus());
    // From the third record, the rest of the table, then back off the last two.
    QCOMPARE(m_fixture.perform(QStringLiteral("=3 S-C-End S-Up S-Up")), QString());
    TBookmarkList& selected = grid->SelectedRows();
    QTRY_COMPARE(selected.KnownCount().value_or(-1), qint64(KeyedRecords - 4));
    QCOMPARE(place(), KeyedRecords - 2);
    QCOMPARE(m_fixture.perform(QStringLiteral("C-Del")), QString());
    QCOMPARE(m_fixture.dialogs, QStringList{QStringLiteral("Delete all selected records?")});
    QCOMPARE(m_fixture.errors, QStringList());
    TestDatabase file(m_fixture.path, false);
    QCOMPARE(file.texts(QStringLiteral("SELECT n FROM main ORDER BY a, b")),
             (QStringList{QStringLiteral("1"), QStringLiteral("2"),
                          QString::number(KeyedRecords - 1), QString::number(KeyedRecords)}));
    QCOMPARE(m_fixture.table->RecordCount(), 4);
    QVERIFY(selected.IsEmpty());
}

void TestSqliteKeys::shouldEditAndInsertByThePrimaryKey()
{
    QCOMPARE(
        m_fixture.setUp(QStringLiteral("CREATE TABLE main (k TEXT PRIMARY KEY, v INTEGER) "
                                       "WITHOUT ROWID;"
                                       "INSERT INTO main VALUES ('a', 1), ('c', 3), ('e', 5);")),
        QString());
    TADOTable* table = m_fixture.table.get();
    TField* key = table->FieldByName(QStringLiteral("k"));
    TField* value = table->FieldByName(QStringLiteral("v"));
    // A value changes in the record with the key seen.
    table->Edit();
    value->SetAsInteger(10);
    table->Post();
    // A new key puts the record where it belongs, and it stays current there.
    table->Insert();
    key->SetAsString(QStringLiteral("b"));
    value->SetAsInteger(2);
    table->Post();
    QCOMPARE(key->AsString(), QStringLiteral("b"));
    QCOMPARE(table->RecNo(), 2);
    // A key changed moves its record; the record as stored is current.
    table->Last();
    table->Edit();
    key->SetAsString(QStringLiteral("d"));
    table->Post();
    QCOMPARE(key->AsString(), QStringLiteral("d"));
    QCOMPARE(table->RecNo(), 4);
    TestDatabase file(m_fixture.path, false);
    QCOMPARE(file.texts(QStringLiteral("SELECT k || v FROM main ORDER BY k")),
             (QStringList{QStringLiteral("a10"), QStringLiteral("b2"), QStringLiteral("c3"),
                          QStringLiteral("d5")}));
}

QTEST_MAIN(TestSqliteKeys)
#include "tst_sqlitekeys.moc"
