// quorvex-update as a user runs it. Each command on one controller: list,
// backup, leave, update, install, check, and stops.
#include "clifixture.h"
#include "randombytes.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QVector>

#include <algorithm>
#include <csignal>

// Runs the command-line tool as a separate process against simulated controllers and a local
// update server, then compares its exit status, its output and what each controller recorded. A
// test plugs controllers and loads flash or faults first, starts the server if the run will ask
// it, and only then runs the tool. The record and flash of the simulator are the independent
// witness to what the output claims. Functions ending in _data supply the rows that the function
// of the same name fetches. The controllers, the directory and the server come from the fixture
// and are shared by the helpers, so each row depends on the cleanup after the one before.
class CliCommandsTest : public CliFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    // Qt Test calls this after every test function and every data row, while initTestCase runs
    // once. The tests count on it: the "no controller" row needs nothing plugged, and several rows
    // count the files in the directory.
    void cleanup() { tearDown(); }
    void listShowsEveryController();
    void deviceChoosesTheController_data();
    void deviceChoosesTheController();
    void deviceSerialOfTwoIsAsked();
    void backupWritesTheImageAreaAsAPackage();
    void backupRefusals_data();
    void backupRefusals();
    void leave_data();
    void leave();
    void updates_data();
    void updates();
    void writeFailureThenRetry();
    void installRefusesPackageFiles_data();
    void installRefusesPackageFiles();
    void backupThenInstallRestoresTheFlash();
    void verify_data();
    void verify();
    void check_data();
    void check();
    void stopSignalsInEveryPhase_data();
    void stopSignalsInEveryPhase();
    void stopWhileWritingFinishesTheWrite();
};

// Sorted by port path, numbers as numbers (1-9 before 1-10), each with its
// serial number.
void CliCommandsTest::listShowsEveryController()
{
    for (int i = 0; i < 3; ++i)
        plug();
    const Run result = run({"list"});
    QCOMPARE(result.status, int(DONE));
    QVector<QVector<int>> order;
    // The order of plugging says nothing about the order of the list, so each line is looked up
    // anywhere in the output here and the order is judged separately below.
    for (qsim::SimController *controller : plugged) {
        const QString path = portPathOf(*controller);
        const QString line = QString("%1\t%2\t1\t%3")
                                 .arg(path, QString::fromStdString(controller->serial()))
                                 .arg(controller->deviceAddress());
        QVERIFY2(result.out.contains(line + "\n"), qPrintable(result.out));
    }
    for (const QString &line : result.out.split('\n', Qt::SkipEmptyParts)) {
        QVector<int> numbers;
        // A path such as 1-10.2 becomes {1, 10, 2}. Vectors of int compare element by element, so
        // {1, 9} comes before {1, 10}, whereas as text "1-10" would come before "1-9".
        for (const QString &number : line.section('\t', 0, 0).split(QRegularExpression("[-.]")))
            numbers << number.toInt();
        order << numbers;
    }
    QCOMPARE(order.size(), 3);
    // is_sorted accepts equal neighbours, so the inequalities are needed to catch one controller
    // listed twice.
    QVERIFY2(std::is_sorted(order.begin(), order.end()) && order[0] != order[1] &&
                 order[1] != order[2],
             qPrintable(result.out));
}

void CliCommandsTest::deviceChoosesTheController_data()
{
    QTest::addColumn<bool>("bySerial");
    QTest::newRow("port path") << false;
    QTest::newRow("serial number") << true;
}

// With three plugged in, --device picks the one whose flash is read, the
// middle one in any order the bus lists them; its serial number is read once,
// by the listing.
void CliCommandsTest::deviceChoosesTheController()
{
    QFETCH(bool, bySerial);
    plug();
    qsim::SimController &second = plug();
    plug();
    const Bytes image = randomBytes(IMAGE_AREA_SIZE, 2);
    // Only this controller gets the image, so finding it in the package proves which flash was
    // read.
    second.loadFlash(qsim::IMAGE_BASE, image);
    const QString choice = bySerial ? QString::fromStdString(second.serial()) : portPathOf(second);
    // Starts the record afresh, so that the count of serial number reads below covers this run
    // alone.
    second.clearRecord();
    const QString file = dir.filePath("second.qpk");
    const Run result = run({"backup", "--device", choice, file});
    QCOMPARE(result.status, int(DONE));
    const Bytes package = readFile(file);
    // The package is a header followed by the image, so skipping HEADER_SIZE bytes leaves exactly
    // what was read from flash.
    QVERIFY(Bytes(package.begin() + HEADER_SIZE, package.end()) == image);
    QCOMPARE(serialReads(second.record()), 1);
}

