#pragma once

#include "VeskDataExport.h"

#include "DataEngine.h"

namespace Vesk {

// The SQLite engine: a database file that SQLite can read. Opened without the create flag, so
// a missing file is an error, with the default rollback journal, and with a busy timeout so that
// a brief lock held by another program is waited for instead of failing at once.
class VESK_DATA_EXPORT SqliteEngine : public DataEngine
{
public:
    // How long a lock held by another program is waited for before an operation fails.
    static constexpr int BusyTimeoutMs = 2000;

    // The path is the file system's bytes (QFile::encodeName), never a decoded name: a folder
    // whose name is not valid UTF-8 still opens.
    SqliteEngine(const QByteArray& nativePath, EngineAccess access);
    ~SqliteEngine() override;

    QString engineName() const override { return QStringLiteral("SQLite"); }
    bool isReadOnly() const override { return m_readOnly; }
    std::unique_ptr<EngineTable> openTable(const QString& tableName) override;

    // True when the file's first bytes are SQLite's header.
    static bool recognizes(const QByteArray& header);
    // Quotes text as an SQL identifier: any text, quotes and semicolons included, stays a name.
    static QString quoteIdentifier(const QString& name);

private:
    struct Private;

    QString m_path;
    bool m_readOnly = false;
    std::unique_ptr<Private> d;
};

} // namespace Vesk
