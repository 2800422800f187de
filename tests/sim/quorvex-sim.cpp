// quorvex-sim [options] -- COMMAND...
// Runs an unmodified COMMAND against a simulated Quorvex controller and tells
// afterwards what the controller saw. Exits with the command's exit status;
// SIGINT and SIGTERM sent to it are passed on to the command.
#include "simcontroller.h"
#include "simoptions.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qsim;

namespace {

constexpr const char *PRELOAD = "libumockdev-preload.so.0";
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SIGNAL_BASE = 128;
const int FORWARDED[] = {SIGINT, SIGTERM};

const char *const USAGE =
    "usage: quorvex-sim [options] -- COMMAND...\n"
    "Options for the bus:\n"
    "  --controllers N        N controllers on the bus (default 1)\n"
    "  --other-device VID:PID another USB device on the bus, listed first\n"
    "  --record FILE          what happened, one line per event (see below)\n"
    "Options for each controller, or after --controller K for the Kth alone:\n"
    "  --controller K         the options up to the next --controller are controller K's\n"
    "  --serial TEXT          its USB serial number (default QVX0000001, QVX0000002, ...)\n"
    "  --info-block FILE      the 512-byte info block at 0x08007E80\n"
    "  --flash-image FILE     flash contents from 0x0800C000 at the start\n"
    "  --erase-ms N           poll timeout and duration of an erase\n"
    "  --program-ms N         poll timeout and duration of a data block\n"
    "  --status-ms N          poll timeout of every other answer\n"
    "  --transfer-size N      wTransferSize of its DFU descriptor; longer transfers stall\n"
    "  --fault KIND[:SEL]     switch a fault on; KIND is stall, short-status, no-answer,\n"
    "                         error-state, refuse-command, stay-busy or unplug; SEL is\n"
    "                         comma-separated request=N, block=N, command=N, address=N,\n"
    "                         nth=N, times=N (0: all from nth on), length=N, poll-ms=N\n"
    "                         also corrupt-byte (SEL offset=N: the byte of the block that\n"
    "                         lands changed) and refuse-upload, which pass over requests\n"
    "                         other than data blocks and image-area uploads; and\n"
    "                         report-status (SEL status=N), report-state (state=N) and\n"
    "                         announce-poll (announce-ms=N): from the request on, every\n"
    "                         status answer carries that bStatus, bState or bwPollTimeout\n"
    "  --claim-busy           claiming the interface fails with LIBUSB_ERROR_BUSY\n"
    "  --open-failure KIND    access or io: opening the controller fails\n"
    "  --plug-after-ms N      the controller appears N ms after the command starts\n"
    "  --unplug-after-ms N    it drops off the bus N ms after the command starts\n"
    "                         (both may be repeated; a controller whose first such\n"
    "                         event is a plug is not on the bus at the start)\n"
    "  --save-flash FILE      the image area (393204 bytes from 0x0800C000) afterwards;\n"
    "                         with several controllers, after --controller K only\n"
    "Record lines, tab-separated, times in ns of CLOCK_MONOTONIC; each controller's\n"
    "lines follow its own controller line:\n"
    "  controller K SERIAL\n"
    "  request TIME bmRequestType bRequest wValue wIndex wLength STATUS DATA-HEX\n"
    "  erase TIME ADDRESS SECTOR-START SECTOR-SIZE\n"
    "  write TIME BLOCK ADDRESS LENGTH NOT-ERASED-BYTES\n"
    "  left-dfu 0|1\n";

// An option and its value ("" for a flag), as given.
using Setting = std::pair<std::string, std::string>;

struct BusEvent
{
    int afterMs;
    bool plug;
};

struct ControllerOptions
{
    ControllerConfig config;
    std::vector<uint8_t> flashImage;
    std::vector<Fault> faults;
    std::vector<BusEvent> events; // in the order of their times
    std::string saveFlashFile;
};

struct Options
{
    int controllers = 1;
    std::vector<Setting> common;                     // for every controller
    std::map<int, std::vector<Setting>> ownSettings; // after --controller K
    std::vector<std::pair<uint16_t, uint16_t>> otherDevices;
    std::string recordFile;
    char **command = nullptr;
};

[[noreturn]] void usage(const std::string &problem)
{
    fprintf(stderr, "quorvex-sim: %s\n%s", problem.c_str(), USAGE);
    exit(EXIT_USAGE);
}

// The shared text forms, with this program's usage message on bad text.
template <typename F> auto orUsage(F parse) -> decltype(parse())
{
    try {
        return parse();
    } catch (const std::invalid_argument &e) {
        usage(e.what());
    }
}

long number(const std::string &text)
{
    return orUsage([&] { return parseNumber(text); });
}

// Applies one controller option; false when it is none.
bool apply(ControllerOptions &c, const Setting &setting)
{
    const std::string &arg = setting.first;
    const std::string &value = setting.second;
    if (orUsage([&] { return applyDeviceOption(c.config, c.flashImage, arg, value); }))
        return true;
    if (arg == "--claim-busy")
        c.config.claimBusy = true;
    else if (arg == "--fault")
        c.faults.push_back(orUsage([&] { return parseFault(value); }));
    else if (arg == "--open-failure" && (value == "access" || value == "io"))
        c.config.openFailure = value == "access" ? OpenFailure::Access : OpenFailure::Io;
    else if (arg == "--plug-after-ms" || arg == "--unplug-after-ms")
        c.events.push_back({static_cast<int>(number(value)), arg == "--plug-after-ms"});
    else if (arg == "--save-flash")
        c.saveFlashFile = value;
    else
        return false;
    return true;
}

std::string defaultSerial(int k)
{
    char serial[16];
    snprintf(serial, sizeof serial, "QVX%07d", k);
    return serial;
}

// Controller k's options (1-based): the common ones, then its own.
ControllerOptions controllerOptions(const Options &o, int k)
{
    ControllerOptions c;
    c.config.serial = defaultSerial(k);
    std::vector<Setting> settings = o.common;
    if (o.ownSettings.count(k))
        for (const Setting &s : o.ownSettings.at(k))
            settings.push_back(s);
    for (const Setting &s : settings)
        if (!apply(c, s))
            usage("unknown option " + s.first + " " + s.second);
    std::stable_sort(c.events.begin(), c.events.end(),
                     [](const BusEvent &a, const BusEvent &b) { return a.afterMs < b.afterMs; });
    return c;
}

void check(const Options &o)
{
    if (o.controllers < 1)
        usage("--controllers needs at least 1");
    for (const auto &own : o.ownSettings)
        if (own.first < 1 || own.first > o.controllers)
            usage("no controller " + std::to_string(own.first));
    for (const Setting &s : o.common)
        if (s.first == "--save-flash" && o.controllers > 1)
            usage("--save-flash with several controllers goes after --controller K");
}

Options parse(int argc, char **argv)
{
    Options o;
    std::vector<Setting> *settings = &o.common;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            if (i + 1 >= argc)
                usage("no command");
            o.command = argv + i + 1;
            check(o);
            return o;
        }
        if (arg == "--claim-busy") {
            settings->emplace_back(arg, "");
            continue;
        }
        if (i + 1 >= argc)
            usage("missing value for " + arg);
        const std::string value = argv[++i];
        if (arg == "--controllers")
            o.controllers = static_cast<int>(number(value));
        else if (arg == "--controller")
            settings = &o.ownSettings[static_cast<int>(number(value))];
        else if (arg == "--other-device" && value.find(':') != std::string::npos)
            o.otherDevices.emplace_back(number("0x" + value.substr(0, value.find(':'))),
                                        number("0x" + value.substr(value.find(':') + 1)));
        else if (arg == "--record")
            o.recordFile = value;
        else
            settings->emplace_back(arg, value);
    }
    usage("no -- before the command");
}

