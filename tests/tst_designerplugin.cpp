#include "VclTypes.h"

#include <QTest>

using namespace Vesk;

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMetaProperty>
#include <QPalette>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QXmlStreamReader>
#include <QtDesigner/QFormBuilder>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <memory>

namespace {

// A <property> element of a form: its stdset attribute and the text of its value.
struct FormProperty
{
    bool found = false;
    QString stdset;
    QString value;
};

// The property of the form's top-level widget, as Qt Designer or QFormBuilder wrote it.
FormProperty findProperty(const QByteArray& form, const QString& name)
{
    QXmlStreamReader xml(form);
    int widgetDepth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == u"widget") {
            --widgetDepth;
        } else if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == u"widget") {
                ++widgetDepth;
            } else if (widgetDepth == 1 && xml.name() == u"property" &&
                       xml.attributes().value(QLatin1String("name")) == name) {
                FormProperty property;
                property.found = true;
                property.stdset = xml.attributes().value(QLatin1String("stdset")).toString();
                if (xml.readNextStartElement())
                    property.value = xml.readElementText();
                return property;
            }
        }
    }
    return {};
}

// The size that the geometry property of the widget in Designer's XML gives it, when the
// widget is of the class and has an object name.
QSize defaultGeometry(const QString& domXml, const QString& className)
{
    QXmlStreamReader xml(domXml);
    bool inWidget = false;
    bool inGeometry = false;
    QSize size;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"widget") {
            inWidget = xml.attributes().value(QLatin1String("class")) == className &&
                       !xml.attributes().value(QLatin1String("name")).isEmpty();
        } else if (xml.name() == u"property") {
            inGeometry = inWidget && xml.attributes().value(QLatin1String("name")) == u"geometry";
        } else if (inGeometry && xml.name() == u"width") {
            size.setWidth(xml.readElementText().toInt());
        } else if (inGeometry && xml.name() == u"height") {
            size.setHeight(xml.readElementText().toInt());
        }
    }
    return size;
}

// Writes a form the way Qt Designer saves one: the widget alone, with its object name and the
// one property changed in the property editor, each through createProperty() as Designer's own
// form writer does.
class DesignerFormWriter : public QFormBuilder
{
public:
    explicit DesignerFormWriter(QString changedProperty) : m_changed(std::move(changedProperty)) {}

protected:
    DomWidget* createDom(QWidget* widget, DomWidget* parent, bool) override
    {
        return QFormBuilder::createDom(widget, parent, false);
    }
    QList<DomProperty*> computeProperties(QObject* object) override
    {
        QList<DomProperty*> properties;
        for (const QString& name : {QStringLiteral("objectName"), m_changed}) {
            if (DomProperty* property =
                    createProperty(object, name, object->property(name.toLatin1().constData())))
                properties.append(property);
        }
        return properties;
    }

private:
    QString m_changed;
};

} // namespace

// The plugin as Qt Designer sees it: loaded from its file, asked for the widget it offers, and
// the widget's properties written into a form and read back, as Designer saves and opens forms.
class tst_DesignerPlugin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shouldOfferTheGridInItsOwnGroup();
    void shouldDropTheGridWithADefaultGeometry();
    void shouldDropTheGridWithItsSettingsAtTheirDefaults_data();
    void shouldDropTheGridWithItsSettingsAtTheirDefaults();
    void shouldShowAnIconOfItsOwn();
    void shouldSetTheTColorWhenAColourIsPicked();
    void shouldShowASystemColourAsThePalettesColour();
    void shouldCreateAGridWithThePublishedProperties_data();
    void shouldCreateAGridWithThePublishedProperties();
    void shouldWriteThePropertiesIntoTheFormAndReadThemBack_data();
    void shouldWriteThePropertiesIntoTheFormAndReadThemBack();

private:
    QPluginLoader m_loader;
    QDesignerCustomWidgetInterface* m_plugin = nullptr;
    std::unique_ptr<QWidget> m_form;
};

