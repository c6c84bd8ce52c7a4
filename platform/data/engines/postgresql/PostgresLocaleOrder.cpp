#include "PostgresLocaleOrder.h"

#include <QString>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <unicode/ucol.h>

namespace Vesk {

namespace {

// A locale of the C library, compared as the server compares it: strcoll_l, for which
// strxfrm_l gives the sort key.
class CLibraryOrder : public PostgresLocaleOrder
{
public:
    static std::shared_ptr<const PostgresLocaleOrder> open(const QByteArray& name)
    {
        locale_t locale = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, name.constData(), locale_t(0));
        if (!locale)
            return nullptr;
        // The server's text arrives as UTF-8: a locale of another character set would sort
        // its bytes as other characters.
        const char* codeset = nl_langinfo_l(CODESET, locale);
        if (!codeset || std::strcmp(codeset, "UTF-8") != 0) {
            freelocale(locale);
            return nullptr;
        }
        return std::shared_ptr<const PostgresLocaleOrder>(new CLibraryOrder(locale, name));
    }
    ~CLibraryOrder() override { freelocale(m_locale); }

protected:
    QByteArray collationKey(const QByteArray& utf8) const override
    {
        QByteArray key(utf8.size() * 4 + 16, Qt::Uninitialized);
        size_t length = strxfrm_l(key.data(), utf8.constData(), size_t(key.size()), m_locale);
        if (length >= size_t(key.size())) {
            key.resize(qsizetype(length) + 1);
            length = strxfrm_l(key.data(), utf8.constData(), size_t(key.size()), m_locale);
        }
        key.resize(qsizetype(length));
        return key;
    }

private:
    CLibraryOrder(locale_t locale, const QByteArray& name)
        : PostgresLocaleOrder(name), m_locale(locale)
    {
    }
    locale_t m_locale;
};

// A locale of ICU, compared as the server compares it: a collator opened by the locale's
// name, whose sort keys order as its comparisons do.
class IcuOrder : public PostgresLocaleOrder
{
public:
    static std::shared_ptr<const PostgresLocaleOrder> open(const QByteArray& name)
    {
        UErrorCode status = U_ZERO_ERROR;
        UCollator* collator = ucol_open(name.constData(), &status);
        // Opened as the server opens it: a locale ICU lacks falls back to the root's rules
        // there as here.
        if (U_FAILURE(status)) {
            if (collator)
                ucol_close(collator);
            return nullptr;
        }
        return std::shared_ptr<const PostgresLocaleOrder>(new IcuOrder(collator, name));
    }
    ~IcuOrder() override { ucol_close(m_collator); }

protected:
    QByteArray collationKey(const QByteArray& utf8) const override
    {
        const QString text = QString::fromUtf8(utf8);
        const auto* units = reinterpret_cast<const UChar*>(text.utf16());
        QByteArray key(text.size() * 4 + 16, Qt::Uninitialized);
        int length = ucol_getSortKey(m_collator, units, int(text.size()),
                                     reinterpret_cast<uint8_t*>(key.data()), int(key.size()));
        if (length > key.size()) {
            key.resize(length);
            length = ucol_getSortKey(m_collator, units, int(text.size()),
                                     reinterpret_cast<uint8_t*>(key.data()), int(key.size()));
        }
        // The length counts the key's closing zero byte.
        key.resize(std::max(0, length - 1));
        return key;
    }

private:
    IcuOrder(UCollator* collator, const QByteArray& name)
        : PostgresLocaleOrder(name), m_collator(collator)
    {
    }
    UCollator* m_collator;
};

} // namespace

std::optional<PostgresLocaleOrder::Provider>
PostgresLocaleOrder::providerOf(const QByteArray& letter)
{
    if (letter == "c")
        return Provider::CLibrary;
    if (letter == "i")
        return Provider::Icu;
    return std::nullopt;
}

std::shared_ptr<const PostgresLocaleOrder> PostgresLocaleOrder::open(Provider provider,
                                                                     const QByteArray& name)
{
    if (name.isEmpty())
        return nullptr;
    return provider == Provider::Icu ? IcuOrder::open(name) : CLibraryOrder::open(name);
}

QByteArray PostgresLocaleOrder::sortKey(const QByteArray& utf8) const
{
    // The sort key holds no zero byte: after it, the text breaks ties as the server does.
    return collationKey(utf8) + '\0' + utf8;
}

QByteArray PostgresLocaleOrder::textOf(const QByteArray& sortKey)
{
    return sortKey.sliced(sortKey.indexOf('\0') + 1);
}

} // namespace Vesk
