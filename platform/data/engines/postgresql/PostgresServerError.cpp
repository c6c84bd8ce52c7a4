/*
 * Carries the server's fields alongside the EDatabaseError message it was built with.
 */
#include "PostgresServerError.h"

namespace Vesk {

PostgresServerError::PostgresServerError(const QString& message, Fields fields)
    : EDatabaseError(message), m_fields(std::move(fields))
{
}

} // namespace Vesk
