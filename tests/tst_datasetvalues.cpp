// What the dataset's fields hold: an empty table, fields found by name, stored values as text,
// unreadable ones, OnGetText, and tables and fields of hostile names.

#include "datasetfixture.h"

#include "TDataSource.h"

using namespace Vesk;

// Derives protected from DataSetFixture, so its helpers are used only from within these tests.
// setUpTable and tearDownTable run around each test function and data row.
class TestDataSetValues : public QObject, protected DataSetFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpEngine(); }
    void init() { setUpTable(); }
    void cleanup() { tearDownTable(); }

    void shouldShowAnEmptyTableAsEmpty();
    void shouldFindFieldsByName_data();
    void shouldFindFieldsByName();
    void shouldShowStoredValuesAsText_data();
    void shouldShowStoredValuesAsText();
    void shouldShowUnreadableValuesWithoutFailing_data();
    void shouldShowUnreadableValuesWithoutFailing();
    void shouldApplyOnGetTextToDisplayTextOnly();
    void shouldHandleHostileNames_data();
    void shouldHandleHostileNames();
};

void TestDataSetValues::shouldShowAnEmptyTableAsEmpty()
{
    // numberedTable(0) opens a table with no records.
    QVERIFY(openTable(numberedTable(0)));
    QVERIFY(m_table->Active());
    QCOMPARE(m_table->RecordCount(), 0);
    // Each of these step strings, the empty one included, goes to apply on the empty table. apply
    // must return 0 each time. After each, the dataset must still be empty, at both Bof and Eof,
    // with RecNo 0.
    for (const char* steps : {"", "+0", "+3", "-3", "N", "P", "F", "L", "=1"}) {
        QCOMPARE(apply(*m_table, steps), 0);
        QVERIFY2(m_table->IsEmpty(), steps);
        QVERIFY2(m_table->Bof() && m_table->Eof(), steps);
        QCOMPARE(m_table->RecNo(), 0);
    }
    // With no record the bookmark is null, yet the fields exist: two data fields plus the key
    // fields the maker adds. field1 reads as NULL and as empty text.
    QVERIFY(m_table->GetBookmark().IsNull());
    QCOMPARE(m_table->Fields().size(), 2 + m_maker->keyFieldCount());
    QVERIFY(m_table->FieldByName(QStringLiteral("field1"))->IsNull());
    QCOMPARE(field1(), QString());

    // Delete on an empty table must raise a database error, which databaseError turns into a
    // non-null message. DeleteRecords given one default bookmark must raise nothing and leave the
    // count at 0.
    QVERIFY(!databaseError([&] { m_table->Delete(); }).isNull());
    m_table->DeleteRecords({TBookmark{}});
    QCOMPARE(m_table->RecordCount(), 0);
}

// Lookup ignores letter case, so "FIELD2" finds index 1, but not trailing spaces, so "field1 "
// finds nothing. An index of -1 marks a name with no field.
void TestDataSetValues::shouldFindFieldsByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");

    QTest::newRow("first field") << "field1" << 0;
    QTest::newRow("second field") << "field2" << 1;
    QTest::newRow("other letter case") << "FIELD2" << 1;
    QTest::newRow("missing field") << "field3" << -1;
    QTest::newRow("field name with a space") << "field1 " << -1;
}

void TestDataSetValues::shouldFindFieldsByName()
{
    QFETCH(QString, name);
    QFETCH(int, index);

    QVERIFY(openTable(numberedTable(2)));
    TField* const found = m_table->FindField(name);
    // For a missing name FindField returns null while FieldByName raises. The message must contain
    // the name in double quotes.
    if (index < 0) {
        QVERIFY(!found);
        const QString message = databaseError([&] { m_table->FieldByName(name); });
        QVERIFY2(message.contains(u'"' + name + u'"'), qPrintable(message));
        return;
    }
    // A found field must be the same object as Fields() at its index and as FieldByName's result,
    // and must point back at the table.
    QVERIFY(found);
    QCOMPARE(found->Index(), index);
    QCOMPARE(found, m_table->Fields().at(index));
    QCOMPARE(m_table->FieldByName(name), found);
    QCOMPARE(found->DataSet(), m_table.get());
}

