// quorvex-update as a user runs it. What a run prints: verbosity, JSON, plain lines and the
// terminal bar.
#include "clifixture.h"
#include "randombytes.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a terminal shows of out, line by line: a carriage return goes back to
// the line's start, ESC [ K clears the rest of it, other text overwrites.
QStringList screen(const QString &out)
{
    QStringList lines{QString()};
    int column = 0;
    for (int i = 0; i < out.size(); ++i) {
        QString &line = lines.last();
        if (out.mid(i, 3) == "\033[K") {
            line.truncate(column);
            i += 2;
        } else if (out[i] == '\r') {
            column = 0;
        } else if (out[i] == '\n') {
            lines << QString();
            column = 0;
        } else {
            line = line.leftJustified(column).replace(column, 1, out[i]);
            ++column;
        }
    }
    return lines;
}

// Each redraw of the bar: what a carriage return and a clear to the line's end enclose.
QStringList redrawsOf(const QString &out)
{
    QStringList redraws;
    QRegularExpressionMatchIterator found =
        QRegularExpression("\r([^\r\n]*)\033\\[K").globalMatch(out);
    while (found.hasNext())
        redraws << found.next().captured(1);
    redraws.removeAll(QString());
    return redraws;
}

// A data table of one column, each row named by its value.
void rowsNamedByValue(const char *column, const QStringList &values)
{
    QTest::addColumn<QString>(column);
    for (const QString &value : values)
        QTest::newRow(qPrintable(value)) << value;
}

} // namespace

class CliOutputTest : public CliFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    void cleanup() { tearDown(); }
    void verbosity_data();
    void verbosity();
    void jsonRuns_data();
    void jsonRuns();
    void plainOutputHasNoControlCharacters();
    void outputModeFollowsStandardOutput();
    void terminalBarFitsTheWidth_data();
    void terminalBarFitsTheWidth();
    void terminalBarFollowsANewWidth();
    void terminalBarRedrawsOnOneLine_data();
    void terminalBarRedrawsOnOneLine();
    void stopNoticeFollowsTheBarsLine();
    void closedPipeEndsOutputNotTheWrite();
    void controllerTextIsMadeSafe();
    void fileNamesAreBytes_data();
    void fileNamesAreBytes();
};

void CliOutputTest::verbosity_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Bytes>("answer");
    QTest::addColumn<int>("stallBlock");   // 0: none
    QTest::addColumn<QStringList>("told"); // on standard output or error
    QTest::addColumn<QStringList>("untold");

    const Bytes good = testserver::frameAnswer(
        testserver::imagePackage(randomBytes(IMAGE_SIZE, 17), VERSION_1_2_3));
    const QStringList steps = {"looking up update.quorvex.com",
                               "update.quorvex.com is 127.0.0.1 (",
                               "connected to 127.0.0.1 port 80 (",
                               "sent POST /upfile3.php, ",
                               "answer: HTTP/1.0 200 OK, marker at byte ",
                               "received 20012 payload bytes (",
                               "DNLOAD set address 0x08007E80",
                               "DNLOAD erase 0x0800C000",
                               "DNLOAD erase 0x08010000"};
    const QStringList requests = {"DNLOAD block 3 (1024 bytes at 0x0800C400)",
                                  "UPLOAD block 2 (512 bytes at 0x08007E80)",
                                  "GETSTATUS: OK, dfuDNLOAD-IDLE, poll timeout 0 ms"};
    QTest::newRow("-v") << QStringList{"update", "--yes", "-v"} << good << 0 << steps << requests;
    QTest::newRow("-vv") << QStringList{"update", "--yes", "-vv"} << good << 0 << steps + requests
                         << QStringList{};
    QTest::newRow("--verbose --verbose") << QStringList{"--verbose", "update", "--verbose", "--yes"}
                                         << good << 0 << requests << QStringList{};
    QTest::newRow("-q") << QStringList{"update", "--yes", "-q"} << good << 0
                        << QStringList{"The new firmware is written"}
                        << QStringList{"Detected Quorvex", "Programming...", "looking up"};
    // The plain lines after a failure name the step and the answer.
    QTest::newRow("block stalled")
        << QStringList{"update", "--yes"} << good << 5
        << QStringList{"Error occured: -10\nBlock 5 at 0x0800CC00: the controller stalled the "
                       "request\n"}
        << QStringList{"DNLOAD"};
    QTest::newRow("stalled, -v")
        << QStringList{"update", "--yes", "-v"} << good << 5
        << QStringList{"DNLOAD block 5 (1024 bytes at 0x0800CC00): LIBUSB_ERROR_PIPE"}
        << QStringList{"DNLOAD block 4"};
    // Quiet output keeps the line that says what failed.
    QTest::newRow("-q, block stalled")
        << QStringList{"update", "--yes", "-q"} << good << 5
        << QStringList{"Block 5 at 0x0800CC00: the controller stalled the request\n"}
        << QStringList{"Error occured", "Programming..."};
    QTest::newRow("-q, no answer from the server")
        << QStringList{"-q", "update", "--yes"} << Bytes{} << 0
        << QStringList{"update.quorvex.com port 80: the server closed the connection\n"}
        << QStringList{"Net error", "Checking for update"};
    QTest::newRow("no answer from the server")
        << QStringList{"update", "--yes"} << Bytes{} << 0
        << QStringList{"Net error: -1\nupdate.quorvex.com port 80: the server closed the "
                       "connection\n"}
        << QStringList{};
}

