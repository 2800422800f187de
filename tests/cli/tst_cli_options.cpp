// quorvex-update as a user runs it. The options, the help and the usage errors.
#include "clifixture.h"

// Runs quorvex-update with one command line per table row and compares what comes back with the
// row's expectations. Two tables drive it: one pairs arguments and a number of simulated
// controllers with an exit status and a piece of the final line, the other names the commands
// whose help is measured. The fixture plugs the controllers, runs the program and holds the list
// of what is plugged. Controllers have to be plugged before the run, since the outcome of many
// rows depends on how many the program finds.
class CliOptionsTest : public CliFixture
{
    Q_OBJECT

private slots:
    // QtTest calls this once, before the first row of any test.
    void initTestCase() { setUp(); }
    // QtTest calls this after each row, failed ones too. commandLines() counts on it: a row with 0
    // controllers expects NO_CONTROLLER, so none from an earlier row may still be plugged.
    void cleanup() { tearDown(); }
    // QtTest pairs a table with its test by the _data suffix and does not run it as a test itself;
    // renaming one without the other leaves the test without rows.
    void commandLines_data();
    void commandLines();
    void helpFitsEightyColumns_data();
    void helpFitsEightyColumns();
};

void CliOptionsTest::commandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("controllers");
    // Rows wrap the status in int() because a streamed value must have exactly the column's type.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine"); // a part of it
    // Kept as an int, so the table needs no metatype for the enum; commandLines() casts it back.
    QTest::addColumn<int>("openFailure");   // of every controller plugged

    QTest::newRow("no command") << QStringList{} << 0 << int(USAGE)
                                << "Try 'quorvex-update --help'." << int(qsim::OpenFailure::None);
    QTest::newRow("unknown command")
        << QStringList{"flash"} << 0 << int(USAGE) << "Try 'quorvex-update --help'."
        << int(qsim::OpenFailure::None);
    // list refuses --yes, though update and install take it. A controller is plugged, so the
    // option alone is what stops the command.
    QTest::newRow("unknown option")
        << QStringList{"list", "--yes"} << 1 << int(USAGE) << "Try 'quorvex-update --help'."
        << int(qsim::OpenFailure::None);
    QTest::newRow("backup without file")
        << QStringList{"backup"} << 1 << int(USAGE) << "Try 'quorvex-update --help'."
        << int(qsim::OpenFailure::None);
    QTest::newRow("wait not a number")
        << QStringList{"leave", "--wait", "soon"} << 1 << int(USAGE)
        << "Try 'quorvex-update --help'." << int(qsim::OpenFailure::None);
    QTest::newRow("watch without yes")
        << QStringList{"update", "--watch"} << 1 << int(USAGE) << "Try 'quorvex-update --help'."
        << int(qsim::OpenFailure::None);
    QTest::newRow("watch and all")
        << QStringList{"check", "--watch", "--all"} << 1 << int(USAGE)
        << "Try 'quorvex-update --help'." << int(qsim::OpenFailure::None);
    // The serial number given is that of a plugged controller, so the refusal comes from the two
    // options together and not from a device that is missing.
    QTest::newRow("all and device")
        << QStringList{"update", "--all", "--yes", "--device", "QVX0000001"} << 2 << int(USAGE)
        << "Try 'quorvex-update --help'." << int(qsim::OpenFailure::None);
    QTest::newRow("all and wait") << QStringList{"check", "--all", "--wait", "5"} << 1 << int(USAGE)
                                  << "Try 'quorvex-update --help'." << int(qsim::OpenFailure::None);
    // With --json the final line carries the message itself, where the plain usage errors above
    // end with the hint to try --help.
    QTest::newRow("quiet and verbose")
        << QStringList{"leave", "--json", "-q", "-v"} << 1 << int(USAGE)
        << "--quiet and --verbose exclude each other" << int(qsim::OpenFailure::None);
    QTest::newRow("empty FILE") << QStringList{"backup", "--json", ""} << 1 << int(USAGE)
                                << "backup needs a file name as FILE"
                                << int(qsim::OpenFailure::None);
    QTest::newRow("empty PACKAGE")
        << QStringList{"install", "--json", "--yes", ""} << 1 << int(USAGE)
        << "install needs a file name as PACKAGE" << int(qsim::OpenFailure::None);
    QTest::newRow("unknown option, as typed")
        << QStringList{"list", "--json", "--bogus"} << 1 << int(USAGE)
        << "Unknown option '--bogus'." << int(qsim::OpenFailure::None);
    QTest::newRow("help command") << QStringList{"help"} << 0 << int(DONE) << "14  "
                                  << int(qsim::OpenFailure::None);
    QTest::newRow("help of a command") << QStringList{"help", "leave"} << 1 << int(DONE)
                                       << "The command." << int(qsim::OpenFailure::None);
    QTest::newRow("help of no command")
        << QStringList{"help", "flash"} << 0 << int(USAGE) << "Try 'quorvex-update --help'."
        << int(qsim::OpenFailure::None);
    QTest::newRow("help") << QStringList{"--help"} << 0 << int(DONE) << "14  "
                          << int(qsim::OpenFailure::None);
    // Help, not the command: leave must not run.
    QTest::newRow("help-all of a command") << QStringList{"leave", "--help-all"} << 1 << int(DONE)
                                           << "The command." << int(qsim::OpenFailure::None);
    // PROJECT_VERSION is joined to the literal at compile time, so the row follows the build's
    // version without an edit here.
    QTest::newRow("version") << QStringList{"--version"} << 0 << int(DONE)
                             << "quorvex-update " PROJECT_VERSION << int(qsim::OpenFailure::None);
    QTest::newRow("no controller")
        << QStringList{"leave"} << 0 << int(NO_CONTROLLER)
        << "No controller in update mode was found: hold TAP + Options while plugging it in"
        << int(qsim::OpenFailure::None);
    // One controller is there, but a --device that matches nothing must not fall back to it.
    QTest::newRow("no controller at the port")
        << QStringList{"leave", "--device", "9-9"} << 1 << int(NO_CONTROLLER)
        << "No controller in update mode has the port path or serial number '9-9'"
        << int(qsim::OpenFailure::None);
    QTest::newRow("--device empty")
        << QStringList{"leave", "--device", ""} << 1 << int(USAGE) << "Try 'quorvex-update --help'."
        << int(qsim::OpenFailure::None);
    // Were -v taken for the version, the status would be DONE; NO_CONTROLLER shows that leave ran
    // and looked for one.
    QTest::newRow("-v is verbose, not the version")
        << QStringList{"-v", "leave"} << 0 << int(NO_CONTROLLER) << "No controller in update mode"
        << int(qsim::OpenFailure::None);
    QTest::newRow("-V") << QStringList{"-V"} << 0 << int(DONE) << "quorvex-update " PROJECT_VERSION
                        << int(qsim::OpenFailure::None);
    // Its value is not taken for the command.
    QTest::newRow("--wait before the command")
        << QStringList{"--wait", "1", "leave"} << 0 << int(NO_CONTROLLER)
        << "No controller in update mode" << int(qsim::OpenFailure::None);
    QTest::newRow("--wait 0") << QStringList{"leave", "--wait", "0"} << 0 << int(NO_CONTROLLER)
                              << "No controller in update mode" << int(qsim::OpenFailure::None);
    // No controller is plugged, yet the status is USAGE and not NO_CONTROLLER: the bad value is
    // told ahead of the empty bus.
    QTest::newRow("usage error, --json")
        << QStringList{"leave", "--json", "--wait", "soon"} << 0 << int(USAGE)
        << "--wait needs a number of seconds" << int(qsim::OpenFailure::None);
    QTest::newRow("list none") << QStringList{"list"} << 0 << int(NO_CONTROLLER)
                               << "No controller in update mode was found: hold TAP + Options "
                                  "while plugging it in, then try again."
                               << int(qsim::OpenFailure::None);
    QTest::newRow("list, none at the port")
        << QStringList{"list", "--device", "garbage"} << 1 << int(NO_CONTROLLER)
        << "No controller in update mode has the port path or serial number 'garbage'"
        << int(qsim::OpenFailure::None);
    // The final line is that of the controller plugged second, so the listing has to keep that
    // order for this row to pass.
    QTest::newRow("list two") << QStringList{"list"} << 2 << int(DONE) << "\tQVX0000002\t1\t"
                              << int(qsim::OpenFailure::None);
    QTest::newRow("list by serial number")
        << QStringList{"list", "--device", "QVX0000002"} << 2 << int(DONE) << "\tQVX0000002\t"
        << int(qsim::OpenFailure::None);
    QTest::newRow("--json, two without --device")
        << QStringList{"leave", "--json"} << 2 << int(USAGE) << "choose one with --device ID."
        << int(qsim::OpenFailure::None);
    QTest::newRow("two without --device")
        << QStringList{"leave"} << 2 << int(USAGE)
        << "2 controllers are in update mode: choose one with --device ID."
        << int(qsim::OpenFailure::None);
    // There but refusing the open: told at once, without waiting out --wait.
    QTest::newRow("access refused")
        << QStringList{"leave", "--wait", "30"} << 1 << int(ACCESS)
        << "This user may not open the controller: install the udev rule"
        << int(qsim::OpenFailure::Access);
    // Same status as a refused access but another text: only the Access failure points to the udev
    // rule.
    QTest::newRow("open fails") << QStringList{"leave", "--wait", "30"} << 1 << int(ACCESS)
                                << "The controller could not be taken over"
                                << int(qsim::OpenFailure::Io);
}