void tst_DesignerPlugin::initTestCase()
{
    m_loader.setFileName(QStringLiteral(VESK_DESIGNER_PLUGIN));
    QVERIFY2(m_loader.load(), qPrintable(m_loader.errorString()));
    QObject* instance = m_loader.instance();
    m_plugin = qobject_cast<QDesignerCustomWidgetInterface*>(instance);
    if (auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(instance)) {
        for (QDesignerCustomWidgetInterface* widget : collection->customWidgets()) {
            if (widget->name() == QLatin1String("TVeskDBGrid"))
                m_plugin = widget;
        }
    }
    QVERIFY2(m_plugin, "the plugin offers no custom widget named TVeskDBGrid");
    m_plugin->initialize(nullptr);
    QVERIFY(m_plugin->isInitialized());
}

void tst_DesignerPlugin::init()
{
    m_form = std::make_unique<QWidget>();
}

void tst_DesignerPlugin::cleanup()
{
    m_form.reset();
}

void tst_DesignerPlugin::shouldOfferTheGridInItsOwnGroup()
{
    // Designer loads only plugins with its interface's id in their metadata.
    QCOMPARE(m_loader.metaData().value(QLatin1String("IID")).toString(),
             QStringLiteral("org.qt-project.Qt.QDesignerCustomWidgetInterface"));
    QCOMPARE(m_plugin->name(), QStringLiteral("TVeskDBGrid"));
    QCOMPARE(m_plugin->group(), QStringLiteral("Vesk Data Controls"));
    QCOMPARE(m_plugin->includeFile(), QStringLiteral("VeskDBGrid.h"));
    QVERIFY(!m_plugin->isContainer());
    QVERIFY(!m_plugin->toolTip().isEmpty());
}

void tst_DesignerPlugin::shouldDropTheGridWithADefaultGeometry()
{
    const QSize size = defaultGeometry(m_plugin->domXml(), m_plugin->name());
    QVERIFY2(size.width() > 0 && size.height() > 0, qPrintable(m_plugin->domXml()));
}

void tst_DesignerPlugin::shouldDropTheGridWithItsSettingsAtTheirDefaults_data()
{
    QTest::addColumn<QByteArray>("name");

    for (const char* name : {"MoveByRows", "ActiveRowColor", "ActiveRowFontColor", "SelectRowColor",
                             "SelectRowFontColor"})
        QTest::newRow(name) << QByteArray(name);
}

void tst_DesignerPlugin::shouldDropTheGridWithItsSettingsAtTheirDefaults()
{
    QFETCH(QByteArray, name);

    // The form a grid is dropped on holds the setting, with the value a new grid has, in the
    // setProperty() form that uic's code can compile.
    const QByteArray dropped = m_plugin->domXml().toUtf8();
    const FormProperty property = findProperty(dropped, QString::fromLatin1(name));
    QVERIFY2(property.found, dropped.constData());
    QCOMPARE(property.stdset, QStringLiteral("0"));
    QWidget* fresh = m_plugin->createWidget(m_form.get());
    QCOMPARE(property.value, fresh->property(name).toString());

    // Designer reads the value as written: changed in the form, it reaches the grid.
    const QString changed = QStringLiteral("12345");
    QString form = m_plugin->domXml();
    const QRegularExpressionMatch value =
        QRegularExpression(QStringLiteral(R"(<property name="%1"[^>]*><\w+>([^<]*)<)").arg(name))
            .match(form);
    QVERIFY(value.hasMatch());
    form.replace(value.capturedStart(1), value.capturedLength(1), changed);
    QByteArray bytes = form.toUtf8();
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QFormBuilder reader;
    reader.setPluginPath({QFileInfo(m_loader.fileName()).absolutePath()});
    QWidget* opened = reader.load(&buffer, m_form.get());
    QVERIFY2(opened, qPrintable(reader.errorString()));
    QCOMPARE(opened->metaObject()->className(), "TVeskDBGrid");
    QCOMPARE(opened->property(name).toString(), changed);
}

void tst_DesignerPlugin::shouldShowAnIconOfItsOwn()
{
    const QIcon icon = m_plugin->icon();
    QVERIFY(!icon.isNull());
    const QImage image = icon.pixmap(22, 22).toImage();
    QVERIFY(!image.isNull());
    // Not a blank square: the icon shows a grid with coloured rows.
    QVERIFY(image.pixelColor(image.width() / 2, image.height() / 2) !=
            image.pixelColor(image.width() / 2, image.height() - 3));
}