// Two controllers share the serial number that --device gives: both are
// listed and neither is used, as without --device.
void CliCommandsTest::deviceSerialOfTwoIsAsked()
{
    const QString shared = "QVX0000007";
    plug({}, shared);
    // The controller between the two has another serial number and must not appear in the list of
    // choices.
    plug();
    plug({}, shared);
    const Run result = run({"leave", "--device", shared});
    QCOMPARE(result.status, int(USAGE));
    QCOMPARE(result.out.count("\t" + shared + "\t"), 2);
    // Two lines in all: together with the count above, this shows that the controller that does
    // not match is left out.
    QCOMPARE(result.out.count('\n'), 2);
    QVERIFY2(result.finalLine().startsWith("2 controllers in update mode have the serial number "
                                           "'QVX0000007': choose one"),
             qPrintable(result.err));
    // The command is leave, so a controller chosen by mistake would show it here by having left
    // update mode.
    for (qsim::SimController *controller : plugged)
        QVERIFY(!controller->record().leftDfu);
}

void CliCommandsTest::backupWritesTheImageAreaAsAPackage()
{
    qsim::SimController &controller = plug();
    // randomBytes gives the same bytes for the same size and second argument. Tests use this to
    // build an expected image again instead of passing it on, so a changed number must be changed
    // in both places.
    const Bytes image = randomBytes(IMAGE_AREA_SIZE, 3);
    controller.loadFlash(qsim::IMAGE_BASE, image);
    const QString file = dir.filePath("backup.qpk");
    const Run result = run({"backup", file});
    QCOMPARE(result.status, int(DONE));
    QVERIFY(result.out.contains("Saved 393204 bytes to " + file + "\n"));
    // The package of a backup carries 0 where the packages for updates carry VERSION_1_2_3.
    // Comparing the whole file covers the header as well as the image.
    QVERIFY(readFile(file) == testserver::imagePackage(image, 0));
    // Read with one set-address and 1024-byte uploads; nothing erased or written.
    const QStringList words = requestWords(controller.record());
    QCOMPARE(words.first(), QString("C21"));
    QCOMPARE(words.count("U2:1024"), 1);
    // 393204 bytes make 383 full blocks of 1024. DfuSe numbers data blocks from 2, so these are U2
    // to U384.
    QCOMPARE(words.filter(QRegularExpression("^U\\d+:1024$")).size(), IMAGE_AREA_SIZE / 1024);
    // The remainder goes last and short: 393204 - 383 * 1024 = 1012, in block 2 + 383 = 385, hence
    // U385:1012. Asking for a full block here would read past the image area.
    QVERIFY(words.contains(
        QString("U%1:%2").arg(2 + IMAGE_AREA_SIZE / 1024).arg(IMAGE_AREA_SIZE % 1024)));
    QVERIFY(controller.record().erases.empty());
    QVERIFY(controller.record().writes.empty());
    // The backup must end in the idle state, so that another command can follow without
    // replugging.
    QCOMPARE(controller.state(), uint8_t(qsim::STATE_IDLE));
    // The uploads follow each other without status polls, as a DfuSe read needs none.
    const std::vector<qsim::Request> sent = controller.record().classRequests();
    const auto isUpload = [](const qsim::Request &r) { return r.request == qsim::DFU_UPLOAD; };
    const auto first = std::find_if(sent.begin(), sent.end(), isUpload);
    // base() of a reverse iterator points one past the element found, so [first, last) runs from
    // the first upload to the last one inclusive, and a status poll between them fails the check.
    // Without uploads the range would be backwards, but the counts above have then already ended
    // the test.
    const auto last = std::find_if(sent.rbegin(), sent.rend(), isUpload).base();
    QVERIFY(std::all_of(first, last, isUpload));
}

void CliCommandsTest::backupRefusals_data()
{
    QTest::addColumn<int>("fault"); // -1: none
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");

    const QString name = "backup.qpk";
    const QString notWritten = "The backup file exists or could not be written";
    QTest::newRow("file exists") << -1 << name << true << false << int(FILE_NOT_WRITTEN)
                                 << notWritten;
    // The only row in which an existing file is replaced: it needs both --force and a complete
    // read.
    QTest::newRow("file exists, --force")
        << -1 << name << true << true << int(DONE) << "flash was saved";
    QTest::newRow("no such directory")
        << -1 << "none/" + name << false << false << int(FILE_NOT_WRITTEN) << notWritten;
    QTest::newRow("reading refused")
        << int(qsim::FaultKind::RefuseUpload) << name << false << false << int(READ_NOT_ALLOWED)
        << "this controller does not allow reading its flash";
    // --force allows replacing the file, yet the old contents must survive here, because no
    // complete backup exists to take their place.
    QTest::newRow("reading refused, file kept")
        << int(qsim::FaultKind::RefuseUpload) << name << true << true << int(READ_NOT_ALLOWED)
        << "this controller does not allow reading its flash";
    // The same request fails as in the rows above, but a stall in the middle of the read is
    // reported as a failed controller, not as flash that may not be read.
    QTest::newRow("block stalled while reading")
        << int(qsim::FaultKind::Stall) << name << false << false << int(CONTROLLER_FAILED)
        << "the controller refused a block. The controller stays in update mode: do not unplug "
           "it, run the command again.";
    QTest::newRow("unplugged while reading")
        << int(qsim::FaultKind::Unplug) << name << false << false << int(CONTROLLER_FAILED)
        << "The controller was disconnected.";
}

