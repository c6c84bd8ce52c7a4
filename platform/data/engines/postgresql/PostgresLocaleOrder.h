#pragma once

#include <QByteArray>
#include <memory>
#include <optional>

namespace Vesk {

// The order in which a locale sorts text, as the server's collation of that locale sorts it
// (the collation's order, ties broken byte by byte): a text's sort key compares byte by byte
// as the texts do. The locale is this computer's of the same name, of the C library or of ICU
// as the server's collation is; its data must be the server's for the orders to agree.
// Thread-safe.
class PostgresLocaleOrder
{
public:
    enum class Provider
    {
        CLibrary,
        Icu
    };
    // The provider a collation's catalog letter names ("c", "i"), if one of these.
    static std::optional<Provider> providerOf(const QByteArray& letter);
    // The locale of this name, for UTF-8 text; null when this computer does not have it.
    static std::shared_ptr<const PostgresLocaleOrder> open(Provider provider,
                                                           const QByteArray& name);
    virtual ~PostgresLocaleOrder() = default;
    PostgresLocaleOrder(const PostgresLocaleOrder&) = delete;
    PostgresLocaleOrder& operator=(const PostgresLocaleOrder&) = delete;

    // The locale's sort key of the text, a zero byte, then the text itself: ordered as the
    // locale orders the texts, and equal only for the same text. textOf gives the text back.
    QByteArray sortKey(const QByteArray& utf8) const;
    static QByteArray textOf(const QByteArray& sortKey);
    const QByteArray& name() const { return m_name; }

protected:
    explicit PostgresLocaleOrder(QByteArray name) : m_name(std::move(name)) {}
    // The locale's own sort key, without a zero byte.
    virtual QByteArray collationKey(const QByteArray& utf8) const = 0;

private:
    QByteArray m_name;
};

} // namespace Vesk
