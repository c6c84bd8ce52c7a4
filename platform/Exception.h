#pragma once

#include "EngineKey.h"
#include "VeskDataExport.h"

#include <QList>
#include <QString>
#include <exception>

namespace Vesk {

// Base of every error the platform raises. The message is meant for a person: it is what the
// application's error handler shows in its message box.
class VESK_DATA_EXPORT Exception : public std::exception
{
public:
    explicit Exception(QString message);

    const QString& Message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Raised by the data components: connections, datasets, fields, engines.
class VESK_DATA_EXPORT EDatabaseError : public Exception
{
public:
    using Exception::Exception;
};

// A deletion refused because another program changed the table since it was read: nothing was
// deleted. Stale keys are those whose record is gone or is another record now.
class VESK_DATA_EXPORT ERecordsChanged : public EDatabaseError
{
public:
    explicit ERecordsChanged(QList<EngineKey> staleKeys);

    const QList<EngineKey>& StaleKeys() const { return m_staleKeys; }

private:
    QList<EngineKey> m_staleKeys;
};

// The silent exception: work the user cancelled. The application's handler shows nothing.
class VESK_DATA_EXPORT EAbort : public Exception
{
public:
    using Exception::Exception;
};

// Raised when a connection string cannot be read.
class VESK_DATA_EXPORT EConnectionStringError : public EDatabaseError
{
public:
    EConnectionStringError(const QString& message, int position);

    // Zero-based offset into the string where reading failed.
    int Position() const { return m_position; }

private:
    int m_position;
};

} // namespace Vesk