void tst_DesignerPlugin::shouldSetTheTColorWhenAColourIsPicked()
{
    QWidget* grid = m_plugin->createWidget(m_form.get());
    QVERIFY(grid->setProperty("selectRowColor", QColor(0x12, 0x34, 0x56)));
    QCOMPARE(grid->property("SelectRowColor").value<TColor>(), TColor(0x563412));
    QVERIFY(grid->setProperty("ActiveRowFontColor", QVariant::fromValue(clRed)));
    QCOMPARE(grid->property("activeRowFontColor").value<QColor>(), QColor(Qt::red));
    // The grid's own colours the same way.
    QVERIFY(grid->setProperty("gridColor", QColor(0x65, 0x43, 0x21)));
    QCOMPARE(grid->property("Color").value<TColor>(), TColor(0x214365));
    QVERIFY(grid->setProperty("FixedColor", QVariant::fromValue(clGreen)));
    QCOMPARE(grid->property("fixedColor").value<QColor>(), QColor(0, 0x80, 0));
}

void tst_DesignerPlugin::shouldShowASystemColourAsThePalettesColour()
{
    // A palette of its own, unlike any default, so that only a look-up can give its colours.
    const QPalette before = QGuiApplication::palette();
    QPalette palette = before;
    palette.setColor(QPalette::Base, QColor(0x11, 0x22, 0x33));
    palette.setColor(QPalette::Button, QColor(0x44, 0x55, 0x66));
    QApplication::setPalette(palette);
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });

    QWidget* grid = m_plugin->createWidget(m_form.get());
    QCOMPARE(grid->property("Color").value<TColor>(), clWindow);
    QCOMPARE(grid->property("gridColor").value<QColor>(), QColor(0x11, 0x22, 0x33));
    QCOMPARE(grid->property("FixedColor").value<TColor>(), clBtnFace);
    QCOMPARE(grid->property("fixedColor").value<QColor>(), QColor(0x44, 0x55, 0x66));
}

void tst_DesignerPlugin::shouldCreateAGridWithThePublishedProperties_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("defaultValue");
    // Shown in the property editor; the TColor ones stay settable from forms without it.
    QTest::addColumn<bool>("designable");

    QTest::newRow("one record per wheel notch") << QByteArray("MoveByRows") << QVariant(1) << true;
    QTest::newRow("multi-selection in blue")
        << QByteArray("ActiveRowColor") << QVariant(clBlue) << false;
    QTest::newRow("multi-selection text in yellow")
        << QByteArray("ActiveRowFontColor") << QVariant(clYellow) << false;
    QTest::newRow("current row in navy")
        << QByteArray("SelectRowColor") << QVariant(clNavy) << false;
    QTest::newRow("current row text in white")
        << QByteArray("SelectRowFontColor") << QVariant(clWhite) << false;
    // The colours as Designer's colour picker edits them.
    QTest::newRow("multi-selection colour picker")
        << QByteArray("activeRowColor") << QVariant(QColor(0, 0, 0xFF)) << true;
    QTest::newRow("multi-selection text colour picker")
        << QByteArray("activeRowFontColor") << QVariant(QColor(0xFF, 0xFF, 0)) << true;
    QTest::newRow("current row colour picker")
        << QByteArray("selectRowColor") << QVariant(QColor(0, 0, 0x80)) << true;
    QTest::newRow("current row text colour picker")
        << QByteArray("selectRowFontColor") << QVariant(QColor(0xFF, 0xFF, 0xFF)) << true;
    // The grid's own colours: system colours, which the pickers show as the palette has them.
    const QPalette palette = QGuiApplication::palette();
    QTest::newRow("plain rows in the window colour")
        << QByteArray("Color") << QVariant(clWindow) << false;
    QTest::newRow("titles and indicator in the button colour")
        << QByteArray("FixedColor") << QVariant(clBtnFace) << false;
    QTest::newRow("plain rows colour picker")
        << QByteArray("gridColor") << QVariant(palette.color(QPalette::Active, QPalette::Base))
        << true;
    QTest::newRow("titles colour picker")
        << QByteArray("fixedColor") << QVariant(palette.color(QPalette::Active, QPalette::Button))
        << true;
}

