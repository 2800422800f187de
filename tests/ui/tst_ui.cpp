#include "mainwindow.h"
#include "outcomewords.h"
#include "outpututility.h"
#include "randombytes.h"
#include "simcontroller.h"
#include "stylesheets.h"
#include "updateserver.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <future>
#include <libusb.h>
#include <memory>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString EARLY_MESSAGE = QStringLiteral("written before any window exists");
const QColor BACKGROUND(0xB5, 0xB5, 0xB5);
const QColor BORDER(0x87, 0x25, 0x25);
const QColor WHITE(0xFF, 0xFF, 0xFF);
constexpr int PROGRESS_STEPS = 29;
// libusb's debug level, at which it names every function it enters.
const QByteArray LIBUSB_DEBUG_LEVEL = QByteArrayLiteral("4");

// While one exists, libusb_init is refused its eventfd with EMFILE, as when the
// process has no descriptor left, and fails for real. Only the init's own
// thread is refused: any other thread (a thread-pool thread converting the
// icon, Qt 6's GLib wakeups, the sanitizers) still gets its descriptors.
class UsbInitWithoutDescriptors
{
public:
    UsbInitWithoutDescriptors() { active = true; }
    ~UsbInitWithoutDescriptors() { active = false; }
    static bool active;
};
bool UsbInitWithoutDescriptors::active = false;
thread_local bool refuseEventfd = false;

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
    QWidget *parent = nullptr;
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
                !box->windowIcon().isNull(),
                box->parentWidget()};
        QAbstractButton *button = box->button(answer);
        QTest::mouseClick(button ? button : box->buttons().first(), Qt::LeftButton);
    });
    QTest::mouseClick(child<QPushButton>(window, "pb_startStopSearch"), Qt::LeftButton);
    QCoreApplication::processEvents();
    return seen;
}

enum class Bus
{
    Empty,
    OtherDeviceOnly,
    AccessRefused,
    OpenFails,
    TwoControllers,
    Ready,
};

// A dark scheme like qt5ct's "darker": light text on dark faces.
QPalette darkPalette()
{
    QPalette palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor text = group == QPalette::Disabled ? QColor(0x80, 0x80, 0x80) : Qt::white;
        for (QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, text);
        palette.setColor(group, QPalette::Window, QColor(0x22, 0x20, 0x20));
        palette.setColor(group, QPalette::Base, QColor(0x3D, 0x3D, 0x3D));
        palette.setColor(group, QPalette::Button, QColor(0x42, 0x42, 0x45));
        palette.setColor(group, QPalette::Highlight, QColor(0x12, 0x60, 0x8A));
        palette.setColor(group, QPalette::PlaceholderText, QColor(255, 255, 255, 128));
    }
    return palette;
}

// The application's palette for as long as it lives.
class PaletteScope
{
public:
    explicit PaletteScope(const QPalette &palette) : saved(QApplication::palette())
    {
        QApplication::setPalette(palette);
    }
    ~PaletteScope() { QApplication::setPalette(saved); }

private:
    QPalette saved;
};

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor &colour)
{
    auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Inside a widget's border and padding: only its face and its text.
constexpr int FACE_INSET = 6;

// The contrast of the text on a widget's face as the window shows it: the
// most common colour is the face, the pixel farthest from it the text's core.
double textContrast(QWidget *window, QWidget *widget)
{
    const QImage image = window->grab().toImage();
    const QRect face = QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())
                           .adjusted(FACE_INSET, FACE_INSET, -FACE_INSET, -FACE_INSET);
    QHash<QRgb, int> counts;
    for (int y = face.top(); y <= face.bottom(); ++y)
        for (int x = face.left(); x <= face.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = counts.begin().key();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > counts[background])
            background = it.key();
    double strongest = 1;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        strongest = std::max(strongest, contrast(QColor(it.key()), QColor(background)));
    return strongest;
}

constexpr double MIN_TEXT_CONTRAST = 4.5;

