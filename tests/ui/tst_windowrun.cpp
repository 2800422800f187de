// The window's part of an update, driven like a person through the real window
// against the simulated controller and the local update server, inside the
// update host's private network namespace: the search, the question, the log
// pane, the bar, and a close or the window's end while a run is on.
#include "constants.h"
#include "libusblogwatch.h"
#include "mainwindow.h"
#include "outcome.h"
#include "outcomewords.h"
#include "outpututility.h"
#include "requestwords.h"
#include "updatebed.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <atomic>
#include <future>
#include <optional>

using testserver::Bytes;

namespace {

constexpr int RUN_TIMEOUT_MS = 30000;
// A close outside the flash write ends the run within 1 s; with room for a loaded machine.
constexpr int CLOSE_BOUND_MS = 2000;
// The control-transfer timeout a request in flight may still take.
constexpr int REQUEST_TIMEOUT_MS = 5000;
// A poll timeout far beyond any close bound: a wait that sleeps it through fails the test.
constexpr int LONG_POLL_MS = 30000;
// The lines a failing check of the log shows.
constexpr int LOG_TAIL_LINES = 4;

struct ServerAnswer
{
    bool listening = true;
    Bytes package;
};

// The engine's lines as the window's pane shows them: each a paragraph, its
// own newline not shown.
QString paneText(const QStringList &lines)
{
    QStringList paragraphs;
    for (const QString &line : lines)
        paragraphs << (line.endsWith('\n') ? line.chopped(1) : line);
    return paragraphs.join('\n');
}

// The plain line that follows a failed end, in the window's words.
QString plain(Outcome outcome)
{
    return OutcomeWords::line(outcome, OutputUtility::retryWords()) + "\n";
}

// The progress ticks the bar shows (it runs finer than one unit per tick).
int barTicks(const QProgressBar *bar)
{
    return int(qint64(bar->value()) * PROGRESS_STEPS / bar->maximum());
}

// Counts how often a widget is disabled and enabled again.
class EnableWatch : public QObject
{
public:
    explicit EnableWatch(QWidget *widget) { widget->installEventFilter(this); }
    int changes = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange)
            ++changes;
        return false;
    }
};

} // namespace

Q_DECLARE_METATYPE(std::optional<qsim::Fault>)
Q_DECLARE_METATYPE(ServerAnswer)

class WindowRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void runShown_data();
    void runShown();
    void waitsForControllerUnpluggedAfterCheck();
    void closingWhileWaitingEndsTheWait();
    void closingWhileWritingFinishesTheWrite();
    void closeBeforeTheRunStarts();
    void closeWhileReadingTheInfoBlock();
    void closeWhileTheServerIsSilent();
    void closeWhileALeaveRequestHangs();
    void destructorStopsTheRun_data();
    void destructorStopsTheRun();

private:
    void startSearchAndAnswerYes(MainWindow &window, const std::function<void()> &beforeYes);
    void runUpdate(MainWindow &window, const std::function<void()> &beforeYes = {},
                   const std::function<void()> &whileRunning = {});
    QString log() const;
    QByteArray logTail() const;
    void closeWithin(int ms);

    UpdateBed bed;
    std::unique_ptr<LibusbLogWatch> warnings;
    // One window for the process, as in the tool: the log stays bound to it.
    std::unique_ptr<MainWindow> window;
};

void WindowRunTest::initTestCase()
{
    QVERIFY(bed.listen());
    window = std::make_unique<MainWindow>();
}

void WindowRunTest::init()
{
    warnings = std::make_unique<LibusbLogWatch>();
}

void WindowRunTest::cleanup()
{
    warnings.reset();
}

