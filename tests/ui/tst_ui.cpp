#include "mainwindow.h"
#include "outpututility.h"

#include <QIcon>
#include <QLabel>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <libusb.h>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString EARLY_MESSAGE = QStringLiteral("written before any window exists");
const QColor BACKGROUND(0xB5, 0xB5, 0xB5);
const QColor BORDER(0x87, 0x25, 0x25);
const QColor WHITE(0xFF, 0xFF, 0xFF);
constexpr int PROGRESS_STEPS = 29;
const QString ICON = QStringLiteral(":/resources/Application.ico");
constexpr int ICON_SIZE = 16;
// Room left above the descriptors already open, so that filling them is cheap.
constexpr rlim_t SPARE_DESCRIPTORS = 16;
// libusb's debug level, at which it names every function it enters.
const QByteArray LIBUSB_DEBUG_LEVEL = QByteArrayLiteral("4");

// libusb_init needs an eventfd; with no descriptor left it fails for real.
class NoFileDescriptorsLeft
{
public:
    NoFileDescriptorsLeft()
    {
        // Qt opens fonts and image plugins on first use: let it do so now.
        QTextEdit().document()->documentLayout();
        QIcon(ICON).pixmap(ICON_SIZE);
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = std::min(saved.rlim_cur, highestOpenDescriptor() + SPARE_DESCRIPTORS);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            filler.push_back(fd);
    }
    ~NoFileDescriptorsLeft()
    {
        for (int fd : filler)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
    }

private:
    static rlim_t highestOpenDescriptor()
    {
        const QDir fds("/proc/self/fd");
        int highest = 0;
        for (const QString &name : fds.entryList(QDir::Files | QDir::System))
            highest = std::max(highest, name.toInt());
        return rlim_t(highest);
    }

    rlimit saved;
    std::vector<int> filler;
};

// Counts libusb_exit calls through libusb's own debug log, also those made
// without a default context (which libusb logs only when LIBUSB_DEBUG is set).
class LibusbExitTrace
{
public:
    LibusbExitTrace()
    {
        qputenv("LIBUSB_DEBUG", LIBUSB_DEBUG_LEVEL);
        calls = 0;
        libusb_set_log_cb(nullptr, &LibusbExitTrace::log, LIBUSB_LOG_CB_GLOBAL);
    }
    ~LibusbExitTrace()
    {
        libusb_set_log_cb(nullptr, nullptr, LIBUSB_LOG_CB_GLOBAL);
        qunsetenv("LIBUSB_DEBUG");
    }
    void reset() { calls = 0; }
    int exitCalls() const { return calls; }

private:
    static void log(libusb_context *, enum libusb_log_level, const char *line)
    {
        if (std::strstr(line, "[libusb_exit]"))
            ++calls;
    }
    static std::atomic<int> calls;
};
std::atomic<int> LibusbExitTrace::calls{0};

template <typename T> T *child(QWidget *window, const char *name)
{
    T *widget = window->findChild<T *>(name);
    if (!widget)
        qFatal("no child %s", name);
    return widget;
}

void emitToOutput(const QString &message)
{
    emit OutputUtility::Instance()->writeToOutput(message);
}

} // namespace

class TestUi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void messageBeforeBindingIsLost();
    void failedUsbInitIsLogged();
    void destructorReleasesOnlyAnInitialisedContext_data();
    void destructorReleasesOnlyAnInitialisedContext();
    void secondInitializeIsIgnored();
    void guiThreadMessageIsAppendedAtOnce_data();
    void guiThreadMessageIsAppendedAtOnce();
    void otherThreadMessagesWaitForEventLoopInOrder();

    void startsWithItsTexts();
    void styleSheetReachesWidgets();
    void progressStartsAtZero();
    void ticksRaiseTheLabel_data();
    void ticksRaiseTheLabel();

private:
    QTextEdit *pane() { return child<QTextEdit>(boundWindow.get(), "te_outputWindow"); }

    // The first window of the process: the log stays bound to its pane.
    std::unique_ptr<MainWindow> boundWindow;
};

void TestUi::initTestCase()
{
    emitToOutput(EARLY_MESSAGE);
    NoFileDescriptorsLeft exhausted;
    boundWindow = std::make_unique<MainWindow>();
}

void TestUi::cleanupTestCase()
{
    boundWindow.reset();
}

void TestUi::messageBeforeBindingIsLost()
{
    QCoreApplication::processEvents();
    QVERIFY(!pane()->toPlainText().contains(EARLY_MESSAGE));
}

