#pragma once

#include "VeskDataExport.h"

#include <QByteArray>
#include <QList>
#include <utility>

struct pg_conn;

namespace Vesk {

class ConnectionString;

// The libpq connection settings a connection string names, as keyword/value pairs for
// PQconnectdbParams: never joined into one conninfo text, so no value can change another.
class VESK_DATA_EXPORT PostgresSettings
{
public:
    using Setting = std::pair<QByteArray, QByteArray>;

    // How long connecting may take, in seconds, unless "Connect Timeout" says otherwise.
    static constexpr int DefaultConnectTimeoutSeconds = 10;

    // Reads "Data Source=HOST[:PORT]" (or Host, Port), "Initial Catalog" (or Database),
    // "User ID", "Password", "Connect Timeout" and libpq's own settings (sslmode, ...). Throws
    // EDatabaseError naming a key that is not known.
    static PostgresSettings fromConnectionString(const ConnectionString& connection);

    const QList<Setting>& settings() const { return m_settings; }
    // How long connecting may take; also how long the user-interface thread waits for an
    // answer from a server that stopped answering.
    int connectTimeoutSeconds() const;
    // What the settings name for messages: "database DB on HOST:PORT", without the password.
    QString describe() const;
    // Overwrites and removes the secrets (password, SSL key password): once a connection is
    // made, libpq keeps what it needs to connect again, and nothing else should.
    void forgetSecrets();
    // The settings of a live connection as libpq holds them, secrets included: what another
    // connection to the same server needs.
    static PostgresSettings fromConnection(const pg_conn* connection);

private:
    QByteArray value(const QByteArray& keyword) const;
    void set(const QByteArray& keyword, const QString& value);
    void setTcpDefaults();

    QList<Setting> m_settings;
};

} // namespace Vesk
