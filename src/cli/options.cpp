/*
 * Turns the typed arguments into a Reading (the command, its request and the way to print) or into
 * an exit status when the run is already over. readCommandLine drives it: it rewrites the help
 * command, finds the command's name before parsing and builds a parser with just that command's
 * options. Help, version and usage errors are answered here; what remains goes through
 * checkArguments, which fills the request and refuses options that exclude each other. The option
 * objects are shared constants with untranslated text, and each parser gets translated copies of
 * them.
 */
#include "options.h"

#include "exitstatus.h"
#include "productnames.h"
#include "translations.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <unistd.h>

namespace {

const char *const PROGRAM = "quorvex-update";

// The command line's texts, translated in its one context.
QString translated(const char *text)
{
    // The context must be the one given to QT_TRANSLATE_NOOP, or the lookup finds nothing and the
    // English text comes back.
    return QCoreApplication::translate("quorvex-update", text);
}

// option, its description translated; its names stay.
QCommandLineOption translatedOption(QCommandLineOption option)
{
    // option is a copy, so the shared constant keeps its English text, which is the key for the
    // translation.
    option.setDescription(translated(option.description().toUtf8().constData()));
    return option;
}

// These constants are built before main loads a translation, so their descriptions are only marked
// for it. The last argument names the option's value; takesValue relies on it to know that an ID
// follows.
const QCommandLineOption DEVICE({"d", "device"},
                                QT_TRANSLATE_NOOP("quorvex-update",
                                                  "The controller with port path or serial number "
                                                  "ID (as list prints them)."),
                                "ID");
const QCommandLineOption JSON("json", QT_TRANSLATE_NOOP("quorvex-update",
                                                        "One JSON object per line: log, trace, "
                                                        "progress, controller, result (see the "
                                                        "manual page)."));
const QCommandLineOption VERBOSE({"v", "verbose"},
                                 QT_TRANSLATE_NOOP("quorvex-update",
                                                   "Also tell the server exchange and the DFU "
                                                   "requests; twice: every request."));
const QCommandLineOption QUIET({"q", "quiet"},
                               QT_TRANSLATE_NOOP("quorvex-update", "Only errors and the result."));
const QCommandLineOption VERSION({"V", "version"},
                                 QT_TRANSLATE_NOOP("quorvex-update", "Print the version."));
const QCommandLineOption YES({"y", "yes"},
                             QT_TRANSLATE_NOOP("quorvex-update",
                                               "Do not ask for confirmation; off a terminal, "
                                               "nothing is written without it."));
const QCommandLineOption WAIT("wait",
                              QT_TRANSLATE_NOOP("quorvex-update",
                                                "Wait up to SECONDS for the controller to appear."),
                              "SECONDS");
const QCommandLineOption
    VERIFY("verify", QT_TRANSLATE_NOOP("quorvex-update", "Read the image back after writing it and "
                                                         "compare."));
const QCommandLineOption FORCE("force",
                               QT_TRANSLATE_NOOP("quorvex-update", "Replace FILE if it exists."));
const QCommandLineOption
    ALL("all", QT_TRANSLATE_NOOP("quorvex-update",
                                 "Every controller in update mode at once, each line prefixed with "
                                 "its serial number (or port path), then a summary. Exit status: "
                                 "the first failed controller's in port order, else 0 (check: 1 "
                                 "when every one is up to date)."));

const QCommandLineOption
    WATCH("watch",
          QT_TRANSLATE_NOOP("quorvex-update",
                            "Keep running: each controller that comes in update mode once "
                            "per plugging, its lines prefixed as with --all. Ctrl-C stops "
                            "waiting, lets writes finish, prints the summary; exit status as "
                            "with --all, in the order they ended."));

// Options every command takes.
const QCommandLineOption *const COMMON_OPTIONS[] = {&DEVICE, &JSON, &VERBOSE, &QUIET, &VERSION};

// Ties a bit of Command::options to the option that a command with this bit accepts.
struct OptionRow
{
    unsigned flag;
    const QCommandLineOption *option;
};
// setUpParser declares an option only where the command has its bit, so elsewhere it is refused as
// unknown. takesValue searches the same rows: an option left out here could have its value
// mistaken for the command.
const OptionRow COMMAND_OPTIONS[] = {{OPTION_YES, &YES},       {OPTION_WAIT, &WAIT},
                                     {OPTION_VERIFY, &VERIFY}, {OPTION_FORCE, &FORCE},
                                     {OPTION_ALL, &ALL},       {OPTION_WATCH, &WATCH}};

// An option that takes the next argument as its value.
bool takesValue(const QString &argument)
{
    // The options of all commands are searched, because this runs while the command is still being
    // looked for.
    QList<const QCommandLineOption *> options(std::begin(COMMON_OPTIONS), std::end(COMMON_OPTIONS));
    for (const OptionRow &row : COMMAND_OPTIONS)
        options << row.option;
    // Only the separate form counts, such as -d or --device alone. --device=ID carries its value
    // in the same argument, so the next argument must not be skipped for it.
    for (const QCommandLineOption *option : options)
        for (const QString &name : option->names())
            if (!option->valueName().isEmpty() &&
                argument == (name.size() == 1 ? "-" : "--") + name)
                return true;
    return false;
}

// The first argument that is neither an option nor the value of one.
QString commandName(const QStringList &arguments)
{
    // Starts at 1 because argument 0 is the program. For `quorvex-update -d 1-2 update`, -d takes
    // a value, so i jumps over 1-2 and update is returned.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (takesValue(argument))
            ++i;
        else if (!argument.startsWith('-'))
            return argument;
    }
    // Empty when there are only options; readCommandLine then gives the program's help or says
    // that no command was given.
    return {};
}

