#include "Exception.h"

namespace Vesk {

Exception::Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

EConnectionStringError::EConnectionStringError(const QString& message, int position)
    : EDatabaseError(message), m_position(position)
{
}

} // namespace Vesk
