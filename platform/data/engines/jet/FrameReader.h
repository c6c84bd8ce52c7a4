#pragma once

#include "JetFormat.h"

#include <QByteArray>
#include <QVariant>

#include <cstring>
#include <string>

namespace Vesk::Jet {

// Reads the frames back; running out of them means the reader did not finish, and `cutShort`
// says why.
class FrameReader
{
public:
    FrameReader(const QByteArray& data, std::string cutShort)
        : m_data(data), m_cutShort(std::move(cutShort))
    {
    }

    char tag() { return *take(1); }
    quint32 u32() { return read<quint32>(); }
    qint64 i64() { return read<qint64>(); }
    double f64() { return read<double>(); }
    QByteArray chunk()
    {
        const quint32 size = u32();
        return QByteArray(take(size), size);
    }
    // The tag of the next frame, which must be `expected` unless it reports an error.
    void expect(char expected)
    {
        const char found = tag();
        if (found == 'E')
            damaged(chunk().toStdString());
        if (found != expected)
            damaged("the reader's reply is garbled");
    }

    QVariant value();

private:
    template <typename T> T read()
    {
        T value;
        std::memcpy(&value, take(sizeof value), sizeof value);
        return value;
    }
    const char* take(qsizetype size)
    {
        if (size > m_data.size() - m_position)
            damaged(m_cutShort);
        const char* at = m_data.constData() + m_position;
        m_position += size;
        return at;
    }

    const QByteArray& m_data;
    std::string m_cutShort;
    qsizetype m_position = 0;
};

} // namespace Vesk::Jet
