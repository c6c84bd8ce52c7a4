#pragma once

#include <QString>
#include <QtGlobal>

// The benchmark's PostgreSQL server: a throwaway cluster of its own (the tests' cluster script)
// unless one is named, and the generated tables loaded into it, one database per size.
class BenchPostgres
{
public:
    // Starts a throwaway cluster when `socketFolder` is empty; prints and returns false when
    // the server cannot be reached.
    bool start(const QString& socketFolder);
    // Stops the throwaway cluster, if one was started.
    void stop();
    ~BenchPostgres() { stop(); }

    // Makes the database for `rows` records hold table main with the records of the SQLite
    // file (key id = rowid, field1, field2), loading it only when it is not there yet, and
    // keeps a pristine copy to restore from. Returns the database's name, or empty on failure.
    QString prepare(const QString& sqliteFile, qint64 rows);
    // Puts back what a contender deleted.
    bool restore(const QString& database);

    QString socketFolder() const { return m_folder; }
    QString connectionString(const QString& database) const;
    // SELECT count(*) of table main, in milliseconds, through libpq; -1 on failure.
    double countMs(const QString& database, qint64* count = nullptr) const;

private:
    QString m_folder;
    QString m_stateFile;
};