// Each row holds an SQL literal stored in column v, the text AsString and DisplayText must both
// show, and the QMetaType id of the value. UnknownType stands for NULL.
void TestDataSetValues::shouldShowStoredValuesAsText_data()
{
    QTest::addColumn<QString>("sqlValue");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");

    QTest::newRow("null") << "NULL"
                          << "" << int(QMetaType::UnknownType);
    QTest::newRow("integer") << "42"
                             << "42" << int(QMetaType::LongLong);
    QTest::newRow("negative integer") << "-7"
                                      << "-7" << int(QMetaType::LongLong);
    // 9223372036854775807 is the largest qint64 and must come back without loss.
    QTest::newRow("largest integer") << "9223372036854775807"
                                     << "9223372036854775807" << int(QMetaType::LongLong);
    // Cast, as a server would take a literal with a fraction for an exact decimal number.
    QTest::newRow("real with a fraction") << "CAST(2.5 AS DOUBLE PRECISION)"
                                          << "2.5" << int(QMetaType::Double);
    // 0.1 has no exact binary form yet must show as 0.1, and 3.0 must show as 3, with no fraction.
    QTest::newRow("real binary cannot hold exactly") << "CAST(0.1 AS DOUBLE PRECISION)"
                                                     << "0.1" << int(QMetaType::Double);
    QTest::newRow("whole real") << "CAST(3.0 AS DOUBLE PRECISION)"
                                << "3" << int(QMetaType::Double);
    QTest::newRow("negative real") << "CAST(-1234.75 AS DOUBLE PRECISION)"
                                   << "-1234.75" << int(QMetaType::Double);
    QTest::newRow("text") << "'abc'"
                          << "abc" << int(QMetaType::QString);
    QTest::newRow("empty text") << "''"
                                << "" << int(QMetaType::QString);
    QTest::newRow("text of digits") << "'007'"
                                    << "007" << int(QMetaType::QString);
    // The SQL doubles the single quote; the stored text has one, and the double quotes and
    // semicolon pass through as plain text.
    QTest::newRow("text with quotes and separators")
        << "'it''s; \"quoted\"'"
        << "it's; \"quoted\"" << int(QMetaType::QString);
    QTest::newRow("text beyond ASCII") << QStringLiteral("'Größe ✓ 東京'")
                                       << QStringLiteral("Größe ✓ 東京") << int(QMetaType::QString);
}

void TestDataSetValues::shouldShowStoredValuesAsText()
{
    QFETCH(QString, sqlValue);
    QFETCH(QString, text);
    QFETCH(int, type);

    // valueTableSql builds table t with one record per value given; the field checked is v of the
    // first record.
    QVERIFY(openTable(m_maker->valueTableSql({sqlValue}), QStringLiteral("t")));
    const TField* const field = m_table->FieldByName(QStringLiteral("v"));
    QCOMPARE(field->AsString(), text);
    QCOMPARE(field->DisplayText(), text);
    // IsNull must hold exactly when the type is UnknownType, so the two checks agree.
    QCOMPARE(field->IsNull(), type == QMetaType::UnknownType);
    QCOMPARE(field->Value().typeId(), type);
}

void TestDataSetValues::shouldShowUnreadableValuesWithoutFailing_data()
{
    // kept is text the shown value must contain; notShown is text it must not contain, or null
    // when there is none.
    QTest::addColumn<QString>("sqlValue");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("notShown");

    // Only a column that keeps any value holds text that is not UTF-8: a server refuses text
    // that is not in its encoding.
    if (m_maker->keepsAnyValue()) {
        QTest::newRow("text that is not UTF-8") << "CAST(X'FFFE616263C3' AS TEXT)"
                                                << "abc" << QString();
        QTest::newRow("text of a lone continuation byte") << "CAST(X'80' AS TEXT)"
                                                          << "" << QString();
    }
    // The binary value begins with the bytes of "hello", yet its text must not contain "hello",
    // while still not being empty.
    QTest::newRow("binary data") << m_maker->binaryValue(QByteArray("hello\0\xff", 7)) << ""
                                 << "hello";
    QTest::newRow("empty binary data") << m_maker->binaryValue({}) << "" << QString();
}

void TestDataSetValues::shouldShowUnreadableValuesWithoutFailing()
{
    QFETCH(QString, sqlValue);
    QFETCH(QString, kept);
    QFETCH(QString, notShown);

    // The record after holds nothing, the one value a column of any type can hold beside it.
    QVERIFY(
        openTable(m_maker->valueTableSql({sqlValue, QStringLiteral("NULL")}), QStringLiteral("t")));
    const TField* const field = m_table->FieldByName(QStringLiteral("v"));
    // A stored value is never null, and its text must not be empty even when it cannot be read as
    // text.
    QVERIFY(!field->IsNull());
    const QString text = field->AsString();
    QVERIFY2(!text.isEmpty(), "a stored value shows as nothing");
    QVERIFY2(text.contains(kept), qPrintable(text));
    if (!notShown.isNull())
        QVERIFY2(!text.contains(notShown), qPrintable(text));
    // Moving to the NULL record and back checks that the field follows the current record: empty
    // on the second, and the same text again on the first.
    m_table->Next();
    QVERIFY(field->IsNull());
    QCOMPARE(field->AsString(), QString());
    m_table->Prior();
    QCOMPARE(field->AsString(), text);
}

