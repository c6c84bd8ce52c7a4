#include "JetEngine.h"

#include "Exception.h"
#include "FrameReader.h"
#include "JetFile.h"
#include "JetReader.h"
#include "JetValues.h"

#include <QFile>

#include <algorithm>

namespace Vesk {

using namespace Jet;

namespace {

using Records = QList<EngineRecord>;

class JetScanner : public EngineTableScanner
{
public:
    explicit JetScanner(std::shared_ptr<const Records> records) : m_records(std::move(records)) {}

    qint64 count() override { return m_records->size(); }

    void scanKeys(qint64 every, const std::function<bool(qint64, qint64)>& visit,
                  const std::atomic<bool>& cancel) override
    {
        const qint64 step = std::max<qint64>(every, 1);
        for (qint64 position = 0; position < m_records->size(); position += step) {
            if (cancel || m_interrupted || !visit(position, m_records->at(position).key))
                return;
        }
    }

    void interrupt() override { m_interrupted = true; }

private:
    std::shared_ptr<const Records> m_records;
    std::atomic<bool> m_interrupted = false;
};

class JetTable : public EngineTable
{
public:
    JetTable(const QString& path, const QString& name, const QStringList& fields,
             std::shared_ptr<const Records> records)
        : m_path(path), m_name(name), m_fields(fields), m_records(std::move(records))
    {
    }

    QStringList fieldNames() const override { return m_fields; }
    bool canModify() const override { return false; }

    QList<EngineRecord> fetchForward(std::optional<qint64> fromKey, qint64 skip, int count) override
    {
        // Keys are positions, so the first key at least fromKey is fromKey itself.
        const qint64 size = m_records->size();
        const qint64 first = fromKey ? std::clamp<qint64>(*fromKey, 0, size) : 0;
        QList<EngineRecord> records;
        skip = std::max<qint64>(skip, 0);
        if (count <= 0 || skip >= size - first)
            return records;
        const qint64 end = std::min<qint64>(size, first + skip + count);
        records.reserve(end - first - skip);
        for (qint64 i = first + skip; i < end; ++i)
            records.append(m_records->at(i));
        return records;
    }

    QList<EngineRecord> fetchBackward(std::optional<qint64> fromKey, qint64 skip,
                                      int count) override
    {
        const qint64 size = m_records->size();
        const qint64 last = fromKey ? std::min<qint64>(*fromKey, size - 1) : size - 1;
        QList<EngineRecord> records;
        skip = std::max<qint64>(skip, 0);
        if (count <= 0 || last < 0 || skip > last)
            return records;
        const qint64 start = last - skip;
        const qint64 end = std::max<qint64>(-1, start - count);
        records.reserve(start - end);
        for (qint64 i = start; i > end; --i)
            records.append(m_records->at(i));
        return records;
    }

    std::optional<EngineRecord> fetchKey(qint64 key) override
    {
        if (key < 0 || key >= m_records->size())
            return std::nullopt;
        return m_records->at(key);
    }

    qint64 countKeys(std::optional<qint64> fromKey, qint64 toKey) override
    {
        const qint64 from = std::max<qint64>(fromKey.value_or(0), 0);
        const qint64 to = std::min<qint64>(toKey, m_records->size());
        return std::max<qint64>(0, to - from);
    }

    QList<qint64> deleteKeys(const QList<qint64>&) override
    {
        throw EDatabaseError(
            QStringLiteral("The Access database \"%1\" is read-only: this program reads Access "
                           "files but never changes them; nothing was deleted from table \"%2\".")
                .arg(m_path, m_name));
    }

    std::unique_ptr<EngineTableScanner> openScanner() override
    {
        return std::make_unique<JetScanner>(m_records);
    }

private:
    QString m_path;
    QString m_name;
    QStringList m_fields;
    std::shared_ptr<const Records> m_records;
};

struct TableContent
{
    QStringList fields;
    std::shared_ptr<Records> records = std::make_shared<Records>();
};

// Checks the file, reads the table defined on definitionPage in a reader process and takes in
// what it sends.
TableContent readTable(const QString& path, quint32 definitionPage, const QString& name,
                       const char* what, const QList<QByteArray>& only = {})
{
    const QByteArray encoded = QFile::encodeName(path);
    const JetFile file(encoded);
    const auto pages = file.tablePages(definitionPage, what);
    if (definitionPage == CatalogDefinitionPage && pages &&
        std::none_of(pages->begin(), pages->end(),
                     [&](quint32 page) { return file.isDataPageOf(page, definitionPage); }))
        damaged("its table of tables holds no entries; the file is damaged");
    const quint32 pageCount = file.pageCount();
    const QByteArray storedName = name.toUtf8();
    const std::vector<int> calculated = file.calculatedColumns(definitionPage);
    const ReaderReply reply = runReader(encoded, [&](MdbHandle* mdb, FrameWriter& out) {
        writeTable(mdb, pageCount, definitionPage, storedName, only, calculated, out);
    });

    TableContent content;
    FrameReader in(reply.frames, reply.ending);
    in.expect('F');
    // The number of records the table's definition states, to make room for them at once;
    // bounded by what the reply can hold, so that a damaged count costs nothing.
    const quint32 stated = in.u32();
    const quint32 columns = in.u32();
    content.records->reserve(
        qsizetype(std::min<qint64>(stated, reply.frames.size() / (1 + columns))));
    for (quint32 i = 0; i < columns; ++i)
        content.fields.append(QString::fromUtf8(in.chunk()));
    for (;;) {
        const char tag = in.tag();
        if (tag == 'D')
            break;
        if (tag == 'E')
            damaged(in.chunk().toStdString());
        if (tag != 'R')
            damaged("the reader's reply is garbled");
        EngineRecord record;
        record.key = content.records->size();
        record.values.reserve(columns);
        for (quint32 i = 0; i < columns; ++i)
            record.values.append(in.value());
        content.records->append(std::move(record));
    }
    reviewDiagnostics(path, reply.diagnostics);
    return content;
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

JetEngine::JetEngine(const QString& path) : m_path(path)
{
    try {
        const TableContent catalog =
            readTable(path, CatalogDefinitionPage, QStringLiteral("MSysObjects"),
                      "its table of tables", {"Id", "Name", "Type", "Flags"});
        const qsizetype id = catalog.fields.indexOf(QLatin1String("Id"));
        const qsizetype name = catalog.fields.indexOf(QLatin1String("Name"));
        const qsizetype type = catalog.fields.indexOf(QLatin1String("Type"));
        const qsizetype flags = catalog.fields.indexOf(QLatin1String("Flags"));
        if (id < 0 || name < 0 || type < 0 || flags < 0)
            damaged("its table of tables lacks the columns Id, Name, Type and Flags; the file is "
                    "damaged");
        for (const EngineRecord& record : *catalog.records) {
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
                .arg(path, QString::fromStdString(damage.reason)));
    } catch (const Encrypted&) {
        throw EDatabaseError(encryptedMessage(path));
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
        TableContent content = readTable(m_path, entry->definitionPage, entry->name, "the table");
        return std::make_unique<JetTable>(m_path, entry->name, content.fields,
                                          std::move(content.records));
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
