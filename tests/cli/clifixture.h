#pragma once
// quorvex-update run as a child process, as over ssh: no display, no
// terminal. The simulated controllers live in the test process; the child
// reaches them through the umockdev preload and the UMOCKDEV_DIR it inherits.
// Each test of the command line derives its class from CliFixture.
#include "simcontroller.h"
#include "updateserver.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <memory>
#include <optional>
#include <vector>

using testserver::Bytes;

Q_DECLARE_METATYPE(std::optional<Bytes>)
Q_DECLARE_METATYPE(qsim::Fault)

constexpr int RUN_TIMEOUT_MS = 60000;
// How an error line on standard error starts.
constexpr char ERROR_LEAD[] = "quorvex-update: ";
// A result object of --json output, counted to know how many runs ended.
constexpr char RESULT_OBJECT[] = "\"type\":\"result\"";
// A stop outside the write ends the run within this.
constexpr int STOP_WITHIN_MS = 2000;
// bwPollTimeout of a block: a 20-block write takes over a second.
constexpr uint32_t SLOW_BLOCK_MS = 60;
// bwPollTimeout of a block for a write that a stop lands in: 20 blocks take
// a few tenths of a second.
constexpr uint32_t STOPPED_BLOCK_MS = 20;
// bwPollTimeout of the idle states: a 20-block read-back takes over a second.
constexpr uint32_t SLOW_STATUS_MS = 60;
constexpr int IMAGE_AREA_SIZE = 393204;
constexpr int HEADER_SIZE = 12;
constexpr uint32_t VERSION_1_2_3 = 0x00010203;
// Crosses the second erase point and ends with a short block.
constexpr int IMAGE_SIZE = 20000;

enum Status
{
    DONE = 0,
    NOTHING_NEW = 1,
    USAGE = 2,
    NO_CONTROLLER = 3,
    ACCESS = 4,
    NET = 5,
    SERVER_ERROR = 6,
    DAMAGED_PACKAGE = 7,
    WRITE_FAILED = 8,
    VERIFY_MISMATCH = 9,
    READ_NOT_ALLOWED = 10,
    CONTROLLER_FAILED = 11,
    FILE_NOT_WRITTEN = 12,
    CANCELLED = 13,
    DECLINED = 14,
};

struct Run
{
    int status = -1;
    QString out;
    QString err;
    // The last line the program printed: of standard error after a failure,
    // without the program's name that starts an error line there.
    QString finalLine() const;
};

// Children start with default signal dispositions, as from a shell: this
// process ignores SIGPIPE (GLib's sockets do so). Qt 6 replaced the virtual
// function with a modifier.
class ShellProcess : public QProcess
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
public:
    ShellProcess();
#else
protected:
    void setupChildProcess() override;
#endif
};

// The one child of process pid.
pid_t onlyChild(pid_t pid);
// The DFU requests apart from status polls, as short words ("U2:1024", "A").
QStringList requestWords(const qsim::Record &record);
// The controller's string descriptors read, but for the list of languages:
// its serial number each time.
int serialReads(const qsim::Record &record);
// The info block of a controller the server finds up to date.
std::vector<uint8_t> currentInfoBlock();

class CliFixture : public QObject
{
protected:
    void setUp();    // from initTestCase
    void tearDown(); // from cleanup

    qsim::SimController &plug(qsim::ControllerConfig config = {}, const QString &serial = {});
    Run run(const QStringList &arguments, const QString &program = QUORVEX_UPDATE);
    void start(QProcess &process, const QStringList &arguments,
               const QString &program = QUORVEX_UPDATE);
    static Run finish(QProcess &process);
    static void validateJson(const QString &out);
    static bool waitForOutput(QProcess &process, const QByteArray &text, int times = 1);
    QString portPathOf(const qsim::SimController &controller);
    Run runOnTerminal(const QString &command, int columns = 80, const QByteArray &input = {});

    std::future<testserver::Request> serve(const Bytes &answer);
    std::future<void> serveKnowing(int connections, const std::vector<uint8_t> &currentBlock,
                                   const Bytes &image);

    std::unique_ptr<qsim::SimBus> bus;
    std::unique_ptr<testserver::UpdateServer> server;
    std::vector<qsim::SimController *> plugged;
    QTemporaryDir dir;
};