// -v tells the exchange and the DFU commands, -vv every request, -q only the
// result; a failure names its step in plain lines.
void CliOutputTest::verbosity()
{
    QFETCH(QStringList, arguments);
    QFETCH(Bytes, answer);
    QFETCH(int, stallBlock);
    QFETCH(QStringList, told);
    QFETCH(QStringList, untold);

    qsim::SimController &controller = plug();
    if (stallBlock > 0) {
        qsim::Fault stall{qsim::FaultKind::Stall, {}};
        stall.at.request = qsim::DFU_DNLOAD;
        stall.at.block = stallBlock;
        controller.addFault(stall);
    }
    auto served = serve(answer);
    const Run result = run(arguments);
    served.get();
    const QString all = result.out + result.err;
    for (const QString &text : told)
        QVERIFY2(all.contains(text), qPrintable(text + "\n---\n" + all));
    for (const QString &text : untold)
        QVERIFY2(!all.contains(text), qPrintable(text + "\n---\n" + all));
}

void CliOutputTest::jsonRuns_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<std::optional<Bytes>>("answer");
    QTest::addColumn<QStringList>("stages"); // of the progress objects, in order
    QTest::addColumn<int>("total");          // bytes of every progress object
    QTest::addColumn<QJsonObject>("result"); // a part of it

    const Bytes image = randomBytes(IMAGE_SIZE, 16);
    const QJsonObject updated{{"status", DONE},
                              {"outcome", "updated"},
                              {"newVersion", "1.2.3"},
                              {"imageBytes", IMAGE_SIZE}};
    QTest::newRow("backup") << QStringList{"backup", "backup.qpk"} << std::optional<Bytes>()
                            << QStringList{"reading"} << IMAGE_AREA_SIZE
                            << QJsonObject{{"status", DONE}, {"outcome", "backed-up"}};
    QTest::newRow("update") << QStringList{"update", "--yes", "--verify"}
                            << std::optional<Bytes>(testserver::frameAnswer(
                                   testserver::imagePackage(image, VERSION_1_2_3)))
                            << QStringList{"writing", "verifying"} << IMAGE_SIZE << updated;
    QTest::newRow("up to date")
        << QStringList{"update", "--yes"}
        << std::optional<Bytes>(testserver::frameAnswer(testserver::upToDatePackage(VERSION_1_2_3)))
        << QStringList{} << 0
        << QJsonObject{{"status", DONE}, {"outcome", "up-to-date"}, {"installedVersion", "1.2.3"}};
    QTest::newRow("check, up to date")
        << QStringList{"check"}
        << std::optional<Bytes>(testserver::frameAnswer(testserver::upToDatePackage(VERSION_1_2_3)))
        << QStringList{} << 0
        << QJsonObject{
               {"status", NOTHING_NEW}, {"outcome", "up-to-date"}, {"installedVersion", "1.2.3"}};
}