void WindowRunTest::runShown_data()
{
    QTest::addColumn<ServerAnswer>("answer");
    QTest::addColumn<std::optional<qsim::Fault>>("fault");
    QTest::addColumn<bool>("claimBusy");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("bar");

    const Bytes good = testserver::imagePackage(sampleImage(), VERSION_1_2_3);
    const QStringList checking = {"Detected Quorvex\n", "Checking for update...\n"};
    const QStringList programming =
        checking + QStringList{"Downloaded new version 1.2.3\n", "Programming...\n"};
    const std::optional<qsim::Fault> none;
    qsim::Fault restartRefused{qsim::FaultKind::Stall, {qsim::DFU_DNLOAD, 0}};
    restartRefused.at.nth = 5; // after the two pointers and the two erases

    QTest::newRow("image written") << ServerAnswer{true, good} << none << false
                                   << programming + QStringList{"Successfully programmed\n"} << 29;
    QTest::newRow("up to date") << ServerAnswer{true, testserver::upToDatePackage(VERSION_1_2_3)}
                                << none << false << checking + QStringList{"Already version 1.2.3"}
                                << 23;
    QTest::newRow("net error") << ServerAnswer{false, {}} << none << false
                               << checking +
                                      QStringList{
                                          "Net error: -1\n",
                                          "update.quorvex.com port 80: Connection refused\n",
                                          plain(Outcome::NetUnreachable)}
                               << 23;
    QTest::newRow("claim refused busy")
        << ServerAnswer{false, {}} << none << true
        << QStringList{"error occurred: -6", plain(Outcome::ControllerBusy)} << 8;
    // The image is whole, but the controller refuses the restart: the window says so.
    QTest::newRow("restart refused")
        << ServerAnswer{true, good} << std::optional<qsim::Fault>(restartRefused) << false
        << programming + QStringList{"Successfully programmed\n", plain(Outcome::NotRestarted)}
        << 29;
}

// A run as the window shows it: its log in the pane and the bar's ticks; then
// the window is idle again and a second update runs to its end.
void WindowRunTest::runShown()
{
    QFETCH(ServerAnswer, answer);
    QFETCH(std::optional<qsim::Fault>, fault);
    QFETCH(bool, claimBusy);
    QFETCH(QStringList, log);
    QFETCH(int, bar);

    qsim::ControllerConfig config;
    config.claimBusy = claimBusy;
    qsim::SimController &controller = bed.bus->addController(config);
    if (fault)
        controller.addFault(*fault);
    // Without a listener the connection is refused.
    std::future<testserver::Request> served;
    if (answer.listening)
        served = bed.serve(testserver::frameAnswer(answer.package));
    else
        bed.server.reset();

    runUpdate(*window);

    QCOMPARE(this->log(), paneText(log));
    QCOMPARE(barTicks(window->findChild<QProgressBar *>("pb_progress")), bar);
    QCOMPARE(controller.record().faultsFired > 0, fault.has_value());
    if (served.valid())
        QVERIFY(served.get().complete);

    if (!bed.server)
        QVERIFY(bed.listen());
    controller.clearFaults();
    controller.setClaimBusy(false);
    if (!controller.plugged())
        controller.plug();
    auto second = bed.serve(testserver::frameAnswer(testserver::upToDatePackage(VERSION_1_2_3)));
    runUpdate(*window);
    QVERIFY(second.get().complete);
    QVERIFY2(this->log().endsWith("Already version 1.2.3"), logTail());
    QCOMPARE(barTicks(window->findChild<QProgressBar *>("pb_progress")), 23);
    controller.unplug();
}

QString WindowRunTest::log() const
{
    return window->findChild<QTextEdit *>("te_outputWindow")->toPlainText();
}

// What a failing check of the log's end saw: its last lines.
QByteArray WindowRunTest::logTail() const
{
    const QStringList lines = log().split('\n');
    return ("last log lines: " +
            lines.mid(std::max(0, int(lines.size()) - LOG_TAIL_LINES)).join('|'))
        .toUtf8();
}

const QString WAITING =
    "Waiting for Quorvex in update mode: hold TAP + Options while plugging it in.\n";