// A backup that cannot be whole leaves no file and never replaces one
// without --force (tst_packagefile: on every filesystem).
void CliCommandsTest::backupRefusals()
{
    QFETCH(int, fault);
    QFETCH(QString, name);
    QFETCH(bool, fileExists);
    QFETCH(bool, force);
    QFETCH(int, status);
    QFETCH(QString, finalLine);

    qsim::SimController &controller = plug();
    const Bytes image = randomBytes(IMAGE_AREA_SIZE, 4);
    controller.loadFlash(qsim::IMAGE_BASE, image);
    if (fault >= 0) {
        qsim::Fault f{qsim::FaultKind(fault), {}};
        // A full backup makes 384 uploads, so a fault on the 100th comes after 99 blocks, or
        // 101376 bytes, have been read. By then a tool that writes straight to the destination
        // would have left a partial file.
        f.at.request = qsim::DFU_UPLOAD;
        // Read-out protection refuses the first UPLOAD; the other faults come mid-read.
        f.at.nth = f.kind == qsim::FaultKind::RefuseUpload ? 1 : 100;
        f.at.times = 0;
        controller.addFault(f);
    }
    const QString file = dir.filePath(name);
    // Three bytes are too short to be mistaken for a package, so kept and replaced contents cannot
    // be confused.
    const Bytes old = {1, 2, 3};
    if (fileExists)
        writeFile(file, old);
    const Run result =
        run(QStringList{"backup", file} + (force ? QStringList{"--force"} : QStringList{}));
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().contains(finalLine), qPrintable(result.err));
    const Bytes expected = status == DONE ? testserver::imagePackage(image, 0) : old;
    // Three outcomes are told apart: the new package after success, the old bytes if a file was
    // there, and otherwise nothing. In the last case readFile has to return empty bytes for a
    // missing file, so the next check makes sure that the file is absent and not just empty.
    QVERIFY(readFile(file) == (fileExists || status == DONE ? expected : Bytes{}));
    QCOMPARE(QFile::exists(file), fileExists || status == DONE);
    // Counts what else the run left in the directory: a visible partial file beside the backup
    // would make it 2, or 1 where no backup is expected.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), QFile::exists(file) ? 1 : 0);
    // A destination that cannot take the backup is found before the flash is read.
    if (status == FILE_NOT_WRITTEN) {
        QVERIFY2(result.out.contains("Not saving to " + file + ": "), qPrintable(result.out));
        // Together with the message, this pins the order: the destination is tried first, so the
        // user does not wait for a long read that has nowhere to go.
        QVERIFY(controller.record().classRequests().empty());
    }
}

void CliCommandsTest::leave_data()
{
    QTest::addColumn<bool>("keptError");
    QTest::addColumn<int>("leaveFault");       // a FaultKind on the leave request, or -1
    QTest::addColumn<QStringList>("requests"); // apart from status polls
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");
    QTest::newRow("idle") << false << -1 << QStringList{"Z"} << int(DONE) << "left update mode";
    // An earlier failure stays until CLRSTATUS, which is sent only then.
    QTest::newRow("in dfuERROR") << true << -1 << QStringList{"CLR", "Z"} << int(DONE)
                                 << "left update mode";
    // The expected requests hold a single Z, so a refused leave must not be sent again.
    QTest::newRow("refused") << false << int(qsim::FaultKind::Stall) << QStringList{"Z"}
                             << int(CONTROLLER_FAILED)
                             << "The controller did not leave update mode";
    // Taken, then the poll after it answers with an error: still in update mode.
    QTest::newRow("error after the leave")
        << false << int(qsim::FaultKind::ErrorState) << QStringList{"Z"} << int(CONTROLLER_FAILED)
        << "The controller did not leave update mode";
}

// leave starts the firmware, or says that the controller stayed in update mode.
void CliCommandsTest::leave()
{
    QFETCH(bool, keptError);
    QFETCH(int, leaveFault);
    QFETCH(QStringList, requests);
    QFETCH(int, status);
    QFETCH(QString, finalLine);
    qsim::SimController &controller = plug();
    if (keptError) {
        qsim::Fault error{qsim::FaultKind::ErrorState, {}};
        // The fault strikes a status poll, so the tool finds the controller in dfuERROR when it
        // asks for the state. It then has to send CLRSTATUS before the leave request, which gives
        // CLR, Z.
        error.at.request = qsim::DFU_GETSTATUS;
        controller.addFault(error);
    }
    if (leaveFault >= 0) {
        qsim::Fault fault{qsim::FaultKind(leaveFault), {}};
        // In DfuSe the leave request is a DNLOAD without data. The leave command sends no other
        // DNLOAD, so the fault can only hit that one.
        fault.at.request = qsim::DFU_DNLOAD;
        controller.addFault(fault);
    }
    const Run result = run({"leave"});
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().contains(finalLine), qPrintable(result.out + result.err));
    // Checked in both directions: a reported success needs a controller that really left, and a
    // reported failure needs one that stayed.
    QCOMPARE(controller.record().leftDfu, status == DONE);
    QCOMPARE(requestWords(controller.record()), requests);
}

