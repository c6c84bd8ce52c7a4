#pragma once

// A connection's tests each in a scratch directory of their own, the current directory while
// they run, where a connection string's "database.mdb" is looked for, with sample databases of
// numbered records made there and the real Access files kept beside the repository.

#include "DataEngine.h"
#include "TADOConnection.h"
#include "TADOTable.h"
#include "testdatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Vesk;

// The connection string the demo program opens its database with.
const QString kDemoString =
    QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=database.mdb;"
                   "Mode=Share Deny None;Extended Properties=\"\";Persist Security Info=False");

// The real Access files kept beside the repository.
const QString kJetFixtures = QStringLiteral(VESK_SOURCE_DIR "/tests/data/jet");

inline QString jetString(const QString& extra = {})
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=database.mdb;") + extra;
}

inline QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A test class's init() calls enterDirectory(), its cleanup() leaveDirectory().
class ADOConnectionFixture
{
protected:
    void enterDirectory();
    void leaveDirectory();

    // Writes `name` in the temporary directory: a table main (field1 TEXT, field2 INTEGER) of
    // `rows` records, field1 'r1', 'r2', ...
    bool createSample(const QString& name, int rows, const QString& extraSql = {});
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};

inline void ADOConnectionFixture::enterDirectory()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Every test works in its own directory, where "database.mdb" is read from.
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

inline void ADOConnectionFixture::leaveDirectory()
{
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

inline bool ADOConnectionFixture::createSample(const QString& name, int rows,
                                               const QString& extraSql)
{
    TestDatabase db(path(name));
    const bool ok =
        db.exec(QStringLiteral("CREATE TABLE main (field1 TEXT, field2 INTEGER);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 WHERE %1 > 0 UNION ALL "
                               "SELECT i + 1 FROM n WHERE i < %1) "
                               "INSERT INTO main SELECT 'r' || i, i FROM n;")
                    .arg(rows)) &&
        db.exec(extraSql);
    if (!ok)
        qWarning("Cannot create %s: %s", qPrintable(name), qPrintable(db.error()));
    return ok;
}