// Unplugged between the question and the worker's start: the bar stays at 4
// and the log says once that the tool waits; plugged in again, the run goes on.
void WindowRunTest::waitsForControllerUnpluggedAfterCheck()
{
    qsim::SimController &controller = bed.bus->addController();
    auto served = bed.serve(testserver::frameAnswer(testserver::upToDatePackage(VERSION_1_2_3)));
    auto *bar = window->findChild<QProgressBar *>("pb_progress");
    runUpdate(
        *window, [&] { controller.unplug(); },
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(log().contains(paneText({WAITING})), RUN_TIMEOUT_MS);
            QTest::qWait(1000);
            QCOMPARE(barTicks(bar), 4);
            controller.plug();
        });
    QVERIFY(served.get().complete);
    QCOMPARE(log(), paneText({WAITING, "Detected Quorvex\n", "Checking for update...\n",
                              "Already version 1.2.3"}));
    QCOMPARE(barTicks(bar), 23);
}

// A close while the worker waits for the controller ends the wait: no request
// goes out, and the run ends.
void WindowRunTest::closingWhileWaitingEndsTheWait()
{
    qsim::SimController &controller = bed.bus->addController();
    runUpdate(
        *window, [&] { controller.unplug(); },
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(log().contains(paneText({WAITING})), RUN_TIMEOUT_MS);
            window->close();
        });
    QCOMPARE(log(), paneText({WAITING, plain(Outcome::Cancelled)}));
    QVERIFY(controller.record().classRequests().empty());
}

const QString CLOSE_WAITS = "The window will close when the write has finished: stopping it now "
                            "would leave the controller half-written.\n";

// A close during the flash write never cuts it short: the log says once that
// the window waits, the image is written whole, and the controller stays in
// update mode, as after any stop.
void WindowRunTest::closingWhileWritingFinishesTheWrite()
{
    qsim::SimController &controller = bed.bus->addController();
    controller.setTimings({0, 20, 0});
    auto served =
        bed.serve(testserver::frameAnswer(testserver::imagePackage(sampleImage(), VERSION_1_2_3)));
    runUpdate(*window, {}, [&] {
        QVERIFY(controller.waitFor([](const qsim::Record &r) { return r.writes.size() >= 2; },
                                   RUN_TIMEOUT_MS));
        window->close();
        QTest::qWait(50);
        window->close();
    });
    QVERIFY(served.get().complete);
    QCOMPARE(log().count(paneText({CLOSE_WAITS})), 1);
    QVERIFY2(log().endsWith(paneText({CLOSE_WAITS, "Successfully programmed\n"})), logTail());
    QVERIFY(flashImageArea(controller, IMAGE_SIZE) ==
            std::vector<uint8_t>(sampleImage().begin(), sampleImage().end()));
    QVERIFY(!controller.record().leftDfu);
    controller.unplug();
}

// Closes the shown window and expects it gone within `ms`.
void WindowRunTest::closeWithin(int ms)
{
    auto *close = window->findChild<QPushButton *>("pb_close");
    if (close->isEnabled())
        QTest::mouseClick(close, Qt::LeftButton);
    else
        window->close();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), ms);
    auto *search = window->findChild<QPushButton *>("pb_startStopSearch");
    QTRY_VERIFY_WITH_TIMEOUT(search->isEnabled(), ms);
}

static bool pollsAfterLast(const qsim::Record &record, int request, size_t polls)
{
    const std::vector<qsim::Request> sent = record.classRequests();
    size_t seen = 0;
    for (auto r = sent.rbegin(); r != sent.rend(); ++r) {
        if (r->request == request)
            return seen >= polls;
        seen += r->request == qsim::DFU_GETSTATUS;
    }
    return false;
}

