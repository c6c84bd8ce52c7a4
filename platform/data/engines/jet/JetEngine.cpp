#include "JetEngine.h"

#include "Exception.h"
#include "JetFile.h"
#include "JetReaderProcess.h"
#include "JetRecordStore.h"
#include "JetTable.h"
#include "LongWork.h"

#include <QFile>

#include <algorithm>

namespace Vesk {

using namespace Jet;

namespace {

// The file's checks that need no libmdb, made here before the helper reads the table defined
// on definitionPage. Throws Damage or Encrypted.
void checkTable(const QByteArray& nativePath, quint32 definitionPage, const char* what)
{
    const JetFile file(nativePath);
    const auto pages = file.tablePages(definitionPage, what);
    if (definitionPage == CatalogDefinitionPage && pages &&
        std::none_of(pages->begin(), pages->end(),
                     [&](quint32 page) { return file.isDataPageOf(page, definitionPage); }))
        damaged("its table of tables holds no entries; the file is damaged");
}

struct Catalog
{
    QStringList fields;
    std::vector<EngineRecord> records;
};

// Reads the catalog's columns `only` whole.
Catalog readCatalog(const QByteArray& nativePath, const QStringList& only)
{
    checkTable(nativePath, CatalogDefinitionPage, "its table of tables");
    const QString path = QFile::decodeName(nativePath);
    const auto store = std::make_shared<JetRecordStore>();
    {
        const JetReaderProcess reader(nativePath, CatalogDefinitionPage,
                                      QStringLiteral("MSysObjects"), only, store);
        // Long work the user can cancel, should the reader hang.
        std::atomic<bool> cancel = false;
        RunLongWork(
            QStringLiteral("Opening \"%1\"…").arg(path), [&] { store->waitForEnd(cancel); },
            [&] {
                cancel = true;
                store->wakeAll();
            },
            LongWorkKind::Reading);
        if (store->state() == JetRecordStore::State::Reading)
            throw EAbort(QStringLiteral("Opening \"%1\" was cancelled.").arg(path));
    }
    if (store->state() == JetRecordStore::State::Failed)
        damaged(store->failure().toStdString());
    Catalog catalog;
    catalog.fields = store->waitForFields();
    for (qint64 i = 0; i < store->size(); ++i)
        catalog.records.push_back(store->record(i));
    return catalog;
}

// The values of MSysObjects' Type column this code tells apart.
constexpr int LocalTable = 1;
constexpr int OdbcLinkedTable = 4;
constexpr int Query = 5;
constexpr int LinkedTable = 6;
// Flags of system objects and of hidden ones.
constexpr qint64 SystemOrHidden = 0x80000002;

QString encryptedMessage(const QString& path)
{
    return QStringLiteral("\"%1\" is an encrypted Microsoft Access database: it can be opened only "
                          "with its password, and this program does not open encrypted Access "
                          "files.")
        .arg(path);
}

bool isTableLike(int type)
{
    return type == LocalTable || type == OdbcLinkedTable || type == Query || type == LinkedTable;
}

} // namespace

JetEngine::JetEngine(const QByteArray& nativePath)
    : m_nativePath(nativePath), m_path(QFile::decodeName(nativePath))
{
    try {
        const Catalog catalog =
            readCatalog(nativePath, {QStringLiteral("Id"), QStringLiteral("Name"),
                                     QStringLiteral("Type"), QStringLiteral("Flags")});
        const qsizetype id = catalog.fields.indexOf(QLatin1String("Id"));
        const qsizetype name = catalog.fields.indexOf(QLatin1String("Name"));
        const qsizetype type = catalog.fields.indexOf(QLatin1String("Type"));
        const qsizetype flags = catalog.fields.indexOf(QLatin1String("Flags"));
        if (id < 0 || name < 0 || type < 0 || flags < 0)
            damaged("its table of tables lacks the columns Id, Name, Type and Flags; the file is "
                    "damaged");
        for (const EngineRecord& record : catalog.records) {
            CatalogEntry entry;
            entry.name = record.values.at(name).toString();
            entry.type = record.values.at(type).toInt();
            entry.flags = record.values.at(flags).toLongLong();
            // The low three bytes of an object's id are the page that defines it.
            entry.definitionPage = quint32(record.values.at(id).toLongLong() & 0xffffff);
            if (!entry.name.isEmpty())
                m_catalog.push_back(std::move(entry));
        }
        if (std::none_of(m_catalog.begin(), m_catalog.end(),
                         [](const CatalogEntry& entry) { return entry.type == LocalTable; }))
            damaged("its table of tables lists no tables; the file is damaged");
    } catch (const Damage& damage) {
        throw EDatabaseError(
            QStringLiteral("\"%1\" is not a readable Microsoft Access (Jet) database: %2.")
                .arg(m_path, QString::fromStdString(damage.reason)));
    } catch (const Encrypted&) {
        throw EDatabaseError(encryptedMessage(m_path));
    }
}

JetEngine::~JetEngine() = default;

QStringList JetEngine::tableNames() const
{
    QStringList names;
    for (const CatalogEntry& entry : m_catalog) {
        if (entry.type == LocalTable && (entry.flags & SystemOrHidden) == 0)
            names.append(entry.name);
    }
    return names;
}

std::unique_ptr<EngineTable> JetEngine::openTable(const QString& tableName)
{
    // Access compares names without regard to case; an exact match wins over another spelling.
    const CatalogEntry* entry = nullptr;
    for (const CatalogEntry& candidate : m_catalog) {
        if (!isTableLike(candidate.type) ||
            candidate.name.compare(tableName, Qt::CaseInsensitive) != 0)
            continue;
        if (!entry || candidate.name == tableName)
            entry = &candidate;
    }
    if (!entry)
        throw EDatabaseError(
            QStringLiteral("The database \"%1\" has no table \"%2\".").arg(m_path, tableName));
    if (entry->type == Query)
        throw EDatabaseError(QStringLiteral("\"%2\" in \"%1\" is a query, not a table; it cannot "
                                            "be opened as a table.")
                                 .arg(m_path, tableName));
    if (entry->type != LocalTable)
        throw EDatabaseError(QStringLiteral("\"%2\" in \"%1\" is a linked table, whose records are "
                                            "in another database; it cannot be opened here.")
                                 .arg(m_path, tableName));
    try {
        // The file is checked again: it may have changed since the connection opened it.
        checkTable(m_nativePath, entry->definitionPage, "the table");
        // The hidden tables that hold the values of attachment and multi-value columns.
        QStringList options;
        for (const CatalogEntry& candidate : m_catalog) {
            if (candidate.type == LocalTable && candidate.name.startsWith(QLatin1String("f_")))
                options << QStringLiteral("--flat")
                        << candidate.name + u'=' + QString::number(candidate.definitionPage);
        }
        return std::make_unique<JetTable>(m_nativePath, entry->name, entry->definitionPage,
                                          options);
    } catch (const Encrypted&) {
        throw EDatabaseError(encryptedMessage(m_path));
    } catch (const Damage& damage) {
        throw EDatabaseError(
            QStringLiteral("Cannot read table \"%2\" of the Access database \"%1\": %3.")
                .arg(m_path, entry->name, QString::fromStdString(damage.reason)));
    }
}

bool JetEngine::recognizes(const QByteArray& header)
{
    return header.mid(4, 15) == "Standard Jet DB" || header.mid(4, 15) == "Standard ACE DB";
}

} // namespace Vesk