void CliCommandsTest::updates_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("controllers");
    // No value means that no server is started for the row. This differs from a value holding
    // empty bytes, where the server takes the connection and closes it without an answer.
    QTest::addColumn<std::optional<Bytes>>("answer"); // none: no server answers
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");
    QTest::addColumn<bool>("written");

    const Bytes image = randomBytes(IMAGE_SIZE, 5);
    const Bytes good = testserver::frameAnswer(testserver::imagePackage(image, VERSION_1_2_3));
    Bytes damaged = testserver::imagePackage(image, VERSION_1_2_3);
    // Flips one bit of image byte 7, which is package byte 12 + 7 = 19. The header and the length
    // stay correct, so only the checksum can reveal the damage.
    damaged[HEADER_SIZE + 7] ^= 1;
    const QStringList yes = {"update", "--yes"};
    // Rows stream this typed value because the type has to match the column exactly; a bare
    // std::nullopt would not.
    const std::optional<Bytes> none;

    QTest::newRow("good update")
        << yes << 1 << std::optional<Bytes>(good) << int(DONE)
        << "The new firmware is written and the controller restarts with it." << true;
    QTest::newRow("good update, verified")
        << yes + QStringList{"--verify"} << 1 << std::optional<Bytes>(good) << int(DONE)
        << "The new firmware is written and the controller restarts with it." << true;
    QTest::newRow("up to date") << yes << 1
                                << std::optional<Bytes>(testserver::frameAnswer(
                                       testserver::upToDatePackage(VERSION_1_2_3)))
                                << int(DONE) << "already has the newest firmware" << false;
    // The server closes the connection without an answer.
    QTest::newRow("net error") << yes << 1 << std::optional<Bytes>(Bytes{}) << int(NET)
                               << "The update server did not send an update package" << false;
    QTest::newRow("server error") << yes << 1
                                  << std::optional<Bytes>(
                                         testserver::frameAnswer(testserver::errorPackage(-2)))
                                  << int(SERVER_ERROR)
                                  << "The update server reported the error above" << false;
    QTest::newRow("damaged package")
        << yes << 1 << std::optional<Bytes>(testserver::frameAnswer(damaged))
        << int(DAMAGED_PACKAGE) << "arrived damaged or incomplete" << false;
    // Off a terminal the server is asked all the same; the refusal comes
    // where the question would.
    QTest::newRow("no terminal, no --yes")
        << QStringList{"update"} << 1 << std::optional<Bytes>(good) << int(USAGE)
        << "Not started: there is no terminal to ask; add --yes." << false;
    QTest::newRow("no terminal, no --yes, up to date")
        << QStringList{"update"} << 1
        << std::optional<Bytes>(testserver::frameAnswer(testserver::upToDatePackage(VERSION_1_2_3)))
        << int(DONE) << "already has the newest firmware" << false;
    QTest::newRow("no controller")
        << yes << 0 << none << int(NO_CONTROLLER) << "hold TAP + Options" << false;
    QTest::newRow("two, no --device") << yes << 2 << none << int(USAGE) << "--device ID" << false;
    // "second" is a placeholder. The port path is known only once the controllers are plugged,
    // which happens after the rows are built, so updates() puts it in.
    QTest::newRow("two, --device")
        << yes + QStringList{"--device", "second"} << 2 << std::optional<Bytes>(good) << int(DONE)
        << "The new firmware is written" << true;
}

// Whole updates against the local server: exit status, final line, and the
// flash of the controller that was chosen (the last one plugged).
void CliCommandsTest::updates()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, controllers);
    QFETCH(std::optional<Bytes>, answer);
    QFETCH(int, status);
    QFETCH(QString, finalLine);
    QFETCH(bool, written);

    for (int i = 0; i < controllers; ++i)
        plug();
    // indexOf gives -1 in rows without the placeholder, and their arguments are then used as they
    // stand.
    const int device = int(arguments.indexOf("second"));
    if (device >= 0)
        arguments[device] = portPathOf(*plugged.back());
    // The server has to be started before the tool runs. In rows without an answer the future
    // stays empty, and get() must not be called on it, which is why the check further down asks
    // for answer first.
    auto served = answer ? serve(*answer) : std::future<testserver::Request>();
    const Run result = run(arguments);
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().contains(finalLine), qPrintable(result.out + result.err));
    // The window's button is no way to try again here.
    QVERIFY(!(result.out + result.err).contains("Search for device"));
    if (answer)
        QVERIFY(served.get().complete);
    for (qsim::SimController *controller : plugged) {
        const bool chosen = controller == plugged.back();
        // One comparison covers both sides: the chosen controller is written exactly when the row
        // says so, and with two plugged the other one is never written.
        QCOMPARE(!controller->record().writes.empty(), written && chosen);
    }
    // Builds the image of updates_data() again; size and second argument have to stay the same in
    // both.
    if (written)
        QVERIFY(plugged.back()->readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) ==
                randomBytes(IMAGE_SIZE, 5));
    // A refusal leaves the controller idle in update mode.
    if (status == USAGE && answer) {
        QVERIFY(!plugged.back()->record().leftDfu);
        QCOMPARE(plugged.back()->state(), uint8_t(qsim::STATE_IDLE));
    }
}