// text broken between words into lines that fit the help's 80 columns when
// they start at column indent; the lines after the first are indented so.
QString wrapped(const QString &text, int indent)
{
    constexpr int HELP_COLUMNS = 80;
    QString lines;
    QString line;
    for (const QString &word : text.split(' ', Qt::SkipEmptyParts)) {
        // The 1 is the space before the word. At indent 11, a line of 60 characters takes a word
        // of 8 (11 + 60 + 1 + 8 = 80), while one of 9 starts a new line. A word too long for any
        // line is not split: it gets a line of its own.
        if (!line.isEmpty() && indent + line.size() + 1 + word.size() > HELP_COLUMNS) {
            lines += line + "\n" + QString(indent, ' ');
            line.clear();
        }
        line += (line.isEmpty() ? "" : " ") + word;
    }
    // The last line is still in line, as the loop only moves a line to lines when another follows.
    return lines + line;
}

QString exitStatusHelp()
{
    QString text = "\n" + QCoreApplication::translate("quorvex-update", "Exit status:") + "\n";
    for (int i = 0; i < EXIT_STATUS_COUNT; ++i)
        text += QString::asprintf("  %-4d%s\n", EXIT_STATUS_TABLE[i].status,
                                  qPrintable(translated(EXIT_STATUS_TABLE[i].meaning)));
    return text;
}

// `help` and `help COMMAND` are --help and `COMMAND --help`.
const char *const HELP_COMMAND = "help";

QStringList withoutHelpCommand(const QStringList &arguments)
{
    QStringList read = arguments;
    const int at = int(read.indexOf(HELP_COMMAND));
    // `help flash` becomes `flash --help`, and `help` alone becomes `--help`. In `flash help` the
    // command is flash, so help stays an argument of it.
    if (at < 0 || commandName(arguments) != HELP_COMMAND)
        return read;
    read.removeAt(at);
    read << "--help";
    return read;
}

// Where a command's summary starts in the program's help.
constexpr int COMMAND_COLUMN = 11;

QString commandLine(const char *name, const QString &summary)
{
    // Two spaces and a name padded to nine make the 11 of COMMAND_COLUMN. Change them together, or
    // the wrapped lines no longer start under the first one.
    return QString::asprintf("  %-9s%s\n", name, qPrintable(wrapped(summary, COMMAND_COLUMN)));
}