void TestDataSetValues::shouldApplyOnGetTextToDisplayTextOnly()
{
    QVERIFY(openTable(numberedTable(3)));
    TField* const field = m_table->FieldByName(QStringLiteral("field1"));
    TField* const other = m_table->FieldByName(QStringLiteral("field2"));
    QList<TField*> senders;
    // The handler wraps the text as <text|flag>; the flag is printed as 1 for DisplayText.
    field->OnGetText = [&](TField* sender, QString& text, bool displayText) {
        senders.append(sender);
        text = QStringLiteral("<%1|%2>").arg(text).arg(displayText);
    };

    m_table->Next();
    // After Next the field holds record 2. AsString gives the plain name without calling the
    // handler. DisplayText gives it wrapped, with the field itself as the one sender.
    QCOMPARE(field->AsString(), largeTableRecordName(2));
    QCOMPARE(field->DisplayText(), QStringLiteral("<%1|1>").arg(largeTableRecordName(2)));
    QCOMPARE(senders, QList<TField*>{field});
    // field2 has no handler, so its DisplayText equals its AsString, and field1's handler is not
    // called for it.
    QCOMPARE(other->DisplayText(), other->AsString());
    QCOMPARE(senders.size(), 1);
}

// Each row names a table and a field with quotes, semicolons, comment marks, brackets, keywords,
// spaces or letters beyond ASCII. The table also gets a plain column named other.
void TestDataSetValues::shouldHandleHostileNames_data()
{
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<QString>("fieldName");

    QTest::newRow("quotes, semicolons and comments") << "ma\"in; DROP TABLE x; --"
                                                     << "f\"1\"; DELETE FROM x; --";
    QTest::newRow("single quotes") << "it's; DELETE FROM x"
                                   << "o'clock; --";
    QTest::newRow("brackets and backticks") << "[x]`x`"
                                            << "[field1]";
    QTest::newRow("keywords") << "select"
                              << "from";
    QTest::newRow("spaces and letters beyond ASCII")
        << QStringLiteral("Tabelle Größe") << QStringLiteral("Feld ✓");
    // The rowid is then read under another of its names, never from the field. Only a key that
    // is no field of the table can be named by one.
    if (m_maker->keyFieldCount() == 0)
        QTest::newRow("field named rowid") << "numbers"
                                           << "rowid";
}

void TestDataSetValues::shouldHandleHostileNames()
{
    QFETCH(QString, tableName);
    QFETCH(QString, fieldName);

    // sqlName gives the form written inside SQL; openTable and the field lookups take the raw
    // names.
    const QString table = sqlName(tableName);
    // The field counts down while the records' order counts up.
    const QString field = sqlName(fieldName);
    // Tables x, with three records, and main, with one, are made beside the table under test.
    // Their counts at the end show that no statement hidden in a name ran.
    QVERIFY(
        openTable(m_maker->tableSql(QStringLiteral("x"), QStringLiteral("a INTEGER")) +
                      "INSERT INTO x (a) VALUES (1), (2), (3);" +
                      m_maker->tableSql(QStringLiteral("main"), QStringLiteral("field1 INTEGER")) +
                      "INSERT INTO main (field1) VALUES (1);" +
                      m_maker->tableSql(table, field + " INTEGER, other INTEGER") +
                      QStringLiteral("INSERT INTO %1 (%2, other) VALUES "
                                     "(999, 1), (998, 2), (997, 3), (996, 4), (995, 5);")
                          .arg(table, field),
                  tableName));
    QCOMPARE(m_table->Fields().size(), 2 + m_maker->keyFieldCount());
    // The first field must carry the raw name exactly, quotes and all.
    QCOMPARE(m_table->Fields().at(0)->FieldName(), fieldName);
    TField* const named = m_table->FieldByName(fieldName);
    TField* const other = m_table->FieldByName(QStringLiteral("other"));
    QCOMPARE(m_table->RecordCount(), 5);
    QCOMPARE(named->AsString(), QStringLiteral("999"));
    m_table->Last();
    QCOMPARE(named->AsString(), QStringLiteral("995"));

    // The records hold other 1 to 5. Deleting RecNo 2 removes other 2 and leaves the cursor on
    // other 3. Positions 1 and 3 then hold other 1 and other 4, so deleting them leaves 3 and 5.
    // The bookmark taken on other 3 stays valid.
    m_table->SetRecNo(2);
    m_table->Delete();
    QCOMPARE(other->AsString(), QStringLiteral("3"));
    const TBookmark third = m_table->GetBookmark();
    m_table->DeleteRecords({bookmarkAt(1), bookmarkAt(3)});
    QCOMPARE(m_table->RecordCount(), 2);
    QVERIFY(m_table->BookmarkValid(third));

    // The database is read through the maker rather than the dataset, so these checks see what was
    // written.
    DatabaseMaker& database = *m_maker;
    QCOMPARE(database.texts(QStringLiteral("SELECT other FROM %1 ORDER BY other").arg(table)),
             (QStringList{QStringLiteral("3"), QStringLiteral("5")}));
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM x")), 3);
    QCOMPARE(database.number(QStringLiteral("SELECT count(*) FROM main")), 1);
    // Three tables remain: x, main and the table under test.
    QCOMPARE(database.tableCount(), 3);
}

QTEST_GUILESS_MAIN(TestDataSetValues)

#include "tst_datasetvalues.moc"
