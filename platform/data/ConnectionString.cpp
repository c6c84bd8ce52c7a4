#include "ConnectionString.h"

#include "Exception.h"

#include <QStringList>

namespace Vesk {

namespace {

// Reads one connection string from left to right. Positions are zero-based offsets into the
// text; messages show them one-based, as a person counts characters.
class Reader
{
public:
    explicit Reader(const QString& text) : m_text(text) {}

    QList<ConnectionStringItem> readAll()
    {
        QList<ConnectionStringItem> items;
        for (;;) {
            skipSpaces();
            if (atEnd())
                break;
            if (current() == u';') {
                // An empty item, as in ";;" or a leading ';'.
                ++m_pos;
                continue;
            }
            items.append(readItem());
        }
        return items;
    }

private:
    ConnectionStringItem readItem()
    {
        const qsizetype itemStart = m_pos;
        const qsizetype equals = findEqualsInItem();
        if (equals < 0)
            fail(QStringLiteral("item without '='"), itemStart);

        ConnectionStringItem item;
        item.key = m_text.mid(itemStart, equals - itemStart).trimmed();
        if (item.key.isEmpty())
            fail(QStringLiteral("empty key"), itemStart);

        m_pos = equals + 1;
        skipSpaces();
        if (!atEnd() && (current() == u'"' || current() == u'\''))
            item.value = readQuotedValue();
        else
            item.value = readPlainValue();
        return item;
    }

    // The offset of the '=' that ends the key of the item starting at m_pos, or -1 when the
    // item ends (at ';' or the end of the text) before any '='.
    qsizetype findEqualsInItem() const
    {
        for (qsizetype i = m_pos; i < m_text.size(); ++i) {
            if (m_text[i] == u'=')
                return i;
            if (m_text[i] == u';')
                return -1;
        }
        return -1;
    }

    // An unquoted value runs up to the next ';' or the end; surrounding spaces are dropped.
    QString readPlainValue()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && current() != u';')
            ++m_pos;
        const QString value = m_text.mid(start, m_pos - start).trimmed();
        if (!atEnd())
            ++m_pos; // the ';'
        return value;
    }

    // A quoted value ends at the first quote of the same kind that is not doubled. Only
    // spaces may follow it before the ';' or the end of the text.
    QString readQuotedValue()
    {
        const qsizetype openQuote = m_pos;
        const QChar quote = current();
        ++m_pos;
        QString value;
        for (;;) {
            if (atEnd())
                fail(QStringLiteral("unterminated quote"), openQuote);
            const QChar c = current();
            ++m_pos;
            if (c != quote) {
                value.append(c);
                continue;
            }
            if (!atEnd() && current() == quote) {
                value.append(quote);
                ++m_pos;
                continue;
            }
            break;
        }
        skipSpaces();
        if (!atEnd()) {
            if (current() != u';')
                fail(QStringLiteral("unexpected text after the closing quote"), m_pos);
            ++m_pos;
        }
        return value;
    }

    [[noreturn]] static void fail(const QString& problem, qsizetype position)
    {
        throw EConnectionStringError(
            QStringLiteral("Connection string: %1 at position %2").arg(problem).arg(position + 1),
            int(position));
    }

    void skipSpaces()
    {
        while (!atEnd() && current().isSpace())
            ++m_pos;
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar current() const { return m_text[m_pos]; }

    const QString& m_text;
    qsizetype m_pos = 0;
};

// A value is quoted when reading it back unquoted would change it.
bool needsQuotes(const QString& value)
{
    if (value.isEmpty())
        return true;
    if (value.front().isSpace() || value.back().isSpace())
        return true;
    return value.contains(u';') || value.contains(u'"') || value.contains(u'\'');
}

QString quoted(QString value)
{
    value.replace(u'"', QStringLiteral("\"\""));
    return u'"' + value + u'"';
}

} // namespace

ConnectionString ConnectionString::parse(const QString& text)
{
    ConnectionString result;
    result.m_items = Reader(text).readAll();
    return result;
}

std::optional<QString> ConnectionString::value(const QString& key) const
{
    for (const ConnectionStringItem& item : m_items) {
        if (item.key.compare(key, Qt::CaseInsensitive) == 0)
            return item.value;
    }
    return std::nullopt;
}

QString ConnectionString::toString(const QStringList& hiddenKeys) const
{
    QStringList parts;
    for (const ConnectionStringItem& item : m_items) {
        if (hiddenKeys.contains(item.key, Qt::CaseInsensitive))
            continue;
        parts.append(item.key + u'=' + (needsQuotes(item.value) ? quoted(item.value) : item.value));
    }
    return parts.join(u';');
}

} // namespace Vesk
