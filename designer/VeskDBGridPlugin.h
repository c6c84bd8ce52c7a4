#pragma once

#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

// Offers TVeskDBGrid to Qt Designer: an entry in the widget box, the grid's published
// properties in the property editor, and "VeskDBGrid.h" as the header that uic's code includes.
class TVeskDBGridPlugin : public QObject, public QDesignerCustomWidgetInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
    Q_INTERFACES(QDesignerCustomWidgetInterface)
public:
    explicit TVeskDBGridPlugin(QObject* parent = nullptr);

    QString name() const override;
    QString group() const override;
    QString toolTip() const override;
    QString whatsThis() const override;
    QString includeFile() const override;
    QIcon icon() const override;
    bool isContainer() const override;
    QString domXml() const override;

    // A grid in design mode: it never takes the keyboard focus on its own.
    QWidget* createWidget(QWidget* parent) override;

    bool isInitialized() const override { return m_initialized; }
    void initialize(QDesignerFormEditorInterface* core) override;

private:
    bool m_initialized = false;
};
