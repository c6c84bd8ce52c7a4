#pragma once

#include "VeskDataExport.h"

#include "TDataSet.h"

namespace Vesk {

class TADOConnection;

// A dataset over one table of a connection's database. Opening it connects the connection
// first when it is not connected yet.
class VESK_DATA_EXPORT TADOTable : public TDataSet
{
    Q_OBJECT
    Q_PROPERTY(TADOConnection* Connection READ Connection WRITE SetConnection)
    Q_PROPERTY(TCursorType CursorType READ CursorType WRITE SetCursorType)
    Q_PROPERTY(QString TableName READ TableName WRITE SetTableName)
public:
    // Every cursor type reads the table as a static cursor: exact count and record numbers.
    enum TCursorType
    {
        ctUnspecified,
        ctOpenForwardOnly,
        ctKeyset,
        ctDynamic,
        ctStatic
    };
    Q_ENUM(TCursorType)

    explicit TADOTable(QObject* owner = nullptr);
    ~TADOTable() override;

    TADOConnection* Connection() const { return m_connection; }
    void SetConnection(TADOConnection* connection);
    TCursorType CursorType() const { return m_cursorType; }
    void SetCursorType(TCursorType cursorType) { m_cursorType = cursorType; }
    QString TableName() const { return m_tableName; }
    void SetTableName(const QString& tableName);

protected:
    std::unique_ptr<EngineTable> OpenEngineTable() override;
    QString DataSetName() const override;

private:
    friend class TADOConnection;
    TADOConnection* m_connection = nullptr;
    TCursorType m_cursorType = ctKeyset;
    QString m_tableName;
};

using TCursorType = TADOTable::TCursorType;
inline constexpr TCursorType ctUnspecified = TADOTable::ctUnspecified;
inline constexpr TCursorType ctOpenForwardOnly = TADOTable::ctOpenForwardOnly;
inline constexpr TCursorType ctKeyset = TADOTable::ctKeyset;
inline constexpr TCursorType ctDynamic = TADOTable::ctDynamic;
inline constexpr TCursorType ctStatic = TADOTable::ctStatic;

} // namespace Vesk