void tst_DesignerPlugin::shouldCreateAGridWithThePublishedProperties()
{
    QFETCH(QByteArray, name);
    QFETCH(QVariant, defaultValue);
    QFETCH(bool, designable);

    QWidget* grid = m_plugin->createWidget(m_form.get());
    QVERIFY(grid);
    QCOMPARE(grid->parentWidget(), m_form.get());
    QCOMPARE(grid->metaObject()->className(), "TVeskDBGrid");

    // What Designer's property editor offers: designable, writable properties of their type.
    const int index = grid->metaObject()->indexOfProperty(name);
    QVERIFY2(index >= 0, name.constData());
    const QMetaProperty property = grid->metaObject()->property(index);
    QCOMPARE(property.isDesignable(), designable);
    QVERIFY(property.isWritable());
    QVERIFY(property.isStored());
    QCOMPARE(property.metaType(), defaultValue.metaType());
    QCOMPARE(grid->property(name), defaultValue);
}

void tst_DesignerPlugin::shouldWriteThePropertiesIntoTheFormAndReadThemBack_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("seven records per notch") << QByteArray("MoveByRows") << QVariant(7);
    QTest::newRow("multi-selection in green") << QByteArray("ActiveRowColor") << QVariant(clGreen);
    QTest::newRow("multi-selection text in red")
        << QByteArray("ActiveRowFontColor") << QVariant(clRed);
    QTest::newRow("current row in silver") << QByteArray("SelectRowColor") << QVariant(clSilver);
    QTest::newRow("current row text in grey")
        << QByteArray("SelectRowFontColor") << QVariant(clGray);
    QTest::newRow("picked multi-selection colour")
        << QByteArray("activeRowColor") << QVariant(QColor(0x12, 0x34, 0x56));
    QTest::newRow("picked current row text colour")
        << QByteArray("selectRowFontColor") << QVariant(QColor(0xFE, 0xDC, 0xBA));
    QTest::newRow("plain rows in silver") << QByteArray("Color") << QVariant(clSilver);
    QTest::newRow("titles in grey") << QByteArray("FixedColor") << QVariant(clGray);
    QTest::newRow("picked plain rows colour")
        << QByteArray("gridColor") << QVariant(QColor(0x21, 0x43, 0x65));
    QTest::newRow("picked titles colour")
        << QByteArray("fixedColor") << QVariant(QColor(0xAB, 0xCD, 0xEF));
}

void tst_DesignerPlugin::shouldWriteThePropertiesIntoTheFormAndReadThemBack()
{
    QFETCH(QByteArray, name);
    QFETCH(QVariant, value);

    QWidget* grid = m_plugin->createWidget(m_form.get());
    QVERIFY(grid);
    grid->setObjectName(QStringLiteral("grid"));
    QVERIFY(grid->setProperty(name, value));

    QBuffer form;
    QVERIFY(form.open(QIODevice::ReadWrite));
    DesignerFormWriter writer(QString::fromLatin1(name));
    writer.save(&form, grid);
    const FormProperty written = findProperty(form.data(), QString::fromLatin1(name));
    QVERIFY2(written.found, form.data().constData());
    if (value.metaType() != QMetaType::fromType<QColor>())
        QCOMPARE(written.value, value.toString());
    // uic's code calls set<Name>() for a standard property and setProperty() for stdset="0":
    // the first compiles only when the class has a setter of that name.
    const QMetaProperty property =
        grid->metaObject()->property(grid->metaObject()->indexOfProperty(name));
    QVERIFY2(written.stdset == QLatin1String("0") || property.hasStdCppSet(),
             "uic's code would call a setter that the grid does not have");

    // Opening the form creates the grid through the plugin again, with the value written.
    QFormBuilder reader;
    reader.setPluginPath({QFileInfo(m_loader.fileName()).absolutePath()});
    form.seek(0);
    QWidget* opened = reader.load(&form, m_form.get());
    QVERIFY2(opened, qPrintable(reader.errorString()));
    QCOMPARE(opened->metaObject()->className(), "TVeskDBGrid");
    QCOMPARE(opened->property(name), value);
}

QTEST_MAIN(tst_DesignerPlugin)
#include "tst_designerplugin.moc"