// Puts ITEM first in a colon-separated environment variable.
void prepend(const char *variable, const std::string &item)
{
    const char *old = getenv(variable);
    setenv(variable, (old && *old ? item + ":" + old : item).c_str(), 1);
}

volatile sig_atomic_t childPid = 0;

// A terminal's Ctrl-C reaches the whole foreground group, the command too;
// a kill aimed at this process is passed on, so that the command stops as
// its user asked, and the record and flash are still written afterwards.
void forward(int signal, siginfo_t *info, void *)
{
    if (info->si_code != SI_KERNEL && childPid > 0)
        kill(childPid, signal);
}

sigset_t forwardedSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : FORWARDED)
        sigaddset(&set, signal);
    return set;
}

// Blocked from the start in every thread, so that a forwarded signal waits
// until the main thread knows the command's pid.
void blockForwarded()
{
    const sigset_t set = forwardedSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void forwardStops()
{
    struct sigaction action = {};
    action.sa_sigaction = forward;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : FORWARDED)
        sigaction(signal, &action, nullptr);
}

// The command starts as a shell would start it: GLib ignores SIGPIPE in this
// process, and ignored signals would be inherited across exec.
void defaultDispositions()
{
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

int runCommand(char **command)
{
    forwardStops();
    const pid_t child = fork();
    if (child == 0) {
        defaultDispositions();
        prepend("LD_PRELOAD", PRELOAD);
#ifdef __SANITIZE_ADDRESS__
        // An instrumented command finds the preload ahead of the sanitizer
        // runtime. The preload wraps file, socket and ioctl calls only and hands
        // them on to the runtime's interceptors, so the order is harmless; the
        // runtime in LD_PRELOAD would instead put every program the command
        // starts under the sanitizer, dfu-util with its own leaks too.
        prepend("ASAN_OPTIONS", "verify_asan_link_order=0");
#endif
        execvp(command[0], command);
        fprintf(stderr, "quorvex-sim: cannot run %s: %s\n", command[0], strerror(errno));
        _exit(127);
    }
    childPid = child;
    const sigset_t set = forwardedSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // Waited for without reaping first: a reaped pid may be reused, and
    // must not receive a forwarded signal.
    siginfo_t ended;
    while (waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    childPid = 0;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_SIGNAL_BASE + WTERMSIG(status);
}

void writeRecords(const std::vector<SimController *> &controllers, const std::string &path)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        fprintf(stderr, "quorvex-sim: cannot write %s\n", path.c_str());
        return;
    }
    for (size_t k = 0; k < controllers.size(); ++k) {
        fprintf(f, "controller\t%zu\t%s\n", k + 1, controllers[k]->serial().c_str());
        writeRecord(controllers[k]->record(), f);
    }
    fclose(f);
}

