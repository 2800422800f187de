// quorvex-update as a user runs it. The question before a write, on a terminal.
#include "clifixture.h"
#include "randombytes.h"
#include "testfiles.h"

#include <QRegularExpression>

// Runs the update program on a terminal against a simulated controller and checks the question it
// asks before it writes. One test lets the update command fetch its package from a served answer;
// the other gives the install command a package file and types the answer at the prompt. Both are
// driven by rows that pair the typed bytes with the expected exit status, then compare the output
// and the controller's record of writes. A controller is plugged in before the program starts, and
// the cleanup after each row tears the fixture down again.
class CliQuestionTest : public CliFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    void cleanup() { tearDown(); }
    void questionAfterTheServerAnswered_data();
    void questionAfterTheServerAnswered();
    void promptAnswers_data();
    void promptAnswers();
};

void CliQuestionTest::questionAfterTheServerAnswered_data()
{
    QTest::addColumn<bool>("upToDate");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("written");

    QTest::newRow("yes") << false << QByteArray("y\n") << int(DONE) << true;
    QTest::newRow("no") << false << QByteArray("n\n") << int(DECLINED) << false;
    QTest::newRow("nothing typed") << false << QByteArray("\n") << int(DECLINED) << false;
    QTest::newRow("up to date: no question") << true << QByteArray() << int(DONE) << false;
}

// On a terminal, update asks once the server has said what it would write.
void CliQuestionTest::questionAfterTheServerAnswered()
{
    QFETCH(bool, upToDate);
    QFETCH(QByteArray, typed);
    QFETCH(int, status);
    QFETCH(bool, written);

    qsim::SimController &controller = plug();
    const Bytes image = randomBytes(IMAGE_SIZE, 15);
    // The answer is set up before the program starts, because the program asks for it as soon as
    // it runs.
    auto served =
        serve(testserver::frameAnswer(upToDate ? testserver::upToDatePackage(VERSION_1_2_3)
                                               : testserver::imagePackage(image, VERSION_1_2_3)));
    const Run result = runOnTerminal(QString("%1 update").arg(QUORVEX_UPDATE), 80, typed);
    QCOMPARE(result.status, status);
    QVERIFY(served.get().complete);
    const QString question = "Write version 1.2.3 (20000 bytes) to the controller? [y/N]";
    QCOMPARE(result.out.count(question), upToDate ? 0 : 1);
    // Asked after the server answered.
    QVERIFY(upToDate ||
            result.out.indexOf("Checking for update...") < result.out.indexOf(question));
    QCOMPARE(!controller.record().writes.empty(), written);
    // Only the declined rows are bound by this check: with "n" or an empty line the controller
    // must still be in update mode. When something was written or the firmware was up to date, the
    // condition holds whatever the controller did.
    QVERIFY(!controller.record().leftDfu || written || upToDate);
}

void CliQuestionTest::promptAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("finalLine");
    QTest::newRow("yes") << QByteArray("Y\n") << int(DONE) << "The new firmware is written";
    const QString declined = "Nothing was written; the controller stays in update mode.";
    QTest::newRow("no") << QByteArray("n\n") << int(DECLINED) << declined;
    QTest::newRow("empty") << QByteArray("\n") << int(DECLINED) << declined;
    // A terminal turns this byte at the start of a line into end of input, so the program reads no
    // answer and no newline is echoed after the prompt.
    QTest::newRow("Ctrl-D") << QByteArray("\x04") << int(DECLINED) << declined;
}

// Without --yes, install asks on the terminal (script gives it one) and
// writes only after a yes.
void CliQuestionTest::promptAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QString, finalLine);
    qsim::SimController &controller = plug();
    const QString file = dir.filePath("package.qpk");
    writeFile(file, testserver::imagePackage(randomBytes(IMAGE_SIZE, 16), VERSION_1_2_3));
    ShellProcess process;
    // The -e option makes script end with the exit status of the command it runs; without it the
    // status check below would see the status of script itself.
    start(process, {"-qec", QString("%1 install %2").arg(QUORVEX_UPDATE, file), "/dev/null"},
          "script");
    QVERIFY(waitForOutput(process, "[y/N] "));
    process.write(answer);
    const Run result = finish(process);
    QCOMPARE(result.status, status);
    QVERIFY2(result.out.contains(finalLine), qPrintable(result.out));
    // On a line of its own, also when the answer ended none.
    QVERIFY2(!result.out.contains(QRegularExpression("\\[y/N\\] [^\r\n]*" + finalLine)),
             qPrintable(result.out));
    QCOMPARE(controller.record().writes.empty(), status != DONE);
}

QTEST_GUILESS_MAIN(CliQuestionTest)
#include "tst_cli_question.moc"
