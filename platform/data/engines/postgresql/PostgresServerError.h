#pragma once

#include "Exception.h"

#include <QByteArray>
#include <QString>

namespace Vesk {

// A statement the server answered with an error, the connection still up: the message as
// every statement's error says it, and the server's fields, by which a caller that knows what
// it asked can say in its own words what went wrong (a NOT NULL column, a CHECK, a value the
// column's type does not take).
class PostgresServerError : public EDatabaseError
{
public:
    struct Fields
    {
        // The SQLSTATE, e.g. "23502".
        QByteArray sqlState;
        // The server's message without its severity, e.g. `null value in column "a" ...`.
        QString primary;
        QString detail;
        // Where the server says it was: the column, the constraint, the context of a bound
        // parameter ("unnamed portal parameter $2 = ...").
        QString column;
        QString constraint;
        QString context;
    };

    PostgresServerError(const QString& message, Fields fields);

    const Fields& fields() const { return m_fields; }
    const QByteArray& sqlState() const { return m_fields.sqlState; }

private:
    Fields m_fields;
};

} // namespace Vesk
