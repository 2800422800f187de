// The command line in other languages, against the simulated controller and
// the local server: its plain lines in the session's language; its --json
// output and exit statuses as in English.
#include "clifixture.h"
#include "germansession.h"
#include "randombytes.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>

namespace {

const char *const ENGLISH = "C.UTF-8";
constexpr int IMAGE_SEED = 7;

// --json output without what differs from run to run: times, how many
// progress objects the pace let through, and the port path (each plugging
// takes the next port).
QString withoutTimings(const QString &json)
{
    QStringList lines = json.split('\n');
    lines.erase(
        std::remove_if(lines.begin(), lines.end(),
                       [](const QString &line) { return line.contains("\"type\":\"progress\""); }),
        lines.end());
    return lines.join('\n').replace(QRegularExpression("\"(time|path)\":\"[^\"]*\""),
                                    "\"\\1\":\"\"");
}

// Plain lines, each run of lines that differ only in their numbers (the
// progress, told as the pace lets it through) as one.
QStringList plainLines(const QString &text)
{
    QStringList lines;
    QString previousShape;
    for (const QString &line : text.split('\n')) {
        const QString shape = QString(line).replace(QRegularExpression("\\d+"), "#");
        if (shape != previousShape)
            lines << line;
        previousShape = shape;
    }
    return lines;
}

} // namespace

class TestI18nCli : public CliFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }
    void cleanup() { tearDown(); }

    void commandLine_data();
    void commandLine();
    void cLocaleKeepsEnglish();
    void questionTakesTheLanguagesYes_data();
    void questionTakesTheLanguagesYes();

private:
    void runUnder(const char *locale, const QStringList &arguments, bool update, Run *result);
};

void TestI18nCli::commandLine_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("update");
    QTest::addColumn<QString>("translated");

    QTest::newRow("usage error") << QByteArray(GERMAN) << QStringList{"update", "--bogus"} << false
                                 << "quorvex-update: Unbekannte Option „--bogus“.";
    QTest::newRow("usage error, French")
        << QByteArray("fr_FR.UTF-8") << QStringList{"update", "--bogus"} << false
        << "quorvex-update: Option inconnue « --bogus ».";
    QTest::newRow("update") << QByteArray(GERMAN) << QStringList{"update", "--yes"} << true
                            << "Die neue Firmware ist geschrieben, und der Controller startet "
                               "mit ihr neu.";
    QTest::newRow("no controller")
        << QByteArray(GERMAN) << QStringList{"update", "--yes"} << false
        << "quorvex-update: Kein Controller im Update-Modus gefunden: Halten Sie beim Einstecken "
           "TAP + Options gedrückt und versuchen Sie es dann erneut.";
    QTest::newRow("usage error, --json")
        << QByteArray(GERMAN) << QStringList{"--json", "update", "--bogus"} << false << QString();
    QTest::newRow("update, --json")
        << QByteArray(GERMAN) << QStringList{"--json", "update", "--yes"} << true << QString();
}

// The same command line in English and in the locale: the same exit status;
// with --json the same output; else each line translated, and the line given.
void TestI18nCli::commandLine()
{
    QFETCH(QByteArray, locale);
    QFETCH(QStringList, arguments);
    QFETCH(bool, update);
    QFETCH(QString, translated);

    Run english, translation;
    runUnder(ENGLISH, arguments, update, &english);
    runUnder(locale, arguments, update, &translation);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(translation.status == english.status,
             qPrintable(QString("exit status %1 in English, %2 in %3:\n%4%5")
                            .arg(english.status)
                            .arg(translation.status)
                            .arg(QString(locale), translation.out, translation.err)));
    if (arguments.contains("--json")) {
        QCOMPARE(withoutTimings(translation.out), withoutTimings(english.out));
        QCOMPARE(translation.err, english.err);
        return;
    }
    for (const QString Run::*stream : {&Run::out, &Run::err}) {
        const QString problem =
            leftInEnglish(plainLines(english.*stream), plainLines(translation.*stream));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    QVERIFY2((translation.out + translation.err).split('\n').contains(translated),
             qPrintable(translation.out + translation.err));
}

// As gettext does, the C locale keeps the source texts whatever LANGUAGE asks.
void TestI18nCli::cLocaleKeepsEnglish()
{
    qputenv("LANGUAGE", "de");
    Run english;
    runUnder(ENGLISH, {"update", "--bogus"}, false, &english);
    qunsetenv("LANGUAGE");
    QVERIFY2(english.err.startsWith("quorvex-update: Unknown option '--bogus'."),
             qPrintable(english.err));
}

void TestI18nCli::questionTakesTheLanguagesYes_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QString>("choices");
    QTest::addColumn<int>("status");
    QTest::newRow("German yes") << QByteArray(GERMAN) << QByteArray("j\n") << "[j/N]" << int(DONE);
    QTest::newRow("English yes in German")
        << QByteArray(GERMAN) << QByteArray("y\n") << "[j/N]" << int(DONE);
    QTest::newRow("German no") << QByteArray(GERMAN) << QByteArray("n\n") << "[j/N]"
                               << int(DECLINED);
    QTest::newRow("French yes") << QByteArray("fr_FR.UTF-8") << QByteArray("o\n") << "[o/N]"
                                << int(DONE);
}

// The question offers the language's yes letter and takes it, and the English one.
void TestI18nCli::questionTakesTheLanguagesYes()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, typed);
    QFETCH(QString, choices);
    QFETCH(int, status);
    const QByteArray session = qgetenv(LOCALE_VARIABLE);
    qputenv(LOCALE_VARIABLE, locale);
    plug();
    auto served = serve(testserver::frameAnswer(
        testserver::imagePackage(randomBytes(IMAGE_SIZE, IMAGE_SEED), VERSION_1_2_3)));
    const Run result = runOnTerminal(QString("exec %1 update").arg(QUORVEX_UPDATE), 80, typed);
    qputenv(LOCALE_VARIABLE, session);
    QVERIFY(served.get().complete);
    QVERIFY2(result.out.contains("? " + choices + " "), qPrintable(result.out));
    QVERIFY2(result.status == status,
             qPrintable(QString("exit status %1:\n%2").arg(result.status).arg(result.out)));
}

// A run under locale, with a controller in update mode and an update on the
// server if update.
void TestI18nCli::runUnder(const char *locale, const QStringList &arguments, bool update,
                           Run *result)
{
    const QByteArray session = qgetenv(LOCALE_VARIABLE);
    qputenv(LOCALE_VARIABLE, locale);
    std::future<testserver::Request> served;
    if (update) {
        plug();
        served = serve(testserver::frameAnswer(
            testserver::imagePackage(randomBytes(IMAGE_SIZE, IMAGE_SEED), VERSION_1_2_3)));
    }
    *result = run(arguments);
    qputenv(LOCALE_VARIABLE, session);
    tearDown();
    if (update)
        QVERIFY(served.get().complete);
}

int main(int argc, char **argv)
{
    return runInGermanSession<QCoreApplication, TestI18nCli>(argc, argv);
}

#include "tst_i18n_cli.moc"