// Every line is an object of the schema (checked by run()); progress counts
// bytes of one total per stage, and the result names the controller.
void CliOutputTest::jsonRuns()
{
    QFETCH(QStringList, arguments);
    QFETCH(std::optional<Bytes>, answer);
    QFETCH(QStringList, stages);
    QFETCH(int, total);
    QFETCH(QJsonObject, result);

    qsim::SimController &controller = plug();
    const QString path = portPathOf(controller);
    for (QString &argument : arguments)
        if (argument.endsWith(".qpk"))
            argument = dir.filePath(argument);
    auto served = answer ? serve(*answer) : std::future<testserver::Request>();
    const Run run = this->run(arguments + QStringList{"--json"});
    QStringList seen;
    QJsonObject last;
    for (const QString &line : run.out.split('\n', Qt::SkipEmptyParts)) {
        last = QJsonDocument::fromJson(line.toUtf8()).object();
        if (last["type"] != "progress")
            continue;
        if (seen.isEmpty() || seen.last() != last["stage"].toString())
            seen << last["stage"].toString();
        QCOMPARE(last["total"].toInt(), total);
    }
    QCOMPARE(seen, stages);
    for (const QString &key : result.keys())
        QCOMPARE(last[key], result[key]);
    QCOMPARE(last["controller"].toObject(),
             (QJsonObject{{"path", path}, {"serial", "QVX0000001"}}));
    if (answer)
        served.get();
}

void CliOutputTest::plainOutputHasNoControlCharacters()
{
    plug();
    const Run result = run({"backup", dir.filePath("backup.qpk")});
    QCOMPARE(result.status, int(DONE));
    QVERIFY(result.out.contains("progress 100% 393204 bytes reading\n"));
    for (const QChar c : result.out + result.err)
        QVERIFY2(c == '\n' || c.category() != QChar::Other_Control, qPrintable(result.out));
}

// Started from a terminal with its output piped, as `| tee log` does: plain
// lines, no bar.
void CliOutputTest::outputModeFollowsStandardOutput()
{
    plug();
    const Run result =
        runOnTerminal(QString("%1 backup %2 | cat").arg(QUORVEX_UPDATE, dir.filePath("b.qpk")));
    QVERIFY2(result.status == DONE, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains("progress 100% 393204 bytes reading"), qPrintable(result.out));
    QVERIFY(!result.out.contains("\033[K"));
}

void CliOutputTest::terminalBarFitsTheWidth_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("finished"); // the bar's last form, as a pattern
    QTest::newRow("20") << 20 << "^100%  reading$";
    QTest::newRow("40") << 40 << "^\\[#{15}\\] 100%  393204  reading$";
    QTest::newRow("80") << 80 << "^\\[#{49}\\] 100%  393204 bytes  reading$";
    QTest::newRow("200") << 200 << "^\\[#{49}\\] 100%  393204 bytes  reading$";
}

// No redraw reaches the last column, so none wraps; a bar from 40 columns on,
// of at most 80; the count as wide as the total's, so that the bar's end
// stays where it is.
void CliOutputTest::terminalBarFitsTheWidth()
{
    QFETCH(int, columns);
    QFETCH(QString, finished);
    plug();
    const Run result =
        runOnTerminal(QString("%1 backup %2").arg(QUORVEX_UPDATE, dir.filePath("b.qpk")), columns);
    QVERIFY2(result.status == DONE, qPrintable(result.out + result.err));
    const QStringList redraws = redrawsOf(result.out);
    QVERIFY2(redraws.size() > 2, qPrintable(result.out));
    for (const QString &redraw : redraws) {
        QVERIFY2(redraw.size() < std::min(columns, 80), qPrintable(redraw));
        QVERIFY2(redraw.size() == redraws.last().size(), qPrintable(redraw));
        QVERIFY2(redraw.indexOf(']') == redraws.last().indexOf(']'), qPrintable(redraw));
    }
    QVERIFY2(redraws.last().contains(QRegularExpression(finished)), qPrintable(redraws.last()));
}