// Exit statuses and final lines for command lines that need no server.
void CliOptionsTest::commandLines()
{
    // QFETCH finds a column by name and type, so a variable here and its addColumn() change
    // together.
    QFETCH(QStringList, arguments);
    QFETCH(int, controllers);
    QFETCH(int, status);
    QFETCH(QString, finalLine);
    QFETCH(int, openFailure);

    qsim::ControllerConfig config;
    // One config serves every controller of the row, so they all refuse the open or none does.
    config.openFailure = qsim::OpenFailure(openFailure);
    for (int i = 0; i < controllers; ++i)
        plug(config);
    const Run result = run(arguments);
    QCOMPARE(result.status, status);
    // A part is enough, as the rest of the line may vary; on failure both output streams are
    // shown.
    QVERIFY2(result.finalLine().contains(finalLine), qPrintable(result.out + result.err));
    // No row may write to a controller, whether its command succeeds or is refused. With 0
    // controllers there is nothing to check.
    for (qsim::SimController *controller : plugged)
        QVERIFY(controller->record().writes.empty());
}

void CliOptionsTest::helpFitsEightyColumns_data()
{
    QTest::addColumn<QString>("command");
    // The entry without a command stands for the program's own help and gets the row name
    // "program", so that a failure can be told by its row.
    for (const char *command : {"", "list", "check", "update", "install", "backup", "leave"})
        QTest::newRow(*command ? command : "program") << QString(command);
}

// Every line of every command's help fits an 80-column terminal.
void CliOptionsTest::helpFitsEightyColumns()
{
    QFETCH(QString, command);
    const Run result =
        run(command.isEmpty() ? QStringList{"--help"} : QStringList{command, "--help"});
    QCOMPARE(result.status, int(DONE));
    // Without this, empty output would pass, since the loop below would find no line that is too
    // long.
    QVERIFY(result.out.count('\n') > 5);
    for (const QString &line : result.out.split('\n'))
        QVERIFY2(line.size() <= 80, qPrintable(line));
}

// The guiless main sets up a QCoreApplication, so no display is needed. The moc include after it
// is required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(CliOptionsTest)
#include "tst_cli_options.moc"
