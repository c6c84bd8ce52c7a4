#pragma once

#include "DataEngine.h"
#include "PostgresKey.h"

#include <QHash>
#include <QString>
#include <atomic>
#include <memory>

namespace Vesk {

class PostgresConnection;
class PostgresTableChanges;

// Deletes records of a keyed table on the server in one transaction, all of them or none,
// checking what it deletes as the user saw it: single records by their fingerprint (`DELETE
// ... RETURNING` compared), ranges by the rows the view's snapshot could not have seen.
class PostgresDeleter
{
public:
    // `name` is the table's name as given, for messages; `changes` the table's, which the
    // deleter's transactions go through.
    PostgresDeleter(std::shared_ptr<PostgresConnection> connection, QString name, PostgresKey key,
                    PostgresTableChanges& changes);

    // EngineTable::deleteKeys and deleteRecords.
    QList<EngineKey> deleteKeys(const QList<EngineKey>& keys);
    DeleteOutcome deleteRecords(const QList<RecordToDelete>& records,
                                std::optional<qint64> seenChangeCounter,
                                const std::atomic<bool>& cancel);

private:
    QString doing() const;
    bool isUnchangedForRanges(const QList<RecordToDelete>& records,
                              std::optional<qint64> seenChangeCounter, const QString& doing);
    void deleteChecked(const QList<RecordToDelete>& records,
                       std::optional<qint64> seenChangeCounter, const std::atomic<bool>& cancel,
                       const QString& doing, DeleteOutcome& outcome);
    QList<QByteArray> snapshotOfTheView(qint64 seenChangeCounter, const QString& doing);
    QHash<EngineKey, quint64> deleteSingles(const QList<EngineKey>& keys, const QString& doing);

    std::shared_ptr<PostgresConnection> m_connection;
    QString m_name;
    QString m_table;
    PostgresKey m_key;
    PostgresTableChanges& m_changes;
};

} // namespace Vesk