// Calls `act` once with the first widget of type T that comes up as the
// active popup or modal widget: polled, because it runs in a nested loop.
// The polling ends with `owner` at the latest.
template <typename T> void whenShown(QObject *owner, const std::function<void(T *)> &act)
{
    auto *poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        for (QWidget *up : {QApplication::activePopupWidget(), QApplication::activeModalWidget()}) {
            if (auto *widget = qobject_cast<T *>(up)) {
                poll->stop();
                poll->deleteLater();
                act(widget);
                return;
            }
        }
    });
    poll->start(10);
}

// Standard error into a file for as long as it lives.
class StandardErrorCapture
{
public:
    StandardErrorCapture() : saved(dup(STDERR_FILENO))
    {
        file.open();
        dup2(file.handle(), STDERR_FILENO);
    }
    ~StandardErrorCapture() { restore(); }
    QString text()
    {
        restore();
        file.seek(0);
        return QString::fromLocal8Bit(file.readAll());
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }
    QTemporaryFile file;
    int saved;
};

constexpr uint32_t VERSION_1_2_3 = 0x00010203;
// 40 blocks across the second erase point, slow enough to watch.
constexpr int SLOW_IMAGE_SIZE = 40 * 1024;
constexpr int SMALL_IMAGE_SIZE = 8 * 1024;
constexpr qsim::Timings SLOW_WRITE{50, 30, 0};
constexpr int BLOCKS_PER_RISE = 16;
constexpr int RUN_TIMEOUT_MS = 30000;

// Serves one update package of `size` random bytes, in the background.
auto serveOneUpdate(testserver::UpdateServer &server, size_t size, unsigned seed)
{
    const testserver::Bytes image = randomBytes(size, seed);
    return std::async(std::launch::async, [&server, image] {
        return server.serveOne(
            testserver::frameAnswer(testserver::imagePackage(image, VERSION_1_2_3)));
    });
}

} // namespace

// Every libusb_init of this process, the window's included, comes through here.
int LIBUSB_CALL libusb_init(libusb_context **context)
{
    using Init = int(LIBUSB_CALL *)(libusb_context **);
    static const auto realInit = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "libusb_init"));
    if (!UsbInitWithoutDescriptors::active)
        return realInit(context);
    refuseEventfd = true;
    const int result = realInit(context);
    refuseEventfd = false;
    return result;
}

// libusb makes its wake-up events with eventfd; the executable's comes first.
int eventfd(unsigned int count, int flags) noexcept
{
    using EventFd = int (*)(unsigned int, int);
    static const auto realEventfd = reinterpret_cast<EventFd>(dlsym(RTLD_NEXT, "eventfd"));
    if (refuseEventfd) {
        errno = EMFILE;
        return -1;
    }
    return realEventfd(count, flags);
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
    void iconIsSharpAtTwiceTheScale();
    void styleSheetReachesWidgets();
    void progressStartsAtZero();
    void everyTickShowsItsPercentage();
    void flashWriteMovesTheBar();
    void readableUnderADarkPalette();
    void barKeepsItsColour_data();
    void barKeepsItsColour();
    void logLinesGoToStandardError();
    void outcomeLinesEndInTheWindowsWords();
    void saveLogWritesThePane_data();
    void saveLogWritesThePane();
    void tabShowsWhereTheFocusIs();
    void everyControlHasAnAccessibleName();
    void updateByKeysAlone();
    void altSSearchesAndEscapeCloses();
    void quitKeysActAsClose_data();
    void quitKeysActAsClose();

    void deviceCheckExplains_data();
    void deviceCheckExplains();
    void onlyTheFirstOfTwoControllersIsOpened();
    void searchWithoutUsbDoesNothing();
    void questionBoxKeys_data();
    void questionBoxKeys();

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
    QTest::addColumn<bool>("spaced");
    QTest::newRow("plain") << "a plain line" << false;
    QTest::newRow("newline as a margin") << "a line with its newline\n" << true;
}