void saveFlash(const SimController &controller, const std::string &path)
{
    const std::vector<uint8_t> image = controller.readFlash(IMAGE_BASE, IMAGE_MAX_SIZE);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), image.size());
}

SimController &addController(SimBus &bus, const ControllerOptions &c)
{
    ControllerConfig config = c.config;
    config.plugged = c.events.empty() || !c.events.front().plug;
    SimController &controller = bus.addController(config);
    controller.loadFlash(IMAGE_BASE, c.flashImage);
    for (const Fault &f : c.faults)
        controller.addFault(f);
    for (const BusEvent &e : c.events) {
        if (e.plug)
            controller.plugAfter(e.afterMs);
        else
            controller.unplugAfter(e.afterMs);
    }
    return controller;
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parse(argc, argv);
    blockForwarded();
    std::vector<ControllerOptions> each;
    for (int k = 1; k <= o.controllers; ++k)
        each.push_back(controllerOptions(o, k));
    SimBus bus;
    for (const auto &d : o.otherDevices)
        bus.addOtherDevice(d.first, d.second);
    std::vector<SimController *> controllers;
    for (const ControllerOptions &c : each)
        controllers.push_back(&addController(bus, c));
    const int status = runCommand(o.command);
    for (size_t k = 0; k < controllers.size(); ++k) {
        const std::string who = controllers.size() == 1
                                    ? "quorvex-sim: "
                                    : "quorvex-sim: " + controllers[k]->serial() + ": ";
        printSummary(controllers[k]->record(), who);
        if (!each[k].saveFlashFile.empty())
            saveFlash(*controllers[k], each[k].saveFlashFile);
    }
    if (!o.recordFile.empty())
        writeRecords(controllers, o.recordFile);
    return status;
}
