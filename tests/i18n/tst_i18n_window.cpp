// The window in a German session: every text of its own in German, and Qt's
// dialog buttons in Qt's own German.
#include "germansession.h"
#include "mainwindow.h"
#include "simcontroller.h"
#include "translations.h"

#include <QApplication>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <functional>
#include <memory>

namespace {

// Texts that are the same in every language.
const QStringList PRODUCT_NAMES = {"Quorvex Update Tool"};
// What a person reads or hears of a part of the window.
const char *const TEXT_PROPERTIES[] = {
    "windowTitle", "text",      "placeholderText", "toolTip",
    "statusTip",   "whatsThis", "accessibleName",  "accessibleDescription"};
// Qt names its own inner parts so.
const char *const QT_PARTS = "qt_";

// Every text of the window's named parts, by part and property.
QMap<QString, QString> textsOf(QWidget *window)
{
    QList<QWidget *> parts = window->findChildren<QWidget *>();
    parts.prepend(window);
    QMap<QString, QString> texts;
    for (QWidget *part : parts) {
        if (part->objectName().isEmpty() || part->objectName().startsWith(QT_PARTS))
            continue;
        for (const char *property : TEXT_PROPERTIES) {
            const QVariant value = part->property(property);
            if (value.userType() == QMetaType::QString)
                texts.insert(part->objectName() + "." + property, value.toString());
        }
    }
    return texts;
}

// A text a translator has to translate: one with words that are no name.
bool needsTranslation(const QString &text)
{
    return text.contains(QRegularExpression("\\p{L}")) && !PRODUCT_NAMES.contains(text);
}

// Acts on the first message box that comes up, while it shows.
void whenBoxShown(QObject *owner, const std::function<void(QMessageBox *)> &act)
{
    auto *poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(box);
        }
    });
    poll->start(10);
}

} // namespace

class TestI18nWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyTextIsTranslated();
    void questionHasQtsOwnButtons();

private:
    std::unique_ptr<qsim::SimBus> bus;
    QMap<QString, QString> englishTexts;
    // The first window of the process: the log stays bound to its pane.
    std::unique_ptr<MainWindow> englishWindow;
};

// The window as it is without a translation, before the session's is loaded.
void TestI18nWindow::initTestCase()
{
    bus = std::make_unique<qsim::SimBus>();
    englishWindow = std::make_unique<MainWindow>();
    englishTexts = textsOf(englishWindow.get());
    QVERIFY2(loadTranslations(QUORVEX_BUILD_TRANSLATIONS),
             "no German translation in " QUORVEX_BUILD_TRANSLATIONS);
}

void TestI18nWindow::cleanupTestCase()
{
    englishWindow.reset();
}

// Every text of the window differs from its English one, names apart.
void TestI18nWindow::everyTextIsTranslated()
{
    MainWindow window;
    const QMap<QString, QString> texts = textsOf(&window);
    QCOMPARE(texts.keys(), englishTexts.keys());
    QCOMPARE(texts.value("pb_startStopSearch.text"), QString("Nach Gerät suchen"));
    for (auto english = englishTexts.begin(); english != englishTexts.end(); ++english)
        if (needsTranslation(english.value()))
            QVERIFY2(texts.value(english.key()) != english.value(),
                     qPrintable(english.key() + " left in English: " + english.value()));
}

// The question's buttons are Qt's, in Qt's own German.
void TestI18nWindow::questionHasQtsOwnButtons()
{
    qsim::SimController &controller = bus->addController();
    MainWindow window;
    window.show();
    QStringList buttons;
    whenBoxShown(&window, [&](QMessageBox *box) {
        for (QAbstractButton *button : box->buttons())
            buttons << button->text();
        box->done(QMessageBox::No);
    });
    window.findChild<QPushButton *>("pb_startStopSearch")->click();
    QTRY_VERIFY(!buttons.isEmpty());
    buttons.sort();
    QCOMPARE(buttons, QStringList({"&Ja", "&Nein"}));
    controller.unplug();
}

int main(int argc, char **argv)
{
    return runInGermanSession<QApplication, TestI18nWindow>(argc, argv);
}

#include "tst_i18n_window.moc"
