#pragma once

#include "VeskDataExport.h"

#include <QList>
#include <QString>
#include <optional>

namespace Vesk {

// One "key=value" item of an OLE DB connection string, as written (key and value trimmed,
// quotes removed from a quoted value).
struct VESK_DATA_EXPORT ConnectionStringItem
{
    QString key;
    QString value;
    bool operator==(const ConnectionStringItem&) const = default;
};

// An OLE DB style connection string: items "key=value" separated by ';'. Keys compare
// case-insensitively; a value may be quoted with '"' or '\'' (a doubled quote inside stands
// for one quote); empty values and a trailing ';' are allowed.
class VESK_DATA_EXPORT ConnectionString
{
public:
    ConnectionString() = default;

    // Reads text; throws EConnectionStringError naming the position of a malformed item
    // (an unterminated quote, an item without '=', text after a closing quote).
    static ConnectionString parse(const QString& text);

    const QList<ConnectionStringItem>& items() const { return m_items; }

    // The value of the first item whose key matches case-insensitively.
    std::optional<QString> value(const QString& key) const;
    bool contains(const QString& key) const { return value(key).has_value(); }

    // The items joined again by ';', values quoted where they need it. Items whose key
    // is in hiddenKeys (case-insensitive) are left out.
    QString toString(const QStringList& hiddenKeys = {}) const;

private:
    QList<ConnectionStringItem> m_items;
};

} // namespace Vesk