QString programHelp(QCommandLineParser &parser)
{
    // The parser was set up without a command, so its own help text covers just the common
    // options; the commands and the exit statuses are appended to it.
    QString text = parser.helpText() + "\n" +
                   QCoreApplication::translate("quorvex-update", "Commands:") + "\n";
    for (const Command &command : std::vector<Command>(COMMANDS, COMMANDS + COMMAND_COUNT))
        text += commandLine(command.name, translated(command.summary));
    text += commandLine(HELP_COMMAND, QCoreApplication::translate("quorvex-update",
                                                                  "This help, or with COMMAND that "
                                                                  "command's options."));
    return text + "\n" +
           QCoreApplication::translate("quorvex-update",
                                       "Run '%1 COMMAND --help' for a command's options.")
               .arg(PROGRAM) +
           "\n" + exitStatusHelp();
}

// A null command sets up the parser for the program as a whole: it serves the general help,
// --version and the errors for a missing or unknown command.
void setUpParser(QCommandLineParser &parser, const Command *command)
{
    parser.setApplicationDescription(
        wrapped(command ? translated(command->summary)
                        : QCoreApplication::translate("quorvex-update",
                                                      "Updates the firmware of the %1 controller "
                                                      "in update mode (hold %2 while plugging it "
                                                      "in).")
                              .arg(APPLICATION_NAME, UPGRADE_MODE_COMBO),
                0));
    for (const QCommandLineOption *option : COMMON_OPTIONS)
        parser.addOption(translatedOption(*option));
    parser.addHelpOption();
    // No command's own options are declared in this case, so parse refuses one such as --yes as
    // unknown.
    if (!command) {
        parser.addPositionalArgument(
            "command", QCoreApplication::translate("quorvex-update", "One of the commands below."),
            "COMMAND [OPTIONS] [ARGUMENT]");
        return;
    }
    for (const OptionRow &row : COMMAND_OPTIONS)
        if (command->options & row.flag)
            parser.addOption(translatedOption(*row.option));
    // Declaring positional arguments only shapes the help text. The parser does not enforce their
    // number, which is why checkArguments counts them.
    parser.addPositionalArgument(command->name,
                                 QCoreApplication::translate("quorvex-update", "The command."),
                                 command->name);
    if (command->argument)
        parser.addPositionalArgument(command->argument, translated(command->argumentHelp));
}