// A block the controller refuses fails the write; run again without
// replugging, the update completes.
void CliCommandsTest::writeFailureThenRetry()
{
    qsim::SimController &controller = plug();
    qsim::Fault refuse{qsim::FaultKind::Stall, {}};
    refuse.at.request = qsim::DFU_DNLOAD;
    // Blocks 2, 3 and 4 go through before the stall, so the first run fails with the image partly
    // written. The fault keeps its default number of times: the retry sends block 5 again and must
    // get past it.
    refuse.at.block = 5;
    controller.addFault(refuse);
    const Bytes image = randomBytes(IMAGE_SIZE, 6);
    const Bytes good = testserver::frameAnswer(testserver::imagePackage(image, VERSION_1_2_3));
    auto first = serve(good);
    const Run failed = run({"update", "--yes"});
    QCOMPARE(failed.status, int(WRITE_FAILED));
    QVERIFY2(failed.finalLine().contains("Writing the new firmware failed"),
             qPrintable(failed.err));
    QVERIFY2(failed.finalLine().endsWith("do not unplug it, run the command again."),
             qPrintable(failed.err));
    // Ends the first exchange before the second begins. Each run asks the server anew and so needs
    // its own serve().
    first.get();
    if (!controller.plugged())
        controller.plug();
    auto second = serve(good);
    const Run retried = run({"update", "--yes"});
    QCOMPARE(retried.status, int(DONE));
    second.get();
    // The image must be whole after the retry, including the blocks that the first run had already
    // written.
    QVERIFY(controller.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
}

void CliCommandsTest::installRefusesPackageFiles_data()
{
    QTest::addColumn<Bytes>("contents");
    // "file", "missing", "directory", or "unasked": a file, no --yes, no terminal
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");

    const Bytes image = randomBytes(IMAGE_SIZE, 7);
    const Bytes good = testserver::imagePackage(image, VERSION_1_2_3);
    Bytes badCrc = good;
    // Changes the last image byte and keeps the size, so the file passes the length checks and
    // fails only on its checksum.
    badCrc.back() ^= 1;
    // 11 bytes, one fewer than the header needs: the longest file that must be refused before any
    // header field can be relied on.
    const Bytes shortOne(good.begin(), good.begin() + HEADER_SIZE - 1);
    Bytes truncated = good;
    // The header still announces 20000 image bytes, while 19999 follow it.
    truncated.pop_back();
    Bytes oversize = testserver::imagePackage(randomBytes(IMAGE_AREA_SIZE, 8), VERSION_1_2_3);
    // The image fills the area, so the package is already at the limit of 12 + 393204 = 393216
    // bytes; this byte makes it 393217. The row with the largest image stands exactly on the limit
    // and must install.
    oversize.push_back(0);
    const Bytes largest = testserver::imagePackage(randomBytes(IMAGE_AREA_SIZE, 8), VERSION_1_2_3);

    QTest::newRow("good") << good << "file" << int(DONE) << "The new firmware is written";
    QTest::newRow("largest image")
        << largest << "file" << int(DONE) << "The new firmware is written";
    QTest::newRow("bad CRC") << badCrc << "file" << int(DAMAGED_PACKAGE)
                             << "its checksum does not match its image; nothing was written.";
    QTest::newRow("shorter than its header")
        << shortOne << "file" << int(DAMAGED_PACKAGE) << "shorter than the 12-byte header";
    QTest::newRow("bad length") << truncated << "file" << int(DAMAGED_PACKAGE)
                                << "announces 20000 image bytes, but it holds 19999";
    QTest::newRow("oversize") << oversize << "file" << int(DAMAGED_PACKAGE)
                              << "longer than 393216 bytes";
    QTest::newRow("empty") << Bytes{} << "file" << int(DAMAGED_PACKAGE) << "shorter than";
    // From the server, a header without an image means that there is nothing newer. In a file it
    // is an error, since there is nothing to install.
    QTest::newRow("empty image") << testserver::upToDatePackage(VERSION_1_2_3) << "file"
                                 << int(DAMAGED_PACKAGE) << "its image is empty";
    // The kind decides what is put at the path; the contents are not used in this row or the next.
    QTest::newRow("missing") << Bytes{} << "missing" << int(DAMAGED_PACKAGE) << "no such file";
    QTest::newRow("a directory") << Bytes{} << "directory" << int(DAMAGED_PACKAGE)
                                 << "it is not a file";
    // Off a terminal the file is judged first; the refusal comes where the
    // question would.
    QTest::newRow("no terminal, no --yes")
        << good << "unasked" << int(USAGE)
        << "Not started: there is no terminal to ask; add --yes.";
    QTest::newRow("bad CRC, no terminal, no --yes")
        << badCrc << "unasked" << int(DAMAGED_PACKAGE) << "its checksum does not match";
}

// install judges the file before anything is erased: a refused file writes
// nothing and sends the controller no request; no server is asked. Off a
// terminal, a good file is refused once the controller is found.
void CliCommandsTest::installRefusesPackageFiles()
{
    QFETCH(Bytes, contents);
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QString, finalLine);

    qsim::SimController &controller = plug();
    const QString path = dir.filePath(kind == "directory" ? "sub" : "package.qpk");
    if (kind == "file" || kind == "unasked")
        writeFile(path, contents);
    if (kind == "directory")
        QVERIFY(QDir(dir.path()).mkdir("sub"));
    const Run result = run(kind == "unasked" ? QStringList{"install", path}
                                             : QStringList{"install", "--yes", path});
    // Takes away the directory of the "directory" row. In the other rows the path names no
    // directory, so nothing happens and a package file stays.
    QDir(path).removeRecursively();
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().contains(finalLine), qPrintable(result.out + result.err));
    if (status == USAGE) {
        // Finding the controller is announced before the refusal, which shows that the run got as
        // far as the question and stopped there, with nothing erased.
        QVERIFY2(result.out.contains("Detected Quorvex"), qPrintable(result.out));
        QVERIFY(controller.record().writes.empty() && controller.record().erases.empty());
        QVERIFY(!controller.record().leftDfu);
        return;
    }
    if (status != DONE) {
        // Stricter than finding no writes: the file is judged before the controller gets even a
        // status request.
        QVERIFY(controller.record().classRequests().empty());
        return;
    }
    // Only rows that end in DONE get here, and their contents hold a full header, so the unsigned
    // subtraction cannot wrap. The good package gives 20012 - 12 = 20000.
    const size_t length = contents.size() - HEADER_SIZE;
    QVERIFY(controller.readFlash(qsim::IMAGE_BASE, uint32_t(length)) ==
            Bytes(contents.begin() + HEADER_SIZE, contents.end()));
    QVERIFY(controller.record().leftDfu);
}

