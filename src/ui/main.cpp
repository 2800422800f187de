#include "mainwindow.h"

#include "productnames.h"
#include "stopsignals.h"
#include "translations.h"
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
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Updates the firmware of the %1 controller.")
            .arg(APPLICATION_NAME));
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
    const QString text =
        QCoreApplication::translate("main", "%1: no usable display, so the window cannot open. "
                                            "Run it in a desktop session, or set DISPLAY or "
                                            "WAYLAND_DISPLAY.")
            .arg(QCoreApplication::applicationName());
    std::fprintf(stderr, "%s\n", qPrintable(text));
    _exit(EXIT_NO_DISPLAY);
}

// The options QApplication takes for itself, as Qt documents them: known
// here, so that the arguments are read before it exists, with or without a
// display.
struct QtOption
{
    const char *name;
    bool takesValue;
};
const QtOption QT_OPTIONS[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"session", true},
    {"display", true},
    {"geometry", true},
    {"name", true},
    {"style", true},
    {"stylesheet", true},
    {"qmljsdebugger", true},
    {"reverse", false},
    {"widgetcount", false},
};

// Prints a usage error and returns its status.
int usageError(const QString &problem)
{
    std::fprintf(stderr, "%s: %s\n%s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(problem),
                 qPrintable(QCoreApplication::translate("main", "Try --help.")));
    return EXIT_BAD_ARGUMENTS;
}

// --help, --version and usage errors need no window, nor a display. Returns
// the exit status when one of them came, else -1.
int answerWithoutWindow(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    loadTranslations();
    QCommandLineParser parser;
    describe(parser);
    // Qt's own options are words after one dash: -platform offscreen.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QtOption &qt : QT_OPTIONS) {
        QCommandLineOption option(qt.name, {}, qt.takesValue ? "value" : "");
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    if (parser.isSet("help") || parser.isSet("help-all")) {
        // The program as it is typed, not the path it was started by.
        QString help = parser.helpText();
        help.replace(qtUsageLine(app.arguments().first()), qtUsageLine(app.applicationName()));
        std::fputs(qPrintable(help), stdout);
        return 0;
    }
    if (parser.isSet("version")) {
        std::printf("%s %s\n", qPrintable(app.applicationName()),
                    qPrintable(app.applicationVersion()));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QCoreApplication::translate("main", "Unexpected argument '%1'.")
                              .arg(parser.positionalArguments().first()));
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
    loadTranslations();
    // Lets Wayland shells match the window to its desktop entry.
    QGuiApplication::setDesktopFileName(DESKTOP_FILE_NAME);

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