// The command's positional arguments and options, or a problem in words.
QString checkArguments(const Command &command, const QCommandLineParser &parser, Request *request)
{
    // A command takes either one argument or none, depending on whether it names one.
    const int expected = command.argument ? 1 : 0;
    // The first positional argument is the command itself, so mid(1) leaves what follows it. The
    // request is filled as the checks go on: after a problem it is only partly set and must not be
    // used.
    request->arguments = parser.positionalArguments().mid(1);
    if (request->arguments.size() != expected)
        return command.argument
                   ? QCoreApplication::translate("quorvex-update", "%1 needs one %2")
                         .arg(command.name, command.argument)
                   : QCoreApplication::translate("quorvex-update", "%1 takes no argument")
                         .arg(command.name);
    // A shell passes "" as an argument, so the count alone does not prove that there is a name.
    if (command.argument && request->arguments.first().isEmpty())
        return QCoreApplication::translate("quorvex-update", "%1 needs a file name as %2")
            .arg(command.name, command.argument);
    WorkerOptions &run = request->run;
    // Zero stands when --wait is absent or the command does not take it.
    run.waitSeconds = 0;
    // The command's bit is tested first because asking the parser about an option that was never
    // declared makes Qt print a warning.
    if ((command.options & OPTION_WAIT) && parser.isSet(WAIT)) {
        bool ok = false;
        run.waitSeconds = parser.value(WAIT).toInt(&ok);
        // toInt clears ok for text that is no number and for one too large for an int, so `--wait
        // 5s` is refused. So is a negative number, while 0 is accepted.
        if (!ok || run.waitSeconds < 0)
            return QCoreApplication::translate("quorvex-update",
                                               "--wait needs a number of seconds");
    }
    if (parser.isSet(QUIET) && parser.isSet(VERBOSE))
        return QCoreApplication::translate("quorvex-update",
                                           "--quiet and --verbose exclude each other");
    // value() is empty both for a missing --device and for `--device=`; isSet tells the two apart.
    // Past this check, an empty devicePath means that no controller was chosen.
    if (parser.isSet(DEVICE) && parser.value(DEVICE).isEmpty())
        return QCoreApplication::translate("quorvex-update",
                                           "--device needs a port path or a serial number");
    run.devicePath = parser.value(DEVICE);
    run.verify = (command.options & OPTION_VERIFY) && parser.isSet(VERIFY);
    request->yes = (command.options & OPTION_YES) && parser.isSet(YES);
    request->replace = (command.options & OPTION_FORCE) && parser.isSet(FORCE);
    request->all = (command.options & OPTION_ALL) && parser.isSet(ALL);
    if (request->all && parser.isSet(DEVICE))
        return QCoreApplication::translate("quorvex-update",
                                           "--all and --device exclude each other");
    request->watch = (command.options & OPTION_WATCH) && parser.isSet(WATCH);
    if (request->all && request->watch)
        return QCoreApplication::translate("quorvex-update",
                                           "--all and --watch exclude each other");
    // --all takes the controllers there at its start; waiting for them is --watch's.
    if (request->all && parser.isSet(WAIT))
        return QCoreApplication::translate(
            "quorvex-update",
            "--all takes the controllers in update mode now: --watch waits for them");
    if (request->watch && parser.isSet(DEVICE))
        return QCoreApplication::translate("quorvex-update",
                                           "--watch and --device exclude each other");
    // Holds "--watch" even when neither option is set; it is only used where one of them is, and
    // both together were refused above.
    const char *const many = request->all ? "--all" : "--watch";
    // A command without OPTION_YES has no such option to demand, so it may run on many controllers
    // without it.
    if ((request->all || request->watch) && command.options & OPTION_YES && !request->yes)
        return QCoreApplication::translate(
                   "quorvex-update", "%1 needs --yes: there is no question for each controller")
            .arg(many);
    // An empty string tells readCommandLine that the request is complete.
    return {};
}

// Chosen by standard output: `quorvex-update update | tee log` gets plain lines.
Output::Mode outputMode(const QCommandLineParser &parser)
{
    // Asked first, so --json gives objects on a terminal as well as in a pipe.
    if (parser.isSet(JSON))
        return Output::Json;
    return isatty(STDOUT_FILENO) ? Output::Terminal : Output::Plain;
}

int verbosityOf(const QCommandLineParser &parser)
{
    if (parser.isSet(QUIET))
        return Output::Quiet;
    // optionNames lists an option once for each time it was typed, so -vv and `-v --verbose` both
    // count 2. isSet could not tell once from twice.
    const QStringList names = parser.optionNames();
    const int verbose = int(names.count("v") + names.count("verbose"));
    // The cap keeps further repeats, such as -vvvv, from going beyond the highest level.
    return std::min(Output::Normal + verbose, int(Output::EveryRequest));
}

// Qt names an unknown option without its dashes: say it as it was typed.
QString parseProblem(const QCommandLineParser &parser, const QStringList &arguments)
{
    // Holds the unknown options with their dashes, in the order in which the parser reports them.
    QStringList typed;
    for (const QString &name : parser.unknownOptionNames()) {
        const QString longForm = "--" + name;
        // The name is looked for among the arguments both alone and with a value, so `--foo=1` is
        // found for foo. Anything else came from a short option: `-x` is reported as -x.
        const bool isLong = std::any_of(arguments.begin(), arguments.end(), [&](const QString &a) {
            return a == longForm || a.startsWith(longForm + "=");
        });
        typed << (isLong ? longForm : "-" + name);
    }
    // Parsing can also fail without an unknown option, as when a value is missing after --device;
    // Qt's own text then tells it.
    if (typed.isEmpty())
        return parser.errorText();
    if (typed.size() == 1)
        return QCoreApplication::translate("quorvex-update", "Unknown option '%1'.")
            .arg(typed.first());
    return QCoreApplication::translate("quorvex-update", "Unknown options: %1.")
        .arg(typed.join(", "));
}

} // namespace