// A backup installed again gives back the flash byte for byte.
void CliCommandsTest::backupThenInstallRestoresTheFlash()
{
    qsim::SimController &controller = plug();
    const Bytes before = randomBytes(IMAGE_AREA_SIZE, 9);
    controller.loadFlash(qsim::IMAGE_BASE, before);
    const QString file = dir.filePath("before.qpk");
    QCOMPARE(run({"backup", file}).status, int(DONE));
    // Overwrites the flash with different bytes. Otherwise the last check would pass even if
    // install had written nothing.
    controller.loadFlash(qsim::IMAGE_BASE, randomBytes(IMAGE_AREA_SIZE, 10));
    const Run restored = run({"install", "--yes", "--verify", file});
    QCOMPARE(restored.status, int(DONE));
    // Compares the whole image area, so the short last block of 1012 bytes is covered too.
    QVERIFY(controller.readFlash(qsim::IMAGE_BASE, IMAGE_AREA_SIZE) == before);
}

void CliCommandsTest::verify_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");

    // Block 5 of the first run of blocks lands at 0x0800CC00; its byte 100 (0x64) is changed.
    QTest::newRow("one byte changed") << int(qsim::FaultKind::CorruptByte) << int(VERIFY_MISMATCH)
                                      << "differs from the new firmware";
    QTest::newRow("reading back refused")
        << int(qsim::FaultKind::RefuseUpload) << int(READ_NOT_ALLOWED)
        << "this controller does not allow reading its flash";
}

// --verify catches a controller that reports a block written but changed one
// byte of it, and says so when the controller refuses reading back; either
// way the controller stays in update mode.
void CliCommandsTest::verify()
{
    QFETCH(int, fault);
    QFETCH(int, status);
    QFETCH(QString, finalLine);

    qsim::SimController &controller = plug();
    qsim::Fault f{qsim::FaultKind(fault), {}};
    // Each fault sits on the side it belongs to: the changed byte on the write, the refusal on the
    // read-back. An install without --verify can therefore end in DONE in both rows.
    f.at.request = fault == int(qsim::FaultKind::CorruptByte) ? qsim::DFU_DNLOAD : qsim::DFU_UPLOAD;
    f.at.block = fault == int(qsim::FaultKind::CorruptByte) ? 5 : -1;
    // The fault has to outlast the first install, because the second one, with --verify, must meet
    // it again.
    f.at.times = 0;
    controller.addFault(f);
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 11), VERSION_1_2_3));
    const Run plain = run({"install", "--yes", file});
    QCOMPARE(plain.status, int(DONE)); // without --verify the damage goes unseen
    // The first install made the controller leave update mode, so it is plugged in again. The
    // record is cleared as well, or the earlier leave would fail the last check of this test.
    controller.plug();
    controller.clearRecord();
    const Run verified = run({"install", "--yes", "--verify", file});
    QCOMPARE(verified.status, status);
    QVERIFY2(verified.finalLine().contains(finalLine), qPrintable(verified.err));
    if (fault == int(qsim::FaultKind::CorruptByte))
        QVERIFY(verified.out.contains("Verify failed at 0x0800CC64\n"));
    QVERIFY(controller.plugged());
    QVERIFY(!controller.record().leftDfu);
}

