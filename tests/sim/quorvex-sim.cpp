// quorvex-sim [options] -- COMMAND...
// Runs an unmodified COMMAND against a simulated Quorvex controller and tells
// afterwards what the controller saw. Exits with the command's exit status.
#include "simcontroller.h"
#include "simoptions.h"

#include <cerrno>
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

using namespace qsim;

namespace {

constexpr const char *PRELOAD = "libumockdev-preload.so.0";
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SIGNAL_BASE = 128;

const char *const USAGE =
    "usage: quorvex-sim [options] -- COMMAND...\n"
    "  --info-block FILE      the 512-byte info block at 0x08007E80\n"
    "  --flash-image FILE     flash contents from 0x0800C000 at the start\n"
    "  --erase-ms N           poll timeout and duration of an erase\n"
    "  --program-ms N         poll timeout and duration of a data block\n"
    "  --status-ms N          poll timeout of every other answer\n"
    "  --fault KIND[:SEL]     switch a fault on; KIND is stall, short-status, no-answer,\n"
    "                         error-state, refuse-command, stay-busy or unplug; SEL is\n"
    "                         comma-separated request=N, block=N, command=N, address=N,\n"
    "                         nth=N, times=N (0: all from nth on), length=N, poll-ms=N\n"
    "                         also corrupt-byte (SEL offset=N: the byte of the block that\n"
    "                         lands changed) and refuse-upload, which pass over requests\n"
    "                         other than data blocks and image-area uploads\n"
    "  --claim-busy           claiming the interface fails with LIBUSB_ERROR_BUSY\n"
    "  --open-failure KIND    access or io: opening the controller fails\n"
    "  --plug-after-ms N      the controller appears N ms after the command starts\n"
    "  --other-device VID:PID another USB device on the bus, listed first\n"
    "  --record FILE          what happened, one line per event (see below)\n"
    "  --save-flash FILE      the image area (393204 bytes from 0x0800C000) afterwards\n"
    "Record lines, tab-separated, times in ns of CLOCK_MONOTONIC:\n"
    "  request TIME bmRequestType bRequest wValue wIndex wLength STATUS DATA-HEX\n"
    "  erase TIME ADDRESS SECTOR-START SECTOR-SIZE\n"
    "  write TIME BLOCK ADDRESS LENGTH NOT-ERASED-BYTES\n"
    "  left-dfu 0|1\n";

struct Options
{
    ControllerConfig config;
    std::vector<uint8_t> flashImage;
    std::vector<Fault> faults;
    int plugAfterMs = -1;
    std::vector<std::pair<uint16_t, uint16_t>> otherDevices;
    std::string recordFile;
    std::string saveFlashFile;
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

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            if (i + 1 >= argc)
                usage("no command");
            o.command = argv + i + 1;
            return o;
        }
        if (arg == "--claim-busy") {
            o.config.claimBusy = true;
            continue;
        }
        if (i + 1 >= argc)
            usage("missing value for " + arg);
        const std::string value = argv[++i];
        if (arg == "--info-block")
            o.config.infoBlock = orUsage([&] { return readBinaryFile(value); });
        else if (arg == "--flash-image")
            o.flashImage = orUsage([&] { return readBinaryFile(value); });
        else if (arg == "--erase-ms")
            o.config.timings.eraseMs = static_cast<uint32_t>(number(value));
        else if (arg == "--program-ms")
            o.config.timings.programMs = static_cast<uint32_t>(number(value));
        else if (arg == "--status-ms")
            o.config.timings.statusMs = static_cast<uint32_t>(number(value));
        else if (arg == "--fault")
            o.faults.push_back(orUsage([&] { return parseFault(value); }));
        else if (arg == "--open-failure" && (value == "access" || value == "io"))
            o.config.openFailure = value == "access" ? OpenFailure::Access : OpenFailure::Io;
        else if (arg == "--plug-after-ms")
            o.plugAfterMs = static_cast<int>(number(value));
        else if (arg == "--other-device" && value.find(':') != std::string::npos)
            o.otherDevices.emplace_back(number("0x" + value.substr(0, value.find(':'))),
                                        number("0x" + value.substr(value.find(':') + 1)));
        else if (arg == "--record")
            o.recordFile = value;
        else if (arg == "--save-flash")
            o.saveFlashFile = value;
        else
            usage("unknown option " + arg + " " + value);
    }
    usage("no -- before the command");
}

// Puts ITEM first in a colon-separated environment variable.
void prepend(const char *variable, const std::string &item)
{
    const char *old = getenv(variable);
    setenv(variable, (old && *old ? item + ":" + old : item).c_str(), 1);
}

int runCommand(char **command)
{
    const pid_t child = fork();
    if (child == 0) {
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
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_SIGNAL_BASE + WTERMSIG(status);
}

} // namespace

int main(int argc, char **argv)
{
    Options o = parse(argc, argv);
    SimBus bus;
    for (const auto &d : o.otherDevices)
        bus.addOtherDevice(d.first, d.second);
    o.config.plugged = o.plugAfterMs < 0;
    SimController &controller = bus.addController(o.config);
    controller.loadFlash(IMAGE_BASE, o.flashImage);
    for (const Fault &f : o.faults)
        controller.addFault(f);
    if (o.plugAfterMs >= 0)
        controller.plugAfter(o.plugAfterMs);
    const int status = runCommand(o.command);
    const Record record = controller.record();
    printSummary(record, "quorvex-sim");
    if (!o.recordFile.empty() && !writeRecord(record, o.recordFile))
        fprintf(stderr, "quorvex-sim: cannot write %s\n", o.recordFile.c_str());
    if (!o.saveFlashFile.empty()) {
        const std::vector<uint8_t> image = controller.readFlash(IMAGE_BASE, IMAGE_MAX_SIZE);
        std::ofstream(o.saveFlashFile, std::ios::binary)
            .write(reinterpret_cast<const char *>(image.data()), image.size());
    }
    return status;
}
