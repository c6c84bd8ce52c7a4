#pragma once

// What the tests of the Access engine share: the real Access files they read, a table of one
// on a connection of its own, and a scratch directory each test runs in, where a file the
// engine made or changed would show.

#include "TADOConnection.h"
#include "TADOTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Vesk;

// The Access files the tests read: real Jet 3 and Jet 4 files from public test suites, kept
// beside the repository (see SOURCES.md there for what each holds).
#ifndef VESK_JET_FIXTURES
#error "VESK_JET_FIXTURES must name the folder of the Access test files"
#endif

const QString kFixtures = QStringLiteral(VESK_JET_FIXTURES);
// Files with the demo's table main, whose records follow the rule of mainField1/mainField2.
const QString kMainFixtures = QStringLiteral(VESK_SOURCE_DIR "/tests/data/jet-main");
const QString kMain200k = QStringLiteral("main-V2003-200k.mdb");

const QString kJet3 = QStringLiteral("compIndexTestV1997.mdb");
const QString kJet4 = QStringLiteral("test2V2003.mdb");
const QString kJet4Nulls = QStringLiteral("testIndexPropertiesV2003.mdb");
const QString kJet4Password = QStringLiteral("V2003_with-password.mdb");

// The connection string the demo program opens its database with.
const QString kDemoString =
    QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=database.mdb;"
                   "Mode=Share Deny None;Extended Properties=\"\";Persist Security Info=False");

// The values of record n (from 1) of the generated main tables (see README.md there).
inline QString mainField1(qint64 n)
{
    if (n % 101 == 0)
        return QString();
    if (n % 97 == 0)
        return QStringLiteral(
                   "Z\u00fcrich \u2013 \u00c6r\u00f8 \u2013 \u0141\u00f3d\u017a \u2013 "
                   "Krak\u00f3w \u2013 Malm\u00f6 \u2013 Reykjav\u00edk \u2013 \u0160kofja "
                   "Loka \u2013 \u00dast\u00ed nad Labem \u2013 S\u00e3o Paulo \u2013 ") +
               QString::number(n);
    return QStringLiteral("record ") + QString::number(n);
}

inline QString mainField2(qint64 n)
{
    return n % 103 == 0 ? QString() : QString::number(n * 7 - 3000);
}

inline QString connectionString(const QString& file)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file;
}

// A table of a database file on a connection of its own, set up but not opened.
struct TableOnFile
{
    TableOnFile(const QString& connectionString, const QString& tableName)
    {
        connection.SetConnectionString(connectionString);
        table.SetConnection(&connection);
        table.SetTableName(tableName);
    }

    TADOConnection connection;
    TADOTable table;
};

inline QByteArray fixtureContent(const QString& name)
{
    QFile file(kFixtures + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every name in the directory, hidden ones included: a lock file would show here.
inline QStringList listing(const QString& dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The page size of the Jet file whose bytes these are, from its format version byte.
inline qsizetype pageSizeOf(const QByteArray& file)
{
    return file.at(0x14) == 0 ? 2048 : 4096;
}

// The scratch directory of one test, made its current directory (the demo's database.mdb is
// looked for there): a test class's init() calls enter(), its cleanup() leave().
class JetFixture
{
protected:
    void enter()
    {
        QVERIFY2(QFileInfo(kFixtures + u'/' + kJet4).isFile(),
                 qPrintable(QStringLiteral("The Access test files are not at %1").arg(kFixtures)));
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir->path()));
    }

    void leave()
    {
        if (!m_previousDir.isEmpty())
            QDir::setCurrent(m_previousDir);
        m_dir.reset();
    }

    // Copies the fixture into the test's directory as `name`, writable, so that only the engine
    // keeps it from being changed.
    bool copyFixture(const QString& fixture, const QString& name = QStringLiteral("database.mdb"))
    {
        const QByteArray content = fixtureContent(fixture);
        return !content.isEmpty() && writeFile(name, content);
    }

    bool writeFile(const QString& name, const QByteArray& content)
    {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};