void CliCommandsTest::check_data()
{
    QTest::addColumn<Bytes>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");
    QTest::addColumn<bool>("left"); // the controller left update mode

    // Nothing new has a status of its own here, so a script can tell it from an available update,
    // which gives DONE. The update command ends in DONE for the same answer.
    QTest::newRow("up to date") << testserver::frameAnswer(
                                       testserver::upToDatePackage(VERSION_1_2_3))
                                << int(NOTHING_NEW) << "up to date (version 1.2.3)" << true;
    QTest::newRow("update available")
        << testserver::frameAnswer(
               testserver::imagePackage(randomBytes(IMAGE_SIZE, 14), VERSION_1_2_3))
        << int(DONE) << "update available: version 1.2.3, 20000 bytes" << false;
    QTest::newRow("server error") << testserver::frameAnswer(testserver::errorPackage(-2))
                                  << int(SERVER_ERROR)
                                  << "The update server reported the error above" << true;
}

// check asks the server and writes nothing; an available update leaves the
// controller idle in update mode, ready for update.
void CliCommandsTest::check()
{
    QFETCH(Bytes, answer);
    QFETCH(int, status);
    QFETCH(QString, finalLine);
    QFETCH(bool, left);

    qsim::SimController &controller = plug();
    auto served = serve(answer);
    const Run result = run({"check"});
    QCOMPARE(result.status, status);
    QVERIFY2(result.finalLine().startsWith(finalLine), qPrintable(result.out + result.err));
    QVERIFY(served.get().complete);
    QVERIFY(controller.record().erases.empty());
    QVERIFY(controller.record().writes.empty());
    QCOMPARE(controller.record().leftDfu, left);
    // Leaving update mode would start the firmware, and the user would have to bring the
    // controller back before running update.
    if (!left)
        QCOMPARE(controller.state(), uint8_t(qsim::STATE_IDLE));
}

void CliCommandsTest::stopSignalsInEveryPhase_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<int>("signal");
    const QStringList phases = {"prompt", "wait", "exchange", "write", "verify", "backup"};
    const std::pair<const char *, int> stops[] = {
        {"SIGHUP", SIGHUP}, {"SIGPIPE", SIGPIPE}, {"SIGQUIT", SIGQUIT},
        {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM},
    };
    // Six phases with five signals each give 30 rows, each with its own process.
    for (const QString &phase : phases)
        for (const auto &stop : stops)
            QTest::addRow("%s, %s", qPrintable(phase), stop.first) << phase << stop.second;
}

