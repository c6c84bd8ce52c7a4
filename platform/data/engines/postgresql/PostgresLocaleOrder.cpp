#include "PostgresLocaleOrder.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string.h>

namespace Vesk {

std::shared_ptr<const PostgresLocaleOrder> PostgresLocaleOrder::open(const QByteArray& name)
{
    locale_t locale = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, name.constData(), locale_t(0));
    if (!locale)
        return nullptr;
    // The server's text arrives as UTF-8: a locale of another character set would sort its
    // bytes as other characters.
    const char* codeset = nl_langinfo_l(CODESET, locale);
    if (!codeset || std::strcmp(codeset, "UTF-8") != 0) {
        freelocale(locale);
        return nullptr;
    }
    return std::shared_ptr<const PostgresLocaleOrder>(new PostgresLocaleOrder(locale, name));
}

PostgresLocaleOrder::PostgresLocaleOrder(void* locale, QByteArray name)
    : m_locale(locale), m_name(std::move(name))
{
}

PostgresLocaleOrder::~PostgresLocaleOrder()
{
    freelocale(static_cast<locale_t>(m_locale));
}

QByteArray PostgresLocaleOrder::sortKey(const QByteArray& utf8) const
{
    const locale_t locale = static_cast<locale_t>(m_locale);
    QByteArray key(qsizetype(utf8.size()) * 4 + 16, Qt::Uninitialized);
    size_t length = strxfrm_l(key.data(), utf8.constData(), size_t(key.size()), locale);
    if (length >= size_t(key.size())) {
        key.resize(qsizetype(length) + 1);
        length = strxfrm_l(key.data(), utf8.constData(), size_t(key.size()), locale);
    }
    key.resize(qsizetype(length));
    // The sort key holds no zero byte: after it, the text breaks ties as the server does.
    return key + '\0' + utf8;
}

QByteArray PostgresLocaleOrder::textOf(const QByteArray& sortKey)
{
    return sortKey.sliced(sortKey.indexOf('\0') + 1);
}

} // namespace Vesk