// After a stop the run asks only whether the controller can take the
// closing ABORT: a busy one gets status polls after the first `sent` requests.
static bool onlyPollsAfter(const qsim::Record &record, size_t sent)
{
    const std::vector<qsim::Request> all = record.classRequests();
    return all.size() >= sent && std::all_of(all.begin() + long(sent), all.end(), [](auto &r) {
               return r.request == qsim::DFU_GETSTATUS;
           });
}

// The last answer asked for the long pause: dfuDNBUSY with LONG_POLL_MS
// (bwPollTimeout, three bytes little-endian after bStatus).
static bool askedForLongPause(const qsim::Record &record)
{
    constexpr int POLL_TIMEOUT_BYTE = 1;
    const std::vector<qsim::Request> sent = record.classRequests();
    if (sent.empty() || sent.back().request != qsim::DFU_GETSTATUS)
        return false;
    const std::vector<uint8_t> &answer = sent.back().data;
    return answer.size() == qsim::STATUS_ANSWER_SIZE &&
           answer[qsim::STATUS_STATE_BYTE] == qsim::STATE_DNBUSY &&
           uint32_t(answer[POLL_TIMEOUT_BYTE] | answer[POLL_TIMEOUT_BYTE + 1] << 8 |
                    answer[POLL_TIMEOUT_BYTE + 2] << 16) == uint32_t(LONG_POLL_MS);
}

// "Close" clicked after Yes, before the run has disabled it: the run stops
// before its first request (at most a poll finds the controller idle) and the
// window closes.
void WindowRunTest::closeBeforeTheRunStarts()
{
    qsim::SimController &controller = bed.bus->addController();
    window->show();
    startSearchAndAnswerYes(*window, {});
    closeWithin(CLOSE_BOUND_MS);
    QVERIFY(onlyPollsAfter(controller.record(), 0));
    controller.unplug();
}

// The controller asks for a long pause while the info block pointer is set:
// a close ends the run within the bound, with only polls after it.
void WindowRunTest::closeWhileReadingTheInfoBlock()
{
    qsim::SimController &controller = bed.bus->addController();
    qsim::Fault busy{qsim::FaultKind::StayBusy, {qsim::DFU_DNLOAD}};
    busy.busyPollMs = LONG_POLL_MS;
    controller.addFault(busy);
    window->show();
    startSearchAndAnswerYes(*window, {});
    QVERIFY(controller.waitFor(
        [](const qsim::Record &r) {
            return pollsAfterLast(r, qsim::DFU_DNLOAD, 1) && askedForLongPause(r);
        },
        RUN_TIMEOUT_MS));
    const size_t sent = controller.record().classRequests().size();
    closeWithin(CLOSE_BOUND_MS);
    QVERIFY(onlyPollsAfter(controller.record(), sent));
    QVERIFY2(log().endsWith(paneText({"Detected Quorvex\n", plain(Outcome::Cancelled)})),
             logTail());
    controller.unplug();
}

// A server that takes the request and answers nothing: a close ends the
// exchange at once, and the closing ABORT leaves the controller in dfuIDLE
// for the next try.
void WindowRunTest::closeWhileTheServerIsSilent()
{
    qsim::SimController &controller = bed.bus->addController();
    // The close waits for the whole request: one sooner would stop the sending.
    std::atomic<bool> received{false};
    auto served = std::async(std::launch::async, [&] {
        const int fd = bed.server->acceptConnection(testserver::UpdateServer::ACCEPT_TIMEOUT_MS);
        const testserver::Request request =
            fd < 0 ? testserver::Request{} : testserver::readRequest(fd);
        received = true;
        if (fd >= 0)
            testserver::finishConnection(fd, true);
        return request;
    });
    window->show();
    startSearchAndAnswerYes(*window, {});
    QTRY_VERIFY_WITH_TIMEOUT(received, RUN_TIMEOUT_MS);
    closeWithin(CLOSE_BOUND_MS);
    QVERIFY(served.get().complete);
    QCOMPARE(requestWords(controller.record()), READ_INFO + " A");
    QCOMPARE(int(controller.state()), int(qsim::STATE_IDLE));
    QVERIFY2(log().endsWith(paneText({plain(Outcome::Cancelled)})), logTail());
    controller.unplug();
}