// A line's newline shows as the space below it, not as an empty line, where
// a screen reader reading line by line would stop.
void TestUi::guiThreadMessageIsAppendedAtOnce()
{
    QFETCH(QString, message);
    QFETCH(bool, spaced);
    emitToOutput(message);
    const QString line = message.trimmed();
    QVERIFY(pane()->toPlainText().endsWith('\n' + line));
    const QTextBlock last = pane()->document()->lastBlock();
    QCOMPARE(last.text(), line);
    QCOMPARE(last.blockFormat().bottomMargin() > 0, spaced);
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

// At 200 % every size a desktop draws the window's icon at is one of the
// icon's own images, not one scaled up from half its size.
void TestUi::iconIsSharpAtTwiceTheScale()
{
    MainWindow window;
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    for (const int logical : {16, 24, 32, 48, 64, 128}) {
        const QSize drawn(2 * logical, 2 * logical);
        QVERIFY2(sizes.contains(drawn), qPrintable(QString("no %1 px image").arg(drawn.width())));
    }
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
    QVERIFY(!bar->isTextVisible());
    QCOMPARE(child<QLabel>(&window, "lb_progressStatus")->text(), "0%");
}

// Each tick is 1/29 of the bar, with the percentage it has always shown; a
// tick beyond the end changes nothing.
void TestUi::everyTickShowsItsPercentage()
{
    const int percentages[PROGRESS_STEPS + 1] = {0,  3,  6,  10, 13, 17, 20, 24, 27, 31,
                                                 34, 37, 41, 44, 48, 51, 55, 58, 62, 65,
                                                 68, 72, 75, 79, 82, 86, 89, 93, 96, 100};
    MainWindow window;
    auto *bar = child<QProgressBar>(&window, "pb_progress");
    auto *label = child<QLabel>(&window, "lb_progressStatus");
    for (int ticks = 0; ticks <= PROGRESS_STEPS + 1; ++ticks) {
        const int shown = std::min(ticks, PROGRESS_STEPS);
        QCOMPARE(qint64(bar->value()) * PROGRESS_STEPS, qint64(shown) * bar->maximum());
        QCOMPARE(label->text(), QString::number(percentages[shown]) + '%');
        QCOMPARE(bar->accessibleDescription(), label->text());
        QVERIFY(QMetaObject::invokeMethod(&window, "incrementProgressByOne"));
    }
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
    auto *bar = child<QProgressBar>(&window, "pb_progress");
    for (int i = 0; i < 7; ++i)
        QMetaObject::invokeMethod(&window, "incrementProgressByOne");
    const int barBefore = bar->value();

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
    QCOMPARE(seen.styleSheet, MESSAGE_BOX_CSS_STYLE);
    QVERIFY(seen.hasWindowIcon);
    QCOMPARE(seen.parent, &window);
    QCOMPARE(log->toPlainText(), "an earlier run");
    QCOMPARE(bar->value(), barBefore);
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

// A whole update against a controller that writes slowly: the bar rises while
// the flash is written, at least once per 16 blocks, never goes back, and
// ends full.
void TestUi::flashWriteMovesTheBar()
{
    qsim::ControllerConfig config;
    config.timings = SLOW_WRITE;
    qsim::SimController &controller = simBus->addController(config);
    testserver::UpdateServer server;
    QVERIFY(server.listen("127.0.0.1", testserver::DEFAULT_PORT));
    auto served = serveOneUpdate(server, SLOW_IMAGE_SIZE, 1);

    MainWindow window;
    auto *bar = child<QProgressBar>(&window, "pb_progress");
    auto *search = child<QPushButton>(&window, "pb_startStopSearch");
    struct Seen
    {
        int value;
        size_t blocks;
    };
    std::vector<Seen> seen;
    connect(bar, &QProgressBar::valueChanged, [&](int value) {
        seen.push_back({value, controller.record().writes.size()});
    });
    whenShown<QMessageBox>(&window, [](QMessageBox *box) {
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    QTest::mouseClick(search, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(search->isEnabled() && controller.record().leftDfu, RUN_TIMEOUT_MS);
    QVERIFY(served.get().complete);

    const size_t blocks = controller.record().writes.size();
    QCOMPARE(blocks, size_t(SLOW_IMAGE_SIZE / 1024));
    QVERIFY(!seen.empty());
    for (size_t i = 1; i < seen.size(); ++i) {
        QVERIFY2(seen[i].value >= seen[i - 1].value, qPrintable(QString::number(i)));
        QVERIFY2(
            seen[i].blocks - seen[i - 1].blocks <= BLOCKS_PER_RISE,
            qPrintable(
                QString("%1 blocks between two rises").arg(seen[i].blocks - seen[i - 1].blocks)));
    }
    QCOMPARE(seen.back().blocks, blocks);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(child<QLabel>(&window, "lb_progressStatus")->text(), "100%");
    if (controller.plugged())
        controller.unplug();
}

// Buttons (also disabled and pressed), the label, the log pane and a message box stay
// readable when the desktop's scheme is dark.
void TestUi::readableUnderADarkPalette()
{
    PaletteScope dark(darkPalette());
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    child<QTextEdit>(&window, "te_outputWindow")->setPlainText("Detected Quorvex");
    const auto check = [&](QWidget *within, QWidget *widget, const char *what) {
        const double ratio = textContrast(within, widget);
        QVERIFY2(ratio >= MIN_TEXT_CONTRAST,
                 qPrintable(QString("%1: contrast %2").arg(what).arg(ratio)));
    };
    const char *names[] = {"pb_startStopSearch", "pb_close", "lb_info", "te_outputWindow",
                           "lb_progressStatus"};
    for (const char *name : names)
        check(&window, child<QWidget>(&window, name), name);
    QVERIFY(QMetaObject::invokeMethod(&window, "disableElements"));
    for (const char *name : {"pb_startStopSearch", "pb_close"})
        check(&window, child<QWidget>(&window, name), name);
    QVERIFY(QMetaObject::invokeMethod(&window, "enableElements"));
    // Pressed: light text on the dark red face.
    const auto checkPressed = [&](QWidget *within, QAbstractButton *button, const char *what) {
        button->setDown(true);
        check(within, button, what);
        button->setDown(false);
    };
    for (const char *name : {"pb_startStopSearch", "pb_close"})
        checkPressed(&window, child<QPushButton>(&window, name), name);

    bool boxSeen = false;
    whenShown<QMessageBox>(&window, [&](QMessageBox *box) {
        boxSeen = true;
        check(box, child<QWidget>(box, "qt_msgbox_label"), "box text");
        check(box, child<QWidget>(box, "qt_msgbox_informativelabel"), "box informative text");
        check(box, box->buttons().first(), "box button");
        checkPressed(box, box->buttons().first(), "box button pressed");
        box->buttons().first()->click();
    });
    QTest::mouseClick(child<QPushButton>(&window, "pb_startStopSearch"), Qt::LeftButton);
    QVERIFY(boxSeen);
}

void TestUi::barKeepsItsColour_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestUi::barKeepsItsColour()
{
    QFETCH(bool, dark);
    PaletteScope palette(dark ? darkPalette() : QApplication::palette());
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < PROGRESS_STEPS / 2; ++i)
        QVERIFY(QMetaObject::invokeMethod(&window, "incrementProgressByOne"));
    const QImage image = child<QWidget>(&window, "pb_progress")->grab().toImage();
    QCOMPARE(image.pixelColor(image.width() / 4, image.height() / 2), BORDER);
}

// The window's own lines and the engine's, each with a time stamp.
void TestUi::logLinesGoToStandardError()
{
    StandardErrorCapture captured;
    emitToOutput("a line of the window\n");
    OutputUtility::Instance()->writeEvent({Message::Programmed});
    const QStringList lines = captured.text().split('\n');
    const QString stamp = R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} )";
    for (const char *line : {"a line of the window", "Successfully programmed"})
        QVERIFY2(lines.indexOf(QRegularExpression(stamp + line + '$')) >= 0,
                 qPrintable(lines.join('|')));
}

// The window's words for trying again, in an outcome line that has both.
void TestUi::outcomeLinesEndInTheWindowsWords()
{
    QCOMPARE(OutcomeWords::line(Outcome::ControllerSilent, OutputUtility::retryWords()),
             "The controller stopped answering. The controller stays in update mode: do not "
             "unplug it, click \"Search for device\" again. If it fails again, unplug it, hold "
             "TAP + Options while plugging it in and search once more.");
}

void TestUi::saveLogWritesThePane_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("saved");
    QTest::newRow("saved") << "update.log" << true;
    QTest::newRow("no such folder") << "missing/update.log" << false;
}

// "Save Log…" from the pane's context menu, through the file dialog.
void TestUi::saveLogWritesThePane()
{
    QFETCH(QString, fileName);
    QFETCH(bool, saved);
    QTemporaryDir folder;
    const QString path = folder.filePath(fileName);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *log = child<QTextEdit>(&window, "te_outputWindow");
    log->setPlainText("Detected Quorvex\n\nProgramming...");

    QString boxText;
    whenShown<QMenu>(&window, [&](QMenu *menu) {
        QAction *save = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == QString::fromUtf8("Save Log\u2026"))
                save = action;
        QVERIFY(save);
        whenShown<QFileDialog>(&window, [&](QFileDialog *dialog) {
            whenShown<QMessageBox>(&window, [&](QMessageBox *box) {
                boxText = box->text();
                box->buttons().first()->click();
            });
            // Typed like a person, in the test's folder: a whole path typed
            // selects each folder it names on the way, which Return then opens
            // unless the dialog kept the focus throughout.
            dialog->setDirectory(folder.path());
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            QVERIFY(name);
            name->clear();
            QTest::keyClicks(name, fileName);
            QTest::keyClick(name, Qt::Key_Return);
            if (dialog->isVisible()) {
                const QString chosen = dialog->selectedFiles().join(", ");
                dialog->reject();
                QFAIL(qPrintable("the file dialog stayed open on " + chosen));
            }
        });
        menu->setActiveAction(save);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    const QPoint at(10, 10);
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, log->viewport()->mapToGlobal(at));
    QApplication::sendEvent(log->viewport(), &event);

    QFile file(path);
    QCOMPARE(file.open(QIODevice::ReadOnly), saved);
    if (saved) {
        QCOMPARE(QString::fromUtf8(file.readAll()), "Detected Quorvex\n\nProgramming...\n");
        QVERIFY(boxText.isEmpty());
    } else {
        QTRY_COMPARE(boxText, "The log could not be saved.");
    }
}

// Tab walks the buttons and the pane, and each shows that it has the focus.
void TestUi::tabShowsWhereTheFocusIs()
{
    MainWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    const char *chain[] = {"pb_startStopSearch", "te_outputWindow", "pb_close"};
    QHash<QString, QImage> unfocused;
    for (const char *name : chain)
        unfocused[name] = child<QWidget>(&window, name)->grab().toImage();
    for (const char *name : chain) {
        QTest::keyClick(&window, Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        QCOMPARE(focused->objectName(), QString(name));
        QVERIFY2(focused->grab().toImage() != unfocused[name], name);
    }
}

// What a screen reader says for each control, the bar and the pane included.
void TestUi::everyControlHasAnAccessibleName()
{
    MainWindow window;
    for (const char *name :
         {"pb_startStopSearch", "te_outputWindow", "pb_progress", "pb_close", "lb_info"}) {
        QAccessibleInterface *face =
            QAccessible::queryAccessibleInterface(child<QWidget>(&window, name));
        QVERIFY2(face && !face->text(QAccessible::Name).isEmpty(), name);
    }
}

// A whole update with no pointer: the window opens with the focus on "Search
// for device", Return presses it and answers the question's default, Yes; at
// the end the focus is on the log's last line, the outcome.
void TestUi::updateByKeysAlone()
{
    qsim::SimController &controller = simBus->addController();
    testserver::UpdateServer server;
    QVERIFY(server.listen("127.0.0.1", testserver::DEFAULT_PORT));
    auto served = serveOneUpdate(server, SMALL_IMAGE_SIZE, 2);
    MainWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The log is bound to the first window's pane: this one gets its lines here.
    auto *log = child<QTextEdit>(&window, "te_outputWindow");
    connect(OutputUtility::Instance(), &OutputUtility::writeToOutput, log,
            [log](const QString &line) { log->append(line.trimmed()); });
    auto *search = child<QPushButton>(&window, "pb_startStopSearch");
    QCOMPARE(QApplication::focusWidget(), search);
    whenShown<QMessageBox>(&window, [](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); });
    QTest::keyClick(search, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(search->isEnabled() && controller.record().leftDfu, RUN_TIMEOUT_MS);
    QVERIFY(served.get().complete);
    QCOMPARE(window.focusWidget(), log);
    QCOMPARE(log->textCursor().block().text(), "Successfully programmed");
    QCOMPARE(log->accessibleDescription(), "Successfully programmed");
    if (controller.plugged())
        controller.unplug();
}

// Alt+S searches; with no controller, Escape closes the box that says so.
void TestUi::altSSearchesAndEscapeCloses()
{
    MainWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QString boxText;
    bool closed = false;
    whenShown<QMessageBox>(&window, [&](QMessageBox *box) {
        boxText = box->text();
        QTest::keyClick(box, Qt::Key_Escape);
        closed = !box->isVisible();
    });
    // A button's shortcut clicks it a moment later, as it shows the press.
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    QTRY_COMPARE(boxText, "Quorvex was not found.");
    QVERIFY(closed);
}

void TestUi::quitKeysActAsClose_data()
{
    QTest::addColumn<bool>("closeEnabled");
    QTest::newRow("idle") << true;
    QTest::newRow("while updating") << false;
}

// Ctrl+Q presses "Close", and like it does nothing while Close is disabled.
// The window goes before the press ends, so the test's event loop stays.
void TestUi::quitKeysActAsClose()
{
    QFETCH(bool, closeEnabled);
    MainWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    if (!closeEnabled)
        QVERIFY(QMetaObject::invokeMethod(&window, "disableElements"));
    QSignalSpy pressed(child<QPushButton>(&window, "pb_close"), &QPushButton::pressed);
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(pressed.count(), closeEnabled ? 1 : 0);
}

void TestUi::questionBoxKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("answer");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(QMessageBox::Yes);
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(QMessageBox::No);
}

// The question answered from the keyboard. After Yes the update waits for
// the controller, unplugged meanwhile, until the window is closed.
void TestUi::questionBoxKeys()
{
    QFETCH(int, key);
    QFETCH(int, answer);
    qsim::SimController &controller = simBus->addController();
    MainWindow window;
    QMessageBox::StandardButton given = QMessageBox::NoButton;
    whenShown<QMessageBox>(&window, [&](QMessageBox *box) {
        controller.unplug();
        QTest::keyClick(box, Qt::Key(key));
        given = box->standardButton(box->clickedButton());
    });
    auto *search = child<QPushButton>(&window, "pb_startStopSearch");
    QTest::mouseClick(search, Qt::LeftButton);
    QCOMPARE(int(given), answer);
    if (given == QMessageBox::Yes) {
        QTRY_VERIFY(!search->isEnabled());
        window.close();
        QTRY_VERIFY(search->isEnabled());
    }
}

QTEST_MAIN(TestUi)
#include "tst_ui.moc"
