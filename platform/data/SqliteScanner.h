#pragma once

#include "DataEngine.h"
#include "SqliteKey.h"
#include "SqliteSupport.h"

#include <map>
#include <memory>

namespace Vesk::SqliteDetail {

// Counts and walks the keys of a table on a read-only connection of its own, on the counting
// thread. Reads the file `path` named when the table was opened (`opened`): a file put in its
// place since is not counted.
class SqliteScanner : public EngineTableScanner
{
public:
    SqliteScanner(const QByteArray& path, std::optional<FileIdentity> opened, const QString& table,
                  SqliteKey key);

    qint64 count() override;
    void scanKeys(qint64 every, const std::function<bool(qint64, const EngineKey&)>& visit,
                  const std::atomic<bool>& cancel) override;
    void scanKeysFrom(const std::optional<EngineKey>& afterKey, qint64 afterPosition, qint64 every,
                      const std::function<bool(qint64, const EngineKey&)>& visit,
                      const std::atomic<bool>& cancel) override;
    qint64 countBefore(const EngineKey& key) override;
    qint64 countRange(const EngineKey& first, const EngineKey& last) override;
    void interrupt() override;

private:
    void checkSameFile() const;
    qint64 countWhere(const QString& condition, const QList<QVariant>& values,
                      const QString& doing);
    // The statement for this text, prepared once: preparing reads the schema, which takes the
    // file's read lock, so it is not done again for every chunk or count.
    Statement& statement(const QString& sql, const QString& doing);
    QString keysAfter(const std::optional<EngineKey>& lastKey, QList<QVariant>& values) const;

    Connection m_connection;
    std::optional<FileIdentity> m_opened;
    QString m_table;
    SqliteKey m_key;
    std::map<QString, std::unique_ptr<Statement>> m_statements;
};

} // namespace Vesk::SqliteDetail