// Every stop signal in every phase of a run: during the write (and the
// read-back after it) the image is written whole and told so; anywhere else
// the run ends at once with the cancelled status and nothing written.
void CliCommandsTest::stopSignalsInEveryPhase()
{
    QFETCH(QString, phase);
    QFETCH(int, signal);
    // In the verify phase the signal comes during the read-back, when the image is already
    // complete, so the run is judged like one stopped during the write.
    const bool written = phase == "write" || phase == "verify";
    const Bytes image = randomBytes(IMAGE_SIZE, 14);
    const QString file = dir.filePath(phase == "backup" ? "backup.qpk" : "package.qpk");
    // The backup phase starts with an empty directory and every other phase with one file, which
    // the count at the end relies on.
    if (phase != "backup")
        writeFile(file, testserver::imagePackage(image, VERSION_1_2_3));
    // Waiting needs a run without a controller, so the pointer is null in that phase, and whatever
    // uses it below has to be limited to other phases.
    qsim::SimController *controller = phase == "wait" ? nullptr : &plug();
    // At full speed the run could be past the phase before the signal arrives. Only the write
    // phase delays the blocks; the others use the third timing instead.
    if (controller)
        controller->setTimings(
            {0, phase == "write" ? STOPPED_BLOCK_MS : 0, phase == "write" ? 0 : SLOW_STATUS_MS});
    std::future<testserver::Request> silentServer;
    if (phase == "exchange") {
        testserver::Delivery silent;
        silent.silent = true;
        // The task outlives this block, so it captures its own copy of silent. std::launch::async
        // starts it at once; a deferred task would not listen until get() is called, after the
        // tool has ended.
        silentServer =
            std::async(std::launch::async, [this, silent] { return server->serveOne({}, silent); });
    }
    // The question comes once the server has offered the image.
    std::future<testserver::Request> offered;
    if (phase == "prompt")
        offered = serve(testserver::frameAnswer(testserver::imagePackage(image, VERSION_1_2_3)));
    const QMap<QString, QStringList> arguments = {
        {"prompt", {"-qec", QString("exec %1 update").arg(QUORVEX_UPDATE), "/dev/null"}},
        {"wait", {"update", "--yes", "--wait", "30"}},
        {"exchange", {"update", "--yes"}},
        {"write", {"install", "--yes", file}},
        {"verify", {"install", "--yes", "--verify", file}},
        {"backup", {"backup", file}},
    };
    ShellProcess process;
    start(process, arguments[phase], phase == "prompt" ? "script" : QUORVEX_UPDATE);
    QVERIFY(process.waitForStarted());
    pid_t target = pid_t(process.processId());
    if (phase == "prompt") {
        QVERIFY(waitForOutput(process, "[y/N] "));
        // Looked up only after the prompt has appeared: by then the shell has surely become the
        // tool.
        target = onlyChild(target); // script's child: the shell that became the tool
    }
    // kill() takes 0 as the caller's own process group and -1 as every process it may signal, so a
    // failed lookup must not get through.
    QVERIFY(target > 1); // never a process group
    if (phase == "wait")
        QVERIFY(waitForOutput(process, "Waiting for Quorvex"));
    if (phase == "exchange")
        QVERIFY(waitForOutput(process, "Checking for update..."));
    if (phase == "write")
        QVERIFY(controller->waitFor([](const qsim::Record &r) { return r.writes.size() >= 3; },
                                    RUN_TIMEOUT_MS));
    if (phase == "verify" || phase == "backup")
        QVERIFY(controller->waitFor(
            [](const qsim::Record &r) { return requestWords(r).filter("U").size() >= 3; },
            RUN_TIMEOUT_MS));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(kill(target, signal), 0);
    const Run result = finish(process);
    const QString all = result.out + result.err;
    // Each future is set in one phase only, and get() is not allowed on an empty one. Collecting
    // them here ends the server's task before the checks.
    if (silentServer.valid())
        silentServer.get();
    if (offered.valid())
        offered.get();
    if (written) {
        QCOMPARE(result.status, int(DONE));
        QVERIFY2(all.contains("The new firmware is written; as asked, the run stopped there"),
                 qPrintable(all));
        QVERIFY(controller->readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
        // A stopped run does not start the new firmware, although the image is complete.
        QVERIFY(!controller->record().leftDfu);
        return;
    }
    // The time includes the end of the process and of the server's task. Runs that finish their
    // write have returned above, because they may take longer.
    QVERIFY2(clock.elapsed() < STOP_WITHIN_MS, qPrintable(QString::number(clock.elapsed())));
    // script ends with the tool's status.
    QCOMPARE(result.status, int(CANCELLED));
    QVERIFY2(all.contains(phase == "backup"
                              ? "The command was stopped; the controller is unchanged."
                              : "The update was stopped before anything was written."),
             qPrintable(all));
    if (controller)
        QVERIFY(controller->record().writes.empty());
    // A stopped backup leaves no partial file. In the other phases the one file is the package put
    // there at the start.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), phase == "backup" ? 0 : 1);
}

// Ctrl-C during the flash write never cuts it: the program says so once, and
// once more for a second Ctrl-C, writes the image whole, and then stops as the
// window's Close does: no read-back, no leave, the write reported done.
void CliCommandsTest::stopWhileWritingFinishesTheWrite()
{
    qsim::SimController &controller = plug();
    controller.setTimings({0, SLOW_BLOCK_MS, 0});
    const Bytes image = randomBytes(IMAGE_SIZE, 12);
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(image, VERSION_1_2_3));
    ShellProcess process;
    start(process, {"install", "--yes", "--verify", file});
    // The first signal waits for an erase and may come before any block is written. The next two
    // come at least 3 and 6 writes in, because equal signals that are still pending merge into one
    // and could not be counted apart.
    for (size_t writes : {0, 3, 6}) {
        QVERIFY(controller.waitFor(
            [writes](const qsim::Record &r) {
                return !r.erases.empty() && r.writes.size() >= writes;
            },
            RUN_TIMEOUT_MS));
        QCOMPARE(kill(pid_t(process.processId()), SIGINT), 0);
    }
    const Run result = finish(process);
    QCOMPARE(result.status, int(DONE));
    // Three signals are sent, but each message must appear exactly once, so the third one adds no
    // output.
    QCOMPARE(result.err.count("will stop when the write has finished"), 1);
    QCOMPARE(result.err.count("Still writing: the write is not cut short"), 1);
    QVERIFY2(result.out.contains("Successfully programmed\n"), qPrintable(result.out));
    QVERIFY2(result.finalLine().startsWith("The new firmware is written; as asked, the run "
                                           "stopped there"),
             qPrintable(result.out));
    QVERIFY(controller.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
    QVERIFY(!controller.record().leftDfu);
    // The run was started with --verify, so without the stop there would be uploads here; their
    // absence shows that the read-back was skipped.
    for (const qsim::Request &r : controller.record().classRequests())
        QVERIFY(r.request != qsim::DFU_UPLOAD);
}

// Makes a main() with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CliCommandsTest)
#include "tst_cli_commands.moc"
