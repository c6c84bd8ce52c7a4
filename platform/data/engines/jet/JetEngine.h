#pragma once

#include "VeskDataExport.h"

#include "DataEngine.h"

#include <vector>

namespace Vesk {

// The Access engine: Microsoft Access database files in the Jet 3, Jet 4 and ACE formats (Access
// 97 to 2019), read through mdbtools' libmdb and always read-only. The file's structure is
// checked here before the library sees it, and the library itself only ever runs in the helper
// program vesk-jet-reader: it trusts the file's content, so a damaged file must be able to take
// down only that process, never the program. A table is read while it is in use; its records
// are the table's rows in their stored order, keyed by their zero-based position in that order.
class VESK_DATA_EXPORT JetEngine : public DataEngine
{
public:
    // The path is the file system's bytes, whatever their encoding: a name that is not valid
    // UTF-8 still names the file. Throws EDatabaseError naming the file when it is not a
    // readable Access database.
    explicit JetEngine(const QByteArray& nativePath);
    ~JetEngine() override;

    QString engineName() const override { return QStringLiteral("Microsoft Access (Jet)"); }
    bool isReadOnly() const override { return true; }
    std::unique_ptr<EngineTable> openTable(const QString& tableName) override;

    // The tables a person made, in the order of the file's catalog: system, hidden and linked
    // tables left out.
    QStringList tableNames() const;

    // True when the file's first bytes carry the Jet or ACE signature.
    static bool recognizes(const QByteArray& header);

private:
    struct CatalogEntry
    {
        QString name;
        // MSysObjects' Type and Flags of the object.
        int type = 0;
        qint64 flags = 0;
        // The page that holds the table's definition.
        quint32 definitionPage = 0;
    };

    QByteArray m_nativePath;
    // The path as messages show it.
    QString m_path;
    std::vector<CatalogEntry> m_catalog;
};

} // namespace Vesk
