// The window in a German session: every text of its own in German, its
// message boxes with Qt's buttons in Qt's own German, and the log of a whole
// update, each line against the same run in English.
#include "germansession.h"
#include "mainwindow.h"
#include "randombytes.h"
#include "simcontroller.h"
#include "translations.h"
#include "updateserver.h"

#include <QApplication>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <future>
#include <memory>

namespace {

// What a person reads or hears of a part of the window.
const char *const TEXT_PROPERTIES[] = {
    "windowTitle", "text",      "placeholderText", "toolTip",
    "statusTip",   "whatsThis", "accessibleName",  "accessibleDescription"};
// Qt names its own inner parts so.
const char *const QT_PARTS = "qt_";
constexpr uint32_t VERSION_1_2_3 = 0x00010203;
constexpr int IMAGE_SIZE = 8 * 1024;
constexpr int RUN_TIMEOUT_MS = 30000;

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

// What a message box showed, its buttons' texts last.
QStringList textsOf(QMessageBox *box)
{
    QStringList texts{box->windowTitle(), box->text(), box->informativeText()};
    QStringList buttons;
    for (QAbstractButton *button : box->buttons())
        buttons << button->text();
    buttons.sort();
    return texts + buttons;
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

// The session's translations, which loadTranslations gave the application.
void translate(bool on)
{
    for (QTranslator *translator : qApp->findChildren<QTranslator *>())
        on ? QCoreApplication::installTranslator(translator)
           : QCoreApplication::removeTranslator(translator);
}

} // namespace

class TestI18nWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyTextIsTranslated();
    void boxesAreTranslated_data();
    void boxesAreTranslated();
    void logIsTranslated();

private:
    QStringList boxOfSearch(bool german, bool controller);
    QStringList logOfUpdate(bool german);

    std::unique_ptr<qsim::SimBus> bus;
    // The first window of the process, in German: the log is bound to its pane.
    std::unique_ptr<MainWindow> window;
    QMap<QString, QString> germanTexts;
    QMap<QString, QString> englishTexts;
};

// The session's window, and the same window without the translations.
void TestI18nWindow::initTestCase()
{
    bus = std::make_unique<qsim::SimBus>();
    QVERIFY2(loadTranslations(QUORVEX_BUILD_TRANSLATIONS),
             "no German translation in " QUORVEX_BUILD_TRANSLATIONS);
    window = std::make_unique<MainWindow>();
    window->show();
    germanTexts = textsOf(window.get());
    translate(false);
    englishTexts = textsOf(std::make_unique<MainWindow>().get());
    translate(true);
}

void TestI18nWindow::cleanupTestCase()
{
    window.reset();
}

void TestI18nWindow::everyTextIsTranslated()
{
    QCOMPARE(germanTexts.keys(), englishTexts.keys());
    QCOMPARE(germanTexts.value("pb_startStopSearch.text"), QString("Nach Gerät suchen"));
    for (const QString &part : englishTexts.keys()) {
        const QString problem =
            leftInEnglish({englishTexts.value(part)}, {germanTexts.value(part)});
        QVERIFY2(problem.isEmpty(), qPrintable(part + ": " + problem));
    }
}

void TestI18nWindow::boxesAreTranslated_data()
{
    QTest::addColumn<bool>("controller");
    QTest::addColumn<QString>("germanButton");
    QTest::newRow("not found") << false << "OK";
    QTest::newRow("question") << true << "&Ja";
}

// The box after "Search for device", in English and in German; its buttons
// are Qt's, in Qt's own German.
void TestI18nWindow::boxesAreTranslated()
{
    QFETCH(bool, controller);
    QFETCH(QString, germanButton);
    const QStringList english = boxOfSearch(false, controller);
    const QStringList german = boxOfSearch(true, controller);
    const QString problem = leftInEnglish(english, german);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY2(german.contains(germanButton), qPrintable(german.join('\n')));
}

// A whole update's log, line by line, in English and in German.
void TestI18nWindow::logIsTranslated()
{
    const QStringList english = logOfUpdate(false);
    QVERIFY2(english.contains("Successfully programmed"), qPrintable(english.join('\n')));
    const QStringList german = logOfUpdate(true);
    const QString problem = leftInEnglish(english, german);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY2(german.contains("Erfolgreich geschrieben"), qPrintable(german.join('\n')));
}

// The texts of the box that "Search for device" brings up, with or without
// a controller; it is answered No.
QStringList TestI18nWindow::boxOfSearch(bool german, bool controller)
{
    translate(german);
    qsim::SimController *plugged = controller ? &bus->addController() : nullptr;
    QStringList texts;
    whenBoxShown(window.get(), [&](QMessageBox *box) {
        texts = textsOf(box);
        box->done(QMessageBox::No);
    });
    window->findChild<QPushButton *>("pb_startStopSearch")->click();
    if (!QTest::qWaitFor([&] { return !texts.isEmpty(); }, RUN_TIMEOUT_MS))
        texts << "no box came up";
    if (plugged)
        plugged->unplug();
    translate(true);
    return texts;
}

// The log lines of a whole update of a new controller, answered Yes.
QStringList TestI18nWindow::logOfUpdate(bool german)
{
    translate(german);
    auto *log = window->findChild<QTextEdit *>("te_outputWindow");
    log->clear();
    qsim::SimController &controller = bus->addController();
    testserver::UpdateServer server;
    if (!server.listen("127.0.0.1", testserver::DEFAULT_PORT))
        return {"the update server could not listen"};
    const testserver::Bytes package =
        testserver::imagePackage(randomBytes(IMAGE_SIZE, 1), VERSION_1_2_3);
    auto served = std::async(std::launch::async, [&server, package] {
        return server.serveOne(testserver::frameAnswer(package));
    });
    whenBoxShown(window.get(), [](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
    auto *search = window->findChild<QPushButton *>("pb_startStopSearch");
    search->click();
    const bool ended = QTest::qWaitFor(
        [&] { return search->isEnabled() && controller.record().leftDfu; }, RUN_TIMEOUT_MS);
    served.wait();
    if (controller.plugged())
        controller.unplug();
    translate(true);
    const QStringList lines = log->toPlainText().split('\n', Qt::SkipEmptyParts);
    return ended ? lines : lines + QStringList{"the update did not end"};
}

int main(int argc, char **argv)
{
    return runInGermanSession<QApplication, TestI18nWindow>(argc, argv);
}

#include "tst_i18n_window.moc"
