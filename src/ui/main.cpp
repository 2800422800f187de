#include "mainwindow.h"

#include "constants.h"
#include "stopsignals.h"
#include "version.h"

#include <QApplication>
#include <QCommandLineParser>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int EXIT_NO_DISPLAY = 1;
constexpr int EXIT_BAD_ARGUMENTS = 2;
const char *const ACCESSIBILITY_ALWAYS_ON = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON";

QtMessageHandler defaultHandler = nullptr;

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription("Updates the firmware of the " + APPLICATION_NAME +
                                     " controller.");
    parser.addHelpOption();
    parser.addVersionOption();
}

// Qt ends with a fatal message and a core dump when its platform plugin cannot
// start, e.g. without a display: say so plainly and exit instead.
void noWindowSystem(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        defaultHandler(type, context, message);
        return;
    }
    std::fprintf(stderr,
                 "%s: no usable display, so the window cannot open. Run it in a "
                 "desktop session, or set DISPLAY or WAYLAND_DISPLAY.\n",
                 qPrintable(QCoreApplication::applicationName()));
    _exit(EXIT_NO_DISPLAY);
}

// --help and --version need no window, nor a display. Returns the exit
// status when one of them was given, else -1. QApplication has not removed
// its own options (-platform, -style...) yet, so unknown ones are fine here.
int answerWithoutWindow(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    describe(parser);
    parser.parse(app.arguments());
    if (parser.isSet("help") || parser.isSet("help-all")) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet("version")) {
        std::printf("%s %s\n", qPrintable(app.applicationName()),
                    qPrintable(app.applicationVersion()));
        return 0;
    }
    return -1;
}

// Qt 5 joins a running accessibility bus only if a screen reader was on as
// the window started: it reads that once and misses a screen reader started
// later, or one that did not say so. Joining whenever the bus runs, as GTK
// programs do, lets a screen reader find the window every time.
void joinAccessibilityBus()
{
    if (!qEnvironmentVariableIsSet(ACCESSIBILITY_ALWAYS_ON))
        qputenv(ACCESSIBILITY_ALWAYS_ON, "1");
}

} // namespace

int main(int argc, char **argv)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 always scales.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    // On a scaled screen icons come from their larger images (the icon file
    // holds 16 to 256 px), not blown up from the smaller ones; Qt 6 always does.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
#endif
    QCoreApplication::setApplicationVersion(QUORVEX_VERSION);
    const int answered = answerWithoutWindow(argc, argv);
    if (answered >= 0)
        return answered;

    // Qt's warnings and each log line go to standard error: a reader gone from
    // it (a pager quit) must fail those writes, not end the program, perhaps
    // in a flash write.
    std::signal(SIGPIPE, SIG_IGN);
    joinAccessibilityBus();
    defaultHandler = qInstallMessageHandler(noWindowSystem);
    QApplication app(argc, argv);
    qInstallMessageHandler(defaultHandler);
    // Lets Wayland shells match the window to its desktop entry.
    QGuiApplication::setDesktopFileName(DESKTOP_FILE_NAME);

    QCommandLineParser parser;
    describe(parser);
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "%s: %s\nTry --help.\n", qPrintable(app.applicationName()),
                     qPrintable(parser.errorText()));
        return EXIT_BAD_ARGUMENTS;
    }

    MainWindow window(nullptr);
    window.show();
    // A logout sends SIGTERM, a closed terminal SIGHUP: they and every other
    // stop close the window as its Close does, after a flash write has
    // finished. A message box still open must not keep the program. SIGUSR1
    // ends nothing: the window's bar shows the progress.
    StopSignals stops;
    QObject::connect(&stops, &StopSignals::stopRequested, &window, [&window] {
        if (window.close())
            QApplication::quit();
    });
    return app.exec();
}
