#include "PostgresSettings.h"

#include "ConnectionString.h"
#include "Exception.h"

#include <libpq-fe.h>

#include <algorithm>

namespace Vesk {

namespace {

// Keys of the connection string that name the same thing, and the libpq keyword for it.
struct Alias
{
    const char* key;
    const char* keyword;
};
constexpr Alias Aliases[] = {
    {"Host", "host"},
    {"Port", "port"},
    {"Initial Catalog", "dbname"},
    {"Database", "dbname"},
    {"User ID", "user"},
    {"Password", "password"},
    {"Pwd", "password"},
    {"Connect Timeout", "connect_timeout"},
};

// libpq's own settings that a connection string may give as they are.
constexpr const char* PassedOn[] = {
    "sslmode",
    "sslcert",
    "sslkey",
    "sslrootcert",
    "sslcrl",
    "sslcompression",
    "sslpassword",
    "requiressl",
    "gssencmode",
    "krbsrvname",
    "application_name",
    "options",
    "target_session_attrs",
    "keepalives",
    "keepalives_idle",
    "keepalives_interval",
    "keepalives_count",
    "tcp_user_timeout",
    "channel_binding",
    "hostaddr",
    "passfile",
    "service",
    "client_encoding",
};

// Keys the connection string has for this program itself, not for the server.
constexpr const char* OwnKeys[] = {"Provider", "Data Source", "Persist Security Info", "Mode",
                                   "Extended Properties"};

bool isOneOf(const QString& key, const auto& names)
{
    for (const char* name : names) {
        if (key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

PostgresSettings PostgresSettings::fromConnectionString(const ConnectionString& connection)
{
    PostgresSettings result;
    for (const ConnectionStringItem& item : connection.items()) {
        bool known = false;
        for (const Alias& alias : Aliases) {
            if (item.key.compare(QLatin1String(alias.key), Qt::CaseInsensitive) == 0) {
                result.set(alias.keyword, item.value);
                known = true;
            }
        }
        if (isOneOf(item.key, PassedOn)) {
            result.set(item.key.toLower().toUtf8(), item.value);
            known = true;
        }
        if (!known && !isOneOf(item.key, OwnKeys))
            throw EDatabaseError(QStringLiteral("The connection string's key \"%1\" is not known "
                                                "for a PostgreSQL connection.")
                                     .arg(item.key));
    }
    // "Data Source=HOST[:PORT]"; a host that starts with '/' is the folder of a Unix socket.
    if (const auto source = connection.value(QStringLiteral("Data Source"))) {
        QString host = source->trimmed();
        const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
        if (!host.startsWith(QLatin1Char('/')) && colon > 0 && !host.endsWith(QLatin1Char(']'))) {
            result.set("port", host.mid(colon + 1));
            host.truncate(colon);
        }
        if (!host.isEmpty())
            result.set("host", host);
    }
    if (result.value("connect_timeout").isEmpty())
        result.set("connect_timeout", QString::number(DefaultConnectTimeoutSeconds));
    result.setTcpDefaults();
    return result;
}

void PostgresSettings::setTcpDefaults()
{
    // Over TCP a server whose machine or network went away sends nothing more, not even a
    // reset: without keepalives and a limit on unacknowledged data a statement would wait
    // for hours. libpq ignores these on a Unix socket. Given settings win.
    const std::pair<const char*, int> defaults[] = {
        {"keepalives", 1},       {"keepalives_idle", 30},         {"keepalives_interval", 10},
        {"keepalives_count", 3}, {"tcp_user_timeout", 30 * 1000},
    };
    for (const auto& [keyword, number] : defaults) {
        if (value(keyword).isNull())
            set(keyword, QString::number(number));
    }
}

int PostgresSettings::connectTimeoutSeconds() const
{
    bool ok = false;
    const int seconds = value("connect_timeout").toInt(&ok);
    // As libpq reads it, below two seconds means two; zero (connect without a limit) still
    // leaves answers a limit of their own.
    if (!ok || seconds <= 0)
        return DefaultConnectTimeoutSeconds;
    return std::max(seconds, 2);
}

QString PostgresSettings::describe() const
{
    const QString database = QString::fromUtf8(value("dbname"));
    QString server = QString::fromUtf8(value("host"));
    if (server.isEmpty())
        server = QStringLiteral("the local server");
    if (const QByteArray port = value("port"); !port.isEmpty())
        server += u':' + QString::fromUtf8(port);
    return database.isEmpty() ? server
                              : QStringLiteral("database \"%1\" on %2").arg(database, server);
}

void PostgresSettings::forgetSecrets()
{
    for (qsizetype i = m_settings.size() - 1; i >= 0; --i) {
        Setting& setting = m_settings[i];
        if (setting.first != "password" && setting.first != "sslpassword")
            continue;
        setting.second.fill('\0');
        m_settings.removeAt(i);
    }
}

PostgresSettings PostgresSettings::fromConnection(const pg_conn* connection)
{
    PostgresSettings result;
    PQconninfoOption* options = PQconninfo(const_cast<pg_conn*>(connection));
    if (!options)
        return result;
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
        if (option->val && *option->val)
            result.m_settings.append({QByteArray(option->keyword), QByteArray(option->val)});
    }
    PQconninfoFree(options);
    return result;
}

QByteArray PostgresSettings::value(const QByteArray& keyword) const
{
    for (const Setting& setting : m_settings) {
        if (setting.first == keyword)
            return setting.second;
    }
    return {};
}

void PostgresSettings::set(const QByteArray& keyword, const QString& value)
{
    for (Setting& setting : m_settings) {
        if (setting.first == keyword) {
            setting.second = value.toUtf8();
            return;
        }
    }
    m_settings.append({keyword, value.toUtf8()});
}

} // namespace Vesk
