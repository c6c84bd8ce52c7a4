/*
 * Keeps a connection string and turns it into an open data engine. Open parses the string, chooses
 * PostgreSQL or a database file by its Provider, derives read-only or read-write access from the
 * mode, and keeps the engine in m_engine until Close. Tables are listed in m_dataSets; Close
 * closes them before it drops the engine, and the destructor clears each table's pointer back to
 * this connection. While connected, ConnectionString leaves out the passwords unless the string
 * asks for security info to persist.
 */
#include "TADOConnection.h"

#include "ConnectionString.h"
#include "DataEngine.h"
#include "Exception.h"
#include "PostgresEngine.h"
#include "TADOTable.h"

namespace Vesk {

const QString TADOConnection::JetProvider = QStringLiteral("Microsoft.Jet.OLEDB.4.0");
const QString TADOConnection::PostgresProvider = QStringLiteral("PostgreSQL");

namespace {

// Entries under these keys are left out of the string when secrets are not persisted.
const QStringList PasswordKeys = {QStringLiteral("Password"), QStringLiteral("Pwd"),
                                  QStringLiteral("Jet OLEDB:Database Password"),
                                  QStringLiteral("sslpassword")};

bool isTrue(const QString& text)
{
    // "True" and "Yes" in any case, or "1", are true, with surrounding spaces ignored; anything
    // else is false.
    const QString value = text.trimmed();
    return value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
           value.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0 ||
           value == QLatin1String("1");
}

bool persistsSecrets(const ConnectionString& parsed)
{
    // A missing key gives an empty string, which is false, so passwords are dropped unless the
    // string says otherwise.
    return isTrue(parsed.value(QStringLiteral("Persist Security Info")).value_or(QString()));
}

} // namespace

TADOConnection::TADOConnection(QObject* owner) : QObject(owner) {}

TADOConnection::~TADOConnection()
{
    // The tables are closed while they are still attached; only then are their pointers cleared so
    // that none points at this destroyed connection.
    Close();
    for (TADOTable* table : std::as_const(m_dataSets))
        table->m_connection = nullptr;
}

QString TADOConnection::ConnectionString() const
{
    // While not connected, the string is returned exactly as it was set, passwords included.
    if (!Connected())
        return m_connectionString;
    const Vesk::ConnectionString parsed = Vesk::ConnectionString::parse(m_connectionString);
    if (persistsSecrets(parsed))
        return m_connectionString;
    return parsed.toString(PasswordKeys);
}

void TADOConnection::SetConnectionString(const QString& connectionString)
{
    // A new string only takes effect at the next Open; an open engine is left as it is.
    m_connectionString = connectionString;
}

void TADOConnection::SetConnected(bool connected)
{
    if (connected)
        Open();
    else
        Close();
}

std::optional<TADOConnection::TConnectMode> TADOConnection::modeFromText(const QString& text)
{
    static const QList<std::pair<QString, TConnectMode>> names = {
        {QStringLiteral("Unknown"), cmUnknown},
        {QStringLiteral("Read"), cmRead},
        {QStringLiteral("Write"), cmWrite},
        {QStringLiteral("ReadWrite"), cmReadWrite},
        {QStringLiteral("Share Deny Read"), cmShareDenyRead},
        {QStringLiteral("Share Deny Write"), cmShareDenyWrite},
        {QStringLiteral("Share Exclusive"), cmShareExclusive},
        {QStringLiteral("Share Deny None"), cmShareDenyNone},
    };
    // "Read|Share Deny None" combines a kind of access with a kind of sharing: the access
    // decides what this connection does.
    const QStringList parts = text.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    // Example: "Share Deny None|Read" first gives cmShareDenyNone, then Read replaces it. An
    // unknown part yields nullopt, and so does text with no parts, since mode is never set.
    std::optional<TConnectMode> mode;
    for (const QString& part : parts) {
        bool found = false;
        for (const auto& [name, value] : names) {
            if (part.trimmed().compare(name, Qt::CaseInsensitive) == 0) {
                // The first known part is kept, except that cmRead always replaces it, so Read
                // anywhere in the list makes the connection read-only.
                if (!mode || value == cmRead)
                    mode = value;
                found = true;
            }
        }
        if (!found)
            return std::nullopt;
    }
    return mode;
}

void TADOConnection::Open()
{
    if (Connected())
        return;
    const Vesk::ConnectionString parsed = Vesk::ConnectionString::parse(m_connectionString);
    // A Provider in the string wins over m_provider; names are compared without regard to case.
    const QString provider = parsed.value(QStringLiteral("Provider")).value_or(m_provider);
    const bool server = provider.compare(PostgresProvider, Qt::CaseInsensitive) == 0;
    if (!server && provider.compare(JetProvider, Qt::CaseInsensitive) != 0)
        throw EDatabaseError(QStringLiteral("Provider \"%1\" is not available; this program opens "
                                            "databases through \"%2\" or \"%3\".")
                                 .arg(provider, JetProvider, PostgresProvider));
    TConnectMode mode = m_mode;
    // A Mode in the string wins over m_mode, and text that cannot be read is an error rather than
    // a fallback to the default.
    if (const auto text = parsed.value(QStringLiteral("Mode"))) {
        const auto fromText = modeFromText(*text);
        if (!fromText)
            throw EDatabaseError(
                QStringLiteral("The connection string's mode \"%1\" is not known.").arg(*text));
        mode = *fromText;
    }
    // Every mode but plain reading opens for writing. Other programs are never locked out:
    // the file stays shared, and writes are serialised by the engine's own locking.
    const EngineAccess access = mode == cmRead ? EngineAccess::ReadOnly : EngineAccess::ReadWrite;
    if (server) {
        m_engine = std::make_unique<PostgresEngine>(PostgresSettings::fromConnectionString(parsed),
                                                    access);
        // Once connected, the engine keeps what it needs to connect again; the password stays
        // in the string only where the program asked for that.
        if (!persistsSecrets(parsed))
            m_connectionString = parsed.toString(PasswordKeys);
        return;
    }
    const QString dataSource = parsed.value(QStringLiteral("Data Source")).value_or(QString());
    // A Data Source made only of spaces counts as none.
    if (dataSource.trimmed().isEmpty())
        throw EDatabaseError(
            QStringLiteral("The connection string names no database file (\"Data Source\")."));
    m_engine = openDatabaseFile(dataSource, access);
}

void TADOConnection::Close()
{
    if (!Connected())
        return;
    // The loop runs over a copy, so a table's Close can change m_dataSets without disturbing the
    // iteration.
    for (TADOTable* table : QList<TADOTable*>(m_dataSets))
        table->Close();
    // The engine goes only after every table is closed, so no table is left reading through it.
    m_engine.reset();
}

} // namespace Vesk
