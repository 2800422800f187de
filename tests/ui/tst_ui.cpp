#include "mainwindow.h"
#include "outpututility.h"
#include "simcontroller.h"

#include <QLabel>
#include <QMessageBox>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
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
// Room left above the descriptors already open, so that filling them is cheap.
constexpr rlim_t SPARE_DESCRIPTORS = 16;
// libusb's debug level, at which it names every function it enters.
const QByteArray LIBUSB_DEBUG_LEVEL = QByteArrayLiteral("4");

// Uses up every file descriptor until destroyed.
class NoFileDescriptorsLeft
{
public:
    NoFileDescriptorsLeft()
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = std::min(saved.rlim_cur, highestOpenDescriptor() + SPARE_DESCRIPTORS);
        setrlimit(RLIMIT_NOFILE, &lowered);
        // dup, not open: the umockdev preload keeps a table of opened paths.
        const int first = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
        if (first >= 0)
            filler.push_back(first);
        for (int fd; first >= 0 && (fd = fcntl(first, F_DUPFD_CLOEXEC, 0)) >= 0;)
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

// While one exists, libusb_init finds no descriptor for its eventfd and fails
// for real. The descriptors run out only inside that call: the window's setup
// may start a thread-pool thread (to convert its icon), whose GLib event loop
// aborts the process without a descriptor, and the sanitizers need pipes too.
class UsbInitWithoutDescriptors
{
public:
    UsbInitWithoutDescriptors() { active = true; }
    ~UsbInitWithoutDescriptors() { active = false; }
    static bool active;
};
bool UsbInitWithoutDescriptors::active = false;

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

// What a message box showed, and the answer it was given.
struct BoxSeen
{
    bool shown = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QString informativeText;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QString title;
    QString styleSheet;
    bool hasWindowIcon = false;
};

// Clicks "Search for device" like a person and answers the box that comes up
// with `answer` (or its only button).
BoxSeen clickSearch(QWidget *window, QMessageBox::StandardButton answer)
{
    BoxSeen seen;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = {true,
                box->icon(),
                box->text(),
                box->informativeText(),
                box->standardButtons(),
                box->defaultButton() ? box->standardButton(box->defaultButton())
                                     : QMessageBox::NoButton,
                box->windowTitle(),
                box->styleSheet(),
                !box->windowIcon().isNull()};
        QAbstractButton *button = box->button(answer);
        QTest::mouseClick(button ? button : box->buttons().first(), Qt::LeftButton);
    });
    QTest::mouseClick(child<QPushButton>(window, "pb_startStopSearch"), Qt::LeftButton);
    QCoreApplication::processEvents();
    return seen;
}

const QString MESSAGE_BOX_STYLE =
    QStringLiteral("QMessageBox {background-color: #B5B5B5;}"
                   "QPushButton {background: #ffffff;border: 3px solid #872525;border-radius: 5px;"
                   "min-width: 5em;padding: 6px;margin: 0px;}"
                   "QPushButton:hover {border: 2px solid #872525;}"
                   "QPushButton:pressed {background: #872525;}");

enum class Bus
{
    Empty,
    OtherDeviceOnly,
    AccessRefused,
    OpenFails,
    TwoControllers,
    Ready,
};

} // namespace

// Every libusb_init of this process, the window's included, comes through here.
int LIBUSB_CALL libusb_init(libusb_context **context)
{
    using Init = int(LIBUSB_CALL *)(libusb_context **);
    static const auto realInit = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "libusb_init"));
    if (!UsbInitWithoutDescriptors::active)
        return realInit(context);
    NoFileDescriptorsLeft exhausted;
    return realInit(context);
}

Q_DECLARE_METATYPE(Bus)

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

    void deviceCheckExplains_data();
    void deviceCheckExplains();
    void onlyTheFirstOfTwoControllersIsOpened();
    void searchWithoutUsbDoesNothing();

private:
    std::vector<qsim::SimController *> arrange(Bus bus);
    std::unique_ptr<qsim::SimBus> simBus;
    QTextEdit *pane() { return child<QTextEdit>(boundWindow.get(), "te_outputWindow"); }

    // The first window of the process: the log stays bound to its pane.
    std::unique_ptr<MainWindow> boundWindow;
};