bool asksForJson(const QStringList &arguments)
{
    // A plain search of the arguments for --json that needs no parser. main uses it before it
    // loads translations, and readCommandLine before it parses.
    return arguments.contains("--" + JSON.names().first());
}

// With --json the result object says it too, as it ends every run.
int usageError(const QString &problem, bool json)
{
    // The object goes through Output like any other result; the plain text goes to standard error,
    // which keeps it out of piped output.
    if (json)
        Output(Output::Json, Output::Quiet).result(EXIT_USAGE, "usage", problem, false, {});
    else
        fprintf(
            stderr, "%s: %s\n%s\n", PROGRAM, qPrintable(problem),
            qPrintable(
                QCoreApplication::translate("quorvex-update", "Try '%1 --help'.").arg(PROGRAM)));
    // Returned so that a caller can report the problem and end in one statement.
    return EXIT_USAGE;
}

// Returns -1 when there is a command to run, with reading filled, or else the exit status to end
// with. In that second case reading->command is not set here. The order of the checks matters:
// parse errors come first, then --version, an unknown command, help, and last a missing command.
int readCommandLine(const QStringList &typed, Reading *reading)
{
    const QStringList arguments = withoutHelpCommand(typed);
    // The command must be known before parsing, since it decides which options the parser accepts.
    const QString name = commandName(arguments);
    const Command *command = findCommand(name);
    QCommandLineParser parser;
    setUpParser(parser, command);
    // Set before parsing, so that a command line that cannot be parsed still gets its error as
    // JSON.
    reading->json = asksForJson(arguments);
    // parse only reports failure, whereas QCommandLineParser::process would print its own message
    // and exit the program, past usageError and its status.
    if (!parser.parse(arguments))
        return usageError(parseProblem(parser, arguments), reading->json);
    if (parser.isSet(VERSION)) {
        printf("%s %s\n", PROGRAM, QUORVEX_VERSION);
        return EXIT_DONE;
    }
    // `help flash` names no command, as `flash --help` does not.
    if (!command && !name.isEmpty())
        return usageError(
            QCoreApplication::translate("quorvex-update", "unknown command '%1'").arg(name),
            reading->json);
    // Help comes before the check for a missing command, so `--help` alone succeeds. It also comes
    // before checkArguments, so a command's help can be asked for without its argument.
    if (parser.isSet("help") || parser.isSet("help-all")) {
        QString help = command ? parser.helpText() : programHelp(parser);
        // The usage line names the program as it is typed, not by the path
        // it was started with.
        help.replace(qtUsageLine(arguments.first() + " "), qtUsageLine(PROGRAM + QString(" ")));
        // Converted to the locale's encoding, as fputs writes plain bytes.
        fputs(help.toLocal8Bit().constData(), stdout);
        return EXIT_DONE;
    }
    if (!command)
        return usageError(QCoreApplication::translate("quorvex-update", "no command given"),
                          reading->json);
    // The request is written in place, but the command, mode and verbosity are set only once it
    // has passed.
    const QString problem = checkArguments(*command, parser, &reading->request);
    if (!problem.isEmpty())
        return usageError(problem, reading->json);
    reading->command = command;
    reading->mode = outputMode(parser);
    reading->verbosity = verbosityOf(parser);
    // The request carries its own trace switch, derived here from the verbosity, so it is off with
    // --quiet and at the normal level.
    reading->request.run.trace = reading->verbosity >= Output::Verbose;
    // No exit status is negative, so -1 cannot be taken for the end of a run.
    return -1;
}
