#pragma once

#include "VeskControlsExport.h"

#include "VclTypes.h"

#include <QFont>
#include <QObject>
#include <QString>
#include <optional>

namespace Vesk {

class TCustomDBGrid;
class TField;

class TColumn;

// The title of a grid column. Its setters repaint the grid.
class VESK_CONTROLS_EXPORT TColumnTitle
{
public:
    explicit TColumnTitle(TColumn* column) : m_column(column) {}

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    TAlignment Alignment() const { return m_alignment; }
    void SetAlignment(TAlignment alignment);

private:
    TColumn* m_column;
    QString m_caption;
    TAlignment m_alignment = taLeftJustify;
};

// One column of a data grid: the field it shows, its title, width, alignment and font.
// Setting the column's Alignment sets its title's alignment too.
class VESK_CONTROLS_EXPORT TColumn
{
public:
    static constexpr int DefaultWidth = 150;

    explicit TColumn(TCustomDBGrid* grid);

    TCustomDBGrid* Grid() const { return m_grid; }

    QString FieldName() const { return m_fieldName; }
    void SetFieldName(const QString& fieldName);
    // The field of the grid's dataset with the column's field name, or null.
    TField* Field() const;

    TColumnTitle& Title() { return m_title; }
    const TColumnTitle& Title() const { return m_title; }
    // The caption shown in the title: the title's caption, or the field name.
    QString TitleCaption() const;

    TAlignment Alignment() const { return m_alignment.value_or(taLeftJustify); }
    void SetAlignment(TAlignment alignment);
    int Width() const { return m_width; }
    void SetWidth(int width);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    // The column's font: the grid's unless set.
    QFont Font() const;
    void SetFont(const QFont& font);

private:
    friend class TColumnTitle;
    void changed();

    TCustomDBGrid* m_grid;
    QString m_fieldName;
    TColumnTitle m_title{this};
    std::optional<TAlignment> m_alignment;
    int m_width = DefaultWidth;
    bool m_visible = true;
    std::optional<QFont> m_font;
};

} // namespace Vesk
