#pragma once

#include "VeskDataExport.h"

#include "EngineRecord.h"

#include <QList>
#include <QObject>
#include <memory>

namespace Vesk {

class DataEngine;
class TADOTable;

// A connection to a database file, opened through a provider named in the connection string.
// The file named by "Data Source" is opened relative to the process's current directory; its
// content decides which engine reads it. No login dialog is ever shown.
class VESK_DATA_EXPORT TADOConnection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString ConnectionString READ ConnectionString WRITE SetConnectionString)
    Q_PROPERTY(bool Connected READ Connected WRITE SetConnected)
    Q_PROPERTY(bool LoginPrompt READ LoginPrompt WRITE SetLoginPrompt)
    Q_PROPERTY(TConnectMode Mode READ Mode WRITE SetMode)
    Q_PROPERTY(QString Provider READ Provider WRITE SetProvider)
public:
    // How the connection opens the database and what it lets others do meanwhile.
    enum TConnectMode
    {
        cmUnknown,
        cmRead,
        cmWrite,
        cmReadWrite,
        cmShareDenyRead,
        cmShareDenyWrite,
        cmShareExclusive,
        cmShareDenyNone,
    };
    Q_ENUM(TConnectMode)

    // The provider this build knows; its name compares case-insensitively.
    static const QString JetProvider;
    // A table on a PostgreSQL server: "Provider=PostgreSQL;Data Source=HOST[:PORT];Initial
    // Catalog=DB;User ID=USER;Password=...", with libpq's own settings (sslmode, ...) besides.
    static const QString PostgresProvider;

    explicit TADOConnection(QObject* owner = nullptr);
    ~TADOConnection() override;

    // While connected, and unless the string says "Persist Security Info=True", the string read
    // back leaves out its passwords.
    QString ConnectionString() const;
    void SetConnectionString(const QString& connectionString);
    bool Connected() const { return m_engine != nullptr; }
    void SetConnected(bool connected);
    bool LoginPrompt() const { return m_loginPrompt; }
    void SetLoginPrompt(bool loginPrompt) { m_loginPrompt = loginPrompt; }
    TConnectMode Mode() const { return m_mode; }
    void SetMode(TConnectMode mode) { m_mode = mode; }
    QString Provider() const { return m_provider; }
    void SetProvider(const QString& provider) { m_provider = provider; }

    // Opens the database; throws EDatabaseError and stays closed when it cannot.
    void Open();
    // Closes the datasets open on this connection, then the database. Nothing when closed.
    void Close();

    // The open database; null while closed.
    DataEngine* Engine() const { return m_engine.get(); }

    // Mode names as a connection string writes them, e.g. "Share Deny None".
    static std::optional<TConnectMode> modeFromText(const QString& text);

private:
    friend class TADOTable;
    void addDataSet(TADOTable* table) { m_dataSets.append(table); }
    void removeDataSet(TADOTable* table) { m_dataSets.removeAll(table); }

    QString m_connectionString;
    bool m_loginPrompt = true;
    TConnectMode m_mode = cmUnknown;
    QString m_provider = QStringLiteral("MSDASQL.1");
    std::unique_ptr<DataEngine> m_engine;
    QList<TADOTable*> m_dataSets;
};

using TConnectMode = TADOConnection::TConnectMode;
inline constexpr TConnectMode cmUnknown = TADOConnection::cmUnknown;
inline constexpr TConnectMode cmRead = TADOConnection::cmRead;
inline constexpr TConnectMode cmWrite = TADOConnection::cmWrite;
inline constexpr TConnectMode cmReadWrite = TADOConnection::cmReadWrite;
inline constexpr TConnectMode cmShareDenyRead = TADOConnection::cmShareDenyRead;
inline constexpr TConnectMode cmShareDenyWrite = TADOConnection::cmShareDenyWrite;
inline constexpr TConnectMode cmShareExclusive = TADOConnection::cmShareExclusive;
inline constexpr TConnectMode cmShareDenyNone = TADOConnection::cmShareDenyNone;

} // namespace Vesk
