#pragma once

// The dataset's cases on the engine VESK_DATASET_ENGINE names (SQLite unless it says
// otherwise): a fresh database before each test function, and a table opened on it.

#include "TADOConnection.h"
#include "TADOTable.h"
#include "enginemaker.h"

#include <QTest>
#include <memory>

using namespace Vesk;

// Larger than the dataset's cache by far, so that moving through it reads and drops pages.
constexpr int kLargeTable = 20000;

// The field1 of record recNo in the tables these cases make: "r00042".
inline QString largeTableRecordName(qint64 recNo)
{
    return QStringLiteral("r%1").arg(recNo, 5, 10, QLatin1Char('0'));
}

// Moves written as space-separated steps: F First, L Last, N Next, P Prior, +n or -n MoveBy,
// =n SetRecNo, D Delete, C Close, O Open. Returns what the last MoveBy returned.
inline int apply(TDataSet& dataSet, const QString& steps)
{
    int moved = 0;
    for (const QString& step : steps.split(u' ', Qt::SkipEmptyParts)) {
        const QChar kind = step.front();
        const QString argument = step.mid(1);
        if (kind == u'F')
            dataSet.First();
        else if (kind == u'L')
            dataSet.Last();
        else if (kind == u'N')
            dataSet.Next();
        else if (kind == u'P')
            dataSet.Prior();
        else if (kind == u'+' || kind == u'-')
            moved = dataSet.MoveBy(step.toInt());
        else if (kind == u'=')
            dataSet.SetRecNo(argument.toLongLong());
        else if (kind == u'D')
            dataSet.Delete();
        else if (kind == u'C')
            dataSet.Close();
        else if (kind == u'O')
            dataSet.Open();
        else
            qFatal("Unknown step %s", qPrintable(step));
    }
    return moved;
}

// Chooses the engine once for the test program and gives each test function a connection of
// its own to a database made afresh.
class DataSetFixture
{
protected:
    void setUpEngine();
    void setUpTable();
    void tearDownTable();

    // Writes the database from sql and opens tableName on it.
    bool openTable(const QString& sql, const QString& tableName = QStringLiteral("main"));
    QString field1() const { return m_table->FieldByName(QStringLiteral("field1"))->AsString(); }
    // Moves to the record and returns its bookmark.
    TBookmark bookmarkAt(qint64 recNo);
    // Checks the cursor's record number and that the record standing there is record `name`.
    bool isAt(qint64 recNo, qint64 name);

    QString numberedTable(int rows) const { return m_maker->numberedTableSql(rows); }

    std::unique_ptr<DatabaseMaker> m_maker;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOTable> m_table;
};

inline void DataSetFixture::setUpEngine()
{
    m_maker = makerOfTheEngine("VESK_DATASET_ENGINE", "vesk_dataset");
    QVERIFY(m_maker);
    QVERIFY2(m_maker->error().isEmpty(), qPrintable(m_maker->error()));
    qInfo("The cases run on %s.", qPrintable(m_maker->engineName()));
}

inline void DataSetFixture::setUpTable()
{
    QVERIFY2(m_maker->reset(), qPrintable(m_maker->error()));
    m_connection = std::make_unique<TADOConnection>();
    m_connection->SetLoginPrompt(false);
    m_connection->SetConnectionString(m_maker->connectionString());
    m_table = std::make_unique<TADOTable>();
    m_table->SetConnection(m_connection.get());
}

inline void DataSetFixture::tearDownTable()
{
    m_table.reset();
    m_connection.reset();
}

inline bool DataSetFixture::openTable(const QString& sql, const QString& tableName)
{
    if (!m_maker->exec(sql)) {
        qWarning("Cannot write the database: %s", qPrintable(m_maker->error()));
        return false;
    }
    m_table->SetTableName(tableName);
    const QString message = databaseError([&] { m_table->Open(); });
    if (!message.isNull())
        qWarning("Cannot open %s: %s", qPrintable(tableName), qPrintable(message));
    return message.isNull();
}

inline TBookmark DataSetFixture::bookmarkAt(qint64 recNo)
{
    m_table->SetRecNo(recNo);
    return m_table->GetBookmark();
}

inline bool DataSetFixture::isAt(qint64 recNo, qint64 name)
{
    if (m_table->RecNo() == recNo && field1() == largeTableRecordName(name) &&
        m_table->FieldByName(QStringLiteral("field2"))->Value().toLongLong() == name * 10)
        return true;
    qWarning("At RecNo %lld on %s, expected RecNo %lld on %s", m_table->RecNo(),
             qPrintable(field1()), recNo, qPrintable(largeTableRecordName(name)));
    return false;
}
