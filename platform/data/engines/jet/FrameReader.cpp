/*
 * Decodes one tagged value frame into a QVariant; an 'E' frame or an unknown tag ends in damaged,
 * with the error text or a garbled-reply message.
 */
#include "FrameReader.h"

#include <QString>

namespace Vesk::Jet {

QVariant FrameReader::value()
{
    switch (tag()) {
    case 'n':
        return {};
    case 'i':
        return QVariant::fromValue<qint64>(i64());
    case 'd':
        return f64();
    case 's':
        return QString::fromUtf8(chunk());
    case 'b':
        return chunk();
    case 'E':
        damaged(chunk().toStdString());
    default:
        damaged("the reader's reply is garbled");
    }
}

} // namespace Vesk::Jet