// The terminal narrowed during the run, once the bar is drawn: the redraws
// after it fit the new width, and nothing of the wider bar is left on screen.
void CliOutputTest::terminalBarFollowsANewWidth()
{
    constexpr int NARROW = 30;
    qsim::SimController &controller = plug();
    controller.setTimings({0, SLOW_BLOCK_MS, 0});
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 18), VERSION_1_2_3));
    // The shell narrows the terminal when the test types a line, after the
    // first redraw; without echo, the line leaves no trace.
    const QString command = QString("stty cols 80 rows 24 -echo; %1 install --yes %2 & read -r "
                                    "line; stty cols %3; wait $!")
                                .arg(QUORVEX_UPDATE, file)
                                .arg(NARROW);
    QProcess process;
    start(process, {"-qec", command, "/dev/null"}, "script");
    QVERIFY2(waitForOutput(process, "\r["), process.peek(process.bytesAvailable()).constData());
    process.write("\n");
    const Run result = finish(process);
    QVERIFY2(result.status == DONE, qPrintable(result.out + result.err));
    const QStringList redraws = redrawsOf(result.out);
    QVERIFY2(redraws.first().size() > NARROW, qPrintable(redraws.first()));
    QVERIFY2(redraws.last().size() < NARROW, qPrintable(redraws.last()));
    for (const QString &line : screen(result.out))
        QVERIFY2(!line.contains('[') || line.size() < NARROW, qPrintable(line));
}

void CliOutputTest::terminalBarRedrawsOnOneLine_data()
{
    // dumb: an editor's shell buffer, padding instead of escape sequences.
    rowsNamedByValue("term", {"xterm", "dumb"});
}

// On a terminal (script(1) gives the program one) the bar redraws in place
// with a carriage return; once finished it ends with a line break and stays
// above the lines that follow.
void CliOutputTest::terminalBarRedrawsOnOneLine()
{
    QFETCH(QString, term);
    plug();
    const QString file = dir.filePath("backup.qpk");
    const Run result =
        run({"-qec", QString("TERM=%1 %2 backup %3").arg(term, QUORVEX_UPDATE, file), "/dev/null"},
            "script");
    QVERIFY2(result.status == DONE, qPrintable(result.out + result.err));
    QVERIFY2(result.out.count("\r[") > 2, qPrintable(result.out));
    QCOMPARE(result.out.contains('\033'), term != "dumb");
    const QStringList shown = screen(result.out);
    const QString bar = "[" + QString(49, '#') + "] 100%  393204 bytes  reading";
    QCOMPARE(
        shown.mid(shown.indexOf(bar)),
        (QStringList{bar, "Saved 393204 bytes to " + file,
                     "The controller's flash was saved; install the file to restore it.", ""}));
}

// Ctrl-C during the write: the terminal echoes ^C after the bar; the bar's
// line ends there, and the notice starts a line of its own; the write goes
// on to its end.
void CliOutputTest::stopNoticeFollowsTheBarsLine()
{
    qsim::SimController &controller = plug();
    controller.setTimings({0, SLOW_BLOCK_MS, 0});
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 20), VERSION_1_2_3));
    QProcess process;
    start(process,
          {"-qec",
           QString("stty cols 80 rows 24; exec %1 install --yes %2").arg(QUORVEX_UPDATE, file),
           "/dev/null"},
          "script");
    QVERIFY2(waitForOutput(process, "\r["), process.peek(process.bytesAvailable()).constData());
    process.write("\003");
    const Run result = finish(process);
    QVERIFY2(result.status == DONE, qPrintable(result.out + result.err));
    const QStringList shown = screen(result.out);
    const int notice = int(shown.indexOf(QRegularExpression("quorvex-update will stop when .*")));
    QVERIFY2(notice > 0, qPrintable(shown.join('\n')));
    QVERIFY2(shown[notice - 1].contains(QRegularExpression(R"(^\[[#-]+\] .* writing\^C$)")),
             qPrintable(shown.join('\n')));
}