void TestUi::initTestCase()
{
    simBus = std::make_unique<qsim::SimBus>();
    emitToOutput(EARLY_MESSAGE);
    UsbInitWithoutDescriptors failing;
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
        UsbInitWithoutDescriptors failing;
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

std::vector<qsim::SimController *> TestUi::arrange(Bus bus)
{
    auto controller = [this](qsim::OpenFailure failure) {
        qsim::ControllerConfig config;
        config.openFailure = failure;
        return &simBus->addController(config);
    };
    switch (bus) {
    case Bus::Empty:
        return {};
    case Bus::OtherDeviceOnly:
        simBus->addOtherDevice(0x046D, 0xC52B);
        return {};
    case Bus::AccessRefused:
        return {controller(qsim::OpenFailure::Access)};
    case Bus::OpenFails:
        return {controller(qsim::OpenFailure::Io)};
    case Bus::TwoControllers:
        return {controller(qsim::OpenFailure::Access), controller(qsim::OpenFailure::None)};
    case Bus::Ready:
        return {controller(qsim::OpenFailure::None)};
    }
    return {};
}

void TestUi::deviceCheckExplains_data()
{
    QTest::addColumn<Bus>("bus");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informativeText");
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");

    const QString notFound = "Quorvex was not found.";
    const QString connectHint = "Please check that the device is connected and make sure that you "
                                "hold TAP + Options on the controller when plugging in.";
    const QMessageBox::StandardButtons ok = QMessageBox::Ok;
    QTest::newRow("no device") << Bus::Empty << QMessageBox::Information << notFound << connectHint
                               << ok;
    QTest::newRow("another device only")
        << Bus::OtherDeviceOnly << QMessageBox::Information << notFound << connectHint << ok;
    const QString privileges = "You don't have enough security privileges.";
    const QString udevHint = "Please start the application with sudo or add a rule for Quorvex "
                             "in /etc/udev/rules.d/.";
    QTest::newRow("access refused")
        << Bus::AccessRefused << QMessageBox::Critical << privileges << udevHint << ok;
    QTest::newRow("open fails") << Bus::OpenFails << QMessageBox::Critical
                                << "Quorvex could not be opened. Error message: " +
                                       QString::fromUtf8(libusb_strerror(LIBUSB_ERROR_IO))
                                << "Error code: -1" << ok;
    QTest::newRow("ready, answered No")
        << Bus::Ready << QMessageBox::Question << "Quorvex is ready."
        << "Do you want to start the update process?"
        << QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No);
}

// Each outcome of the device check in its box; none of them (nor No to the
// question) touches the log pane, the bar or the buttons.
void TestUi::deviceCheckExplains()
{
    QFETCH(Bus, bus);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, text);
    QFETCH(QString, informativeText);
    QFETCH(QMessageBox::StandardButtons, buttons);

    const std::vector<qsim::SimController *> controllers = arrange(bus);
    MainWindow window;
    auto *log = child<QTextEdit>(&window, "te_outputWindow");
    log->setPlainText("an earlier run");
    for (int i = 0; i < 7; ++i)
        QMetaObject::invokeMethod(&window, "incrementProgressByOne");

    const BoxSeen seen = clickSearch(&window, QMessageBox::No);
    for (qsim::SimController *controller : controllers)
        controller->unplug();

    QVERIFY(seen.shown);
    QCOMPARE(seen.icon, icon);
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.informativeText, informativeText);
    QCOMPARE(seen.buttons, buttons);
    if (buttons & QMessageBox::Yes)
        QCOMPARE(seen.defaultButton, QMessageBox::Yes);
    QCOMPARE(seen.title, "Quorvex Update Tool");
    QCOMPARE(seen.styleSheet, MESSAGE_BOX_STYLE);
    QVERIFY(seen.hasWindowIcon);
    QCOMPARE(log->toPlainText(), "an earlier run");
    QCOMPARE(child<QProgressBar>(&window, "pb_progress")->value(), 7);
    QVERIFY(child<QPushButton>(&window, "pb_startStopSearch")->isEnabled());
}

// Opens the first controller in libusb's list order, as the window should.
static int openFirstListed()
{
    libusb_context *context = nullptr;
    libusb_device **list = nullptr;
    if (libusb_init(&context) != 0 || libusb_get_device_list(context, &list) < 0)
        return LIBUSB_ERROR_OTHER;
    int result = LIBUSB_ERROR_NOT_FOUND;
    for (libusb_device **dev = list; *dev; ++dev) {
        libusb_device_descriptor desc;
        libusb_get_device_descriptor(*dev, &desc);
        if (desc.idVendor != qsim::QUORVEX_VID || desc.idProduct != qsim::QUORVEX_PID)
            continue;
        libusb_device_handle *handle = nullptr;
        result = libusb_open(*dev, &handle);
        if (handle)
            libusb_close(handle);
        break;
    }
    libusb_free_device_list(list, 1);
    libusb_exit(context);
    return result;
}

// One of two controllers refuses to be opened: the box tells whether the
// window opened the first listed one, and only that one.
void TestUi::onlyTheFirstOfTwoControllersIsOpened()
{
    const std::vector<qsim::SimController *> controllers = arrange(Bus::TwoControllers);
    const int firstOpens = openFirstListed();
    MainWindow window;
    const BoxSeen seen = clickSearch(&window, QMessageBox::No);
    for (qsim::SimController *controller : controllers)
        controller->unplug();
    QCOMPARE(seen.text, firstOpens == LIBUSB_ERROR_ACCESS
                            ? QString("You don't have enough security privileges.")
                            : QString("Quorvex is ready."));
}

void TestUi::searchWithoutUsbDoesNothing()
{
    qsim::SimController &controller = simBus->addController();
    const QString before = pane()->toPlainText();
    const BoxSeen seen = clickSearch(boundWindow.get(), QMessageBox::Yes);
    controller.unplug();
    QVERIFY(!seen.shown);
    QCOMPARE(pane()->toPlainText(), before);
}

QTEST_MAIN(TestUi)
#include "tst_ui.moc"