// The zero-length download that leaves DFU mode is never answered: a close
// ends the run as soon as that request has timed out, and nothing follows it.
void WindowRunTest::closeWhileALeaveRequestHangs()
{
    qsim::SimController &controller = bed.bus->addController();
    qsim::Fault hang{qsim::FaultKind::NoAnswer, {qsim::DFU_DNLOAD, 0}};
    hang.at.nth = 2; // the info block pointer, then the leave
    controller.addFault(hang);
    auto served = bed.serve(testserver::frameAnswer(testserver::upToDatePackage(VERSION_1_2_3)));
    window->show();
    startSearchAndAnswerYes(*window, {});
    QVERIFY(controller.waitFor(
        [](const qsim::Record &r) {
            return !r.requests.empty() && r.requests.back().status == qsim::NOT_ANSWERED;
        },
        RUN_TIMEOUT_MS));
    closeWithin(REQUEST_TIMEOUT_MS + CLOSE_BOUND_MS);
    QVERIFY(served.get().complete);
    QCOMPARE(requestWords(controller.record()), READ_INFO + " A Z!");
    QVERIFY2(log().endsWith("Already version 1.2.3"), logTail());
    controller.unplug();
}

void WindowRunTest::destructorStopsTheRun_data()
{
    QTest::addColumn<bool>("inInfoBlockRead");
    QTest::newRow("before the run starts") << false;
    QTest::newRow("while the info block is read") << true;
}

// A window destroyed with a run on (its event loop ended) stops the run and
// returns within the close bound, before it gives libusb's context back.
void WindowRunTest::destructorStopsTheRun()
{
    QFETCH(bool, inInfoBlockRead);
    qsim::SimController &controller = bed.bus->addController();
    qsim::Fault busy{qsim::FaultKind::StayBusy, {qsim::DFU_DNLOAD}};
    busy.busyPollMs = LONG_POLL_MS;
    controller.addFault(busy);
    auto other = std::make_unique<MainWindow>();
    startSearchAndAnswerYes(*other, {});
    if (inInfoBlockRead)
        QVERIFY(controller.waitFor(
            [](const qsim::Record &r) {
                return pollsAfterLast(r, qsim::DFU_DNLOAD, 1) && askedForLongPause(r);
            },
            RUN_TIMEOUT_MS));
    const size_t sent = controller.record().classRequests().size();
    QElapsedTimer timer;
    timer.start();
    other.reset();
    QVERIFY2(timer.elapsed() < CLOSE_BOUND_MS, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(onlyPollsAfter(controller.record(), sent));
    controller.unplug();
}

// Clicks "Search for device" and answers the question with Yes.
void WindowRunTest::startSearchAndAnswerYes(MainWindow &window,
                                            const std::function<void()> &beforeYes)
{
    bool asked = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Quorvex is ready."));
        asked = true;
        if (beforeYes)
            beforeYes();
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    QTest::mouseClick(window.findChild<QPushButton *>("pb_startStopSearch"), Qt::LeftButton);
    QVERIFY(asked);
}

void WindowRunTest::runUpdate(MainWindow &window, const std::function<void()> &beforeYes,
                              const std::function<void()> &whileRunning)
{
    auto *search = window.findChild<QPushButton *>("pb_startStopSearch");
    auto *close = window.findChild<QPushButton *>("pb_close");
    EnableWatch watch(search);
    startSearchAndAnswerYes(window, beforeYes);
    if (whileRunning)
        whileRunning();
    QTRY_COMPARE_WITH_TIMEOUT(watch.changes, 2, RUN_TIMEOUT_MS);
    QVERIFY(search->isEnabled());
    QVERIFY(close->isEnabled());
}

QTEST_MAIN(WindowRunTest)
#include "tst_windowrun.moc"