// install piped into head: the pipe closes during the write; the kernel's
// SIGPIPE for the tool's own write neither kills nor stops it: the update
// goes on to the leave.
void CliOutputTest::closedPipeEndsOutputNotTheWrite()
{
    qsim::SimController &controller = plug();
    controller.setTimings({0, SLOW_BLOCK_MS, 0});
    const Bytes image = randomBytes(IMAGE_SIZE, 15);
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(image, VERSION_1_2_3));
    const Run result = run({"-c", "\"$0\" install --yes \"$1\" | head -n 4; exit ${PIPESTATUS[0]}",
                            QUORVEX_UPDATE, file},
                           "bash");
    QCOMPARE(result.status, int(DONE));
    QCOMPARE(result.out.count('\n'), 4);
    QVERIFY2(!result.err.contains("will stop"), qPrintable(result.err));
    QVERIFY(controller.readFlash(qsim::IMAGE_BASE, IMAGE_SIZE) == image);
    QVERIFY(controller.record().leftDfu);
}

// A serial number with escape sequences (clear the screen, retitle the
// terminal), a bell, tabs and a line break that would forge a second list
// line: list and the --all prefix show it with spaces for them, JSON as it is.
void CliOutputTest::controllerTextIsMadeSafe()
{
    const QString hostile = "QVX\033[2J\033]0;owned\007\nQVX-FORGED\t-\tbus 001\taddress 099";
    QString safe = hostile;
    for (QChar &c : safe)
        if (c.category() == QChar::Other_Control)
            c = ' ';
    plug({}, hostile);
    const Run listed = run({"list"});
    QCOMPARE(listed.status, int(DONE));
    QCOMPARE(listed.out.count('\n'), 1);
    QCOMPARE(listed.out.section('\t', 1, 1), safe);
    const Run json = run({"list", "--json"});
    QCOMPARE(QJsonDocument::fromJson(json.out.section('\n', 0, 0).toUtf8())
                 .object()["serial"]
                 .toString(),
             hostile);
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 19), VERSION_1_2_3));
    const Run all = run({"install", "--all", "--yes", file});
    QCOMPARE(all.status, int(DONE));
    QVERIFY2(all.out.contains("\n" + safe + ": Successfully programmed\n"), qPrintable(all.out));
    for (const Run *result : {&listed, &all})
        for (const QChar c : result->out + result->err)
            QVERIFY2(c == '\n' || (c == '\t' && result == &listed) ||
                         c.category() != QChar::Other_Control,
                     qPrintable(QString::number(c.unicode(), 16)));
}

void CliOutputTest::fileNamesAreBytes_data()
{
    rowsNamedByValue("locale", {"C", "C.UTF-8"});
}

// A file name that is not UTF-8, given as the shell gives it: backup writes
// that very name and install reads it back; the lines show the byte escaped.
void CliOutputTest::fileNamesAreBytes()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QSKIP("Qt 6 decodes the arguments as UTF-8, with no codec to replace");
#endif
    QFETCH(QString, locale);
    plug();
    const QByteArray name = QFile::encodeName(dir.path()) + "/bad\xff.qpk";
    const Run result = run({"-c",
                            "export LC_ALL=$1; file=$(printf '%s/bad\\377.qpk' \"$2\"); "
                            "\"$0\" backup \"$file\" && \"$0\" install --yes \"$file\"",
                            QUORVEX_UPDATE, locale, dir.path()},
                           "bash");
    struct stat status;
    const bool written = ::stat(name.constData(), &status) == 0;
    ::unlink(name.constData());
    // What is left is a file of another name.
    const QString others = QDir(dir.path()).entryList(QDir::Files).join(", ");
    QVERIFY2(written && others.isEmpty(), qPrintable("other files: " + others + "\n" + result.out));
    QVERIFY2(result.status == DONE, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains("Saved 393204 bytes to " + dir.path() + "/bad\\xFF.qpk\n"),
             qPrintable(result.out));
    QVERIFY2(result.out.contains("Successfully programmed"), qPrintable(result.out));
}

QTEST_GUILESS_MAIN(CliOutputTest)
#include "tst_cli_output.moc"
