/*
 * Constructors of the platform's exceptions; each subclass passes a fixed or given message to the
 * base and keeps its own data.
 */
#include "Exception.h"

namespace Vesk {

// m_utf8 is built from m_message after the move, which works because m_message is declared first
// and so is initialised first.
Exception::Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

ERecordsChanged::ERecordsChanged(QList<EngineKey> staleKeys)
    : EDatabaseError(QStringLiteral("The table was changed by another program; nothing was "
                                    "deleted. Check the selection and delete again.")),
      m_staleKeys(std::move(staleKeys))
{
}

EConnectionStringError::EConnectionStringError(const QString& message, int position)
    : EDatabaseError(message), m_position(position)
{
}

} // namespace Vesk