void TestUi::failedUsbInitIsLogged()
{
    boundWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(boundWindow.get()));
    QVERIFY(pane()->toPlainText().split('\n').contains("lib usb init failed"));
}

void TestUi::destructorReleasesOnlyAnInitialisedContext_data()
{
    QTest::addColumn<bool>("usbCanStart");
    QTest::newRow("init succeeds") << true;
    QTest::newRow("init fails") << false;
}

void TestUi::destructorReleasesOnlyAnInitialisedContext()
{
    QFETCH(bool, usbCanStart);
    LibusbExitTrace trace;
    std::unique_ptr<MainWindow> built;
    if (usbCanStart) {
        built = std::make_unique<MainWindow>();
    } else {
        NoFileDescriptorsLeft exhausted;
        built = std::make_unique<MainWindow>();
    }
    trace.reset();
    built.reset();
    QCOMPARE(trace.exitCalls() > 0, usbCanStart);
}

void TestUi::secondInitializeIsIgnored()
{
    QTextEdit other;
    QMutex otherMutex;
    OutputUtility::Instance()->initialize(&other, &otherMutex);
    emitToOutput("after a second initialize");
    QVERIFY(pane()->toPlainText().endsWith("after a second initialize"));
    QVERIFY(other.toPlainText().isEmpty());
}

void TestUi::guiThreadMessageIsAppendedAtOnce_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("plain") << "a plain line";
    QTest::newRow("newline kept") << "a line with its newline\n";
}

void TestUi::guiThreadMessageIsAppendedAtOnce()
{
    QFETCH(QString, message);
    emitToOutput(message);
    QVERIFY(pane()->toPlainText().endsWith('\n' + message));
}

void TestUi::otherThreadMessagesWaitForEventLoopInOrder()
{
    std::thread writer([] {
        emitToOutput("first from the worker");
        emitToOutput("second from the worker");
    });
    writer.join();
    QVERIFY(!pane()->toPlainText().contains("from the worker"));
    QTRY_VERIFY(pane()->toPlainText().endsWith("first from the worker\nsecond from the worker"));
}

void TestUi::startsWithItsTexts()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), "Quorvex Update Tool");
    QCOMPARE(child<QLabel>(&window, "lb_info")->text(), "Hold TAP + Options and insert Quorvex");
    QCOMPARE(child<QPushButton>(&window, "pb_startStopSearch")->text(), "Search for device");
    QCOMPARE(child<QPushButton>(&window, "pb_close")->text(), "Close");
    auto *log = child<QTextEdit>(&window, "te_outputWindow");
    QCOMPARE(log->placeholderText(), "Output window...");
    QVERIFY(log->isReadOnly());
}

void TestUi::styleSheetReachesWidgets()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage whole = window.grab().toImage();
    QCOMPARE(whole.pixelColor(1, 1), BACKGROUND);

    for (const char *name : {"pb_close", "te_outputWindow"}) {
        auto *widget = child<QWidget>(&window, name);
        const QImage image = widget->grab().toImage();
        const int middle = image.width() / 2;
        QCOMPARE(image.pixelColor(middle, 1), BORDER);
        QCOMPARE(image.pixelColor(middle, image.height() - 2), BORDER);
        // Inside the border, below any text: the white face.
        QCOMPARE(image.pixelColor(middle, image.height() - 5), WHITE);
    }
}

void TestUi::progressStartsAtZero()
{
    MainWindow window;
    auto *bar = child<QProgressBar>(&window, "pb_progress");
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->maximum(), PROGRESS_STEPS);
    QVERIFY(!bar->isTextVisible());
    QCOMPARE(child<QLabel>(&window, "lb_progressStatus")->text(), "0%");
}

void TestUi::ticksRaiseTheLabel_data()
{
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("label");
    QTest::newRow("1 tick") << 1 << 1 << "3%";
    QTest::newRow("15 ticks") << 15 << 15 << "51%";
    QTest::newRow("29 ticks") << 29 << 29 << "100%";
    QTest::newRow("beyond the end") << 30 << 29 << "100%";
}

void TestUi::ticksRaiseTheLabel()
{
    MainWindow window;
    QFETCH(int, ticks);
    QFETCH(int, value);
    QFETCH(QString, label);
    for (int i = 0; i < ticks; ++i)
        QVERIFY(QMetaObject::invokeMethod(&window, "incrementProgressByOne"));
    QCOMPARE(child<QProgressBar>(&window, "pb_progress")->value(), value);
    QCOMPARE(child<QLabel>(&window, "lb_progressStatus")->text(), label);
}

QTEST_MAIN(TestUi)
#include "tst_ui.moc"
