#pragma once

#include <QByteArray>
#include <memory>

namespace Vesk {

// The order in which a locale of this computer's C library sorts text, as the server's
// collation of that locale sorts it (strcoll, ties broken byte by byte): a text's sort key
// compares byte by byte as the texts do. Thread-safe.
class PostgresLocaleOrder
{
public:
    // The locale of this name, for UTF-8 text; null when this computer does not have it.
    static std::shared_ptr<const PostgresLocaleOrder> open(const QByteArray& name);
    ~PostgresLocaleOrder();
    PostgresLocaleOrder(const PostgresLocaleOrder&) = delete;
    PostgresLocaleOrder& operator=(const PostgresLocaleOrder&) = delete;

    // The text's sort key, a zero byte, then the text itself: ordered as the locale orders the
    // texts, and equal texts only for the same text. textOf gives the text back.
    QByteArray sortKey(const QByteArray& utf8) const;
    static QByteArray textOf(const QByteArray& sortKey);
    const QByteArray& name() const { return m_name; }

private:
    PostgresLocaleOrder(void* locale, QByteArray name);

    void* m_locale;
    QByteArray m_name;
};

} // namespace Vesk
