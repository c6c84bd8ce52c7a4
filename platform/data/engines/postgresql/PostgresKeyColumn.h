#pragma once

#include "PostgresLocaleOrder.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace Vesk {

class PostgresResult;

// One column of a table's primary key on a PostgreSQL server: how its values are read into
// the parts of an EngineKey so that EngineKey orders them as the server does, and how a part
// goes back to the server as a bound value.
//
// Integers, text, uuid, bytea and booleans are read as they are. The rest are read in a form
// that keeps the server's order: dates and times as the server's own integers (days or
// microseconds since 2000-01-01, infinities at the ends of the integers), which makes a
// one-column date or time key an integer key that a fraction of its span can point into;
// floats from their exact bits; numeric values as bytes that compare as the numbers do; text
// in a collation of the C library or ICU as the sort key of this computer's locale of that name.
class PostgresKeyColumn
{
public:
    // The column of this name (quoted) whose type, or the domain's base type, has the oid
    // `baseType`, named `baseTypeName`; `collatedOtherThanC` for text in a collation that
    // does not order by code point, of `locale` of `provider` where its order can be
    // reproduced here. Null when values of the type cannot be ordered here.
    static std::optional<PostgresKeyColumn>
    make(const QString& quotedName, unsigned int baseType, const QString& baseTypeName,
         bool collatedOtherThanC,
         std::optional<PostgresLocaleOrder::Provider> provider = std::nullopt,
         const QByteArray& locale = {});
    // The same column, its text compared by code point (COLLATE "C") rather than in its
    // locale's order.
    PostgresKeyColumn comparedByCodePoint() const;
    // Text ordered by a locale of this computer, which must order as the server's does.
    bool ordersByLocale() const { return m_kind == Kind::LocaleText; }
    // The locale's name, for messages.
    QByteArray localeName() const;

    // The column's name, quoted.
    const QString& name() const { return m_name; }
    // The key's value in a select list.
    QString selected() const;
    // The column as the key compares it: text by code point, `"a" COLLATE "C"`.
    QString compared() const;
    // Bound value number `number` cast to the column's type: `$3::bigint`.
    QString parameter(int number) const;
    // Values of the column are whole numbers that go to the server as they are.
    bool isInteger() const { return m_kind == Kind::Integer; }
    // What SQL arrays of the column's values are cast to: `bigint[]`.
    QString arrayType() const;

    // The key part of the column's value `column` of a result row that selected it.
    QVariant part(const PostgresResult& result, int row, int column) const;
    // A part of a key of this column as the server reads it.
    QByteArray parameterText(const QVariant& part) const;

    // For a column whose values are integers standing for dates or times: -1 for a value
    // between minus infinity and the earliest date, +1 for one between the latest and
    // infinity (a bound that points past the end of the range), 0 otherwise. The server
    // cannot read such a value; no record holds one.
    int outsideRange(qint64 value) const;
    // The earliest and the latest finite value, as integers.
    qint64 earliest() const;
    qint64 latest() const;

private:
    enum class Kind
    {
        Integer,
        Plain,
        Float4,
        Float8,
        Numeric,
        Date,
        Time,
        Timestamp,
        TimestampWithZone,
        LocaleText
    };
    PostgresKeyColumn(QString name, Kind kind, QString type, bool textInC);
    bool isTimeLike() const;

    QString m_name;
    Kind m_kind;
    // The type bound values are cast to: bigint for every integer column (so that a bound
    // just past a small integer column's range still compares), the base type otherwise,
    // without its length (a cast to varchar(n) would cut a value short).
    QString m_type;
    bool m_textInC = false;
    std::shared_ptr<const PostgresLocaleOrder> m_localeOrder;
};

} // namespace Vesk
