// quorvex-gadget --ffs DIR [options]
// The simulated Quorvex controller of quorvex-sim as a real USB device: a
// FunctionFS function of a configfs gadget bound to dummy_hcd's device side,
// so that the kernel's USB core, usbfs and udev on the host side meet it.
// Runs until SIGTERM or SIGINT, then tells what the controller saw.
// Meanwhile SIGUSR1 saves the --record and --save-flash files, and SIGUSR2
// plugs the controller in again in update mode (as a person holding the
// buttons while plugging it in does).
#include "simcontroller.h"
#include "simdescriptors.h"
#include "simoptions.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qsim;

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SETUP = 1;
constexpr const char *GADGET = "/sys/kernel/config/usb_gadget/quorvex";
constexpr const char *FUNCTION = "quorvex"; // the FunctionFS instance
constexpr uint16_t LANGUAGE_EN_US = 0x0409;
// The configuration descriptor's own bytes at the front of dfuConfigDescriptor(). They are cut off
// before FunctionFS gets the rest, because the kernel builds that descriptor itself from the
// configfs gadget.
constexpr size_t CONFIG_HEADER_SIZE = 9;
constexpr size_t INTERFACE_STRING_BYTE = 8; // iInterface in the interface descriptor
constexpr uint8_t FIRST_FUNCTION_STRING = 1;
constexpr size_t SETUP_SIZE = 8;

const char *const USAGE =
    "usage: quorvex-gadget --ffs DIR [options]\n"
    "  --ffs DIR              where to mount the FunctionFS instance (must exist)\n"
    "  --udc NAME             the device controller to bind (default dummy_udc.0)\n"
    "  --serial TEXT, --info-block FILE, --flash-image FILE, --erase-ms N,\n"
    "  --program-ms N, --status-ms N, --fault KIND[:SEL], --plug-after-ms N, --record FILE,\n"
    "  --save-flash FILE      as quorvex-sim has them (see quorvex-sim --help);\n"
    "                         an unplug fault unbinds the gadget\n"
    "  --leave-pid PID        after the leave the controller comes back in\n"
    "                         application mode with product id PID (hex)\n"
    "FunctionFS acknowledges an OUT data stage (a DNLOAD's) before the model sees it:\n"
    "stall, short-status and no-answer faults need a request= other than 1, and\n"
    "refuse-command tells its refusal through dfuERROR at the next GETSTATUS.\n";

struct Options
{
    std::string ffs;
    std::string udc = "dummy_udc.0";
    ControllerConfig config;
    std::vector<uint8_t> flashImage;
    std::vector<Fault> faults;
    int plugAfterMs = 0;
    // Negative means that the controller stays off the bus after the leave.
    int leavePid = -1;
    std::string recordFile;
    std::string saveFlashFile;
};

[[noreturn]] void usage(const std::string &problem)
{
    fprintf(stderr, "quorvex-gadget: %s\n%s", problem.c_str(), USAGE);
    exit(EXIT_USAGE);
}

// Prints errno as it stands, so call it directly after the failing call, before anything else can
// change errno.
[[noreturn]] void die(const std::string &what)
{
    fprintf(stderr, "quorvex-gadget: %s: %s\n", what.c_str(), strerror(errno));
    exit(EXIT_SETUP);
}

// A stall, a short transfer or no answer cannot follow a data stage that
// FunctionFS has already acknowledged; a silently dropped block is not what a
// device does.
Fault deliverable(const Fault &f)
{
    // A negative request names no particular request, so it might hit a DNLOAD too. Only the
    // request number is looked at: a fault aimed at a DNLOAD without a data stage is refused as
    // well.
    const bool mayHitData = f.at.request < 0 || f.at.request == DFU_DNLOAD;
    const bool needsEarlyAnswer = f.kind == FaultKind::Stall || f.kind == FaultKind::ShortStatus ||
                                  f.kind == FaultKind::NoAnswer;
    if (needsEarlyAnswer && mayHitData)
        throw std::invalid_argument(
            "stall, short-status and no-answer faults need request= other than 1");
    return f;
}

// The options shared with quorvex-sim are tried first; what applyDeviceOption() does not take is
// matched here. Bad input throws std::invalid_argument, which parse() turns into the usage text
// and exit code 2. The value of --leave-pid gets its "0x" here, so "1234" is read as 0x1234.
void option(Options &o, const std::string &arg, const std::string &value)
{
    if (applyDeviceOption(o.config, o.flashImage, arg, value))
        return;
    if (arg == "--ffs")
        o.ffs = value;
    else if (arg == "--udc")
        o.udc = value;
    else if (arg == "--fault")
        o.faults.push_back(deliverable(parseFault(value)));
    else if (arg == "--plug-after-ms")
        o.plugAfterMs = static_cast<int>(parseNumber(value));
    else if (arg == "--leave-pid")
        o.leavePid = static_cast<int>(parseNumber("0x" + value));
    else if (arg == "--record")
        o.recordFile = value;
    else if (arg == "--save-flash")
        o.saveFlashFile = value;
    else
        throw std::invalid_argument("unknown option " + arg + " " + value);
}

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            fputs(USAGE, stdout);
            exit(0);
        }
        // Every option but --help takes a value, so the arguments are consumed in pairs.
        if (i + 1 >= argc)
            usage("missing value for " + arg);
        try {
            option(o, arg, argv[++i]);
        } catch (const std::invalid_argument &e) {
            usage(e.what());
        }
    }
    if (o.ffs.empty())
        usage("no --ffs");
    return o;
}

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream out(path);
    out << text;
    // The text has to reach the kernel before the check below: a configfs attribute refuses a bad
    // value at the write itself, and a refusal met only when the stream is destroyed would go
    // unnoticed.
    out.flush();
    if (!out)
        die("cannot write " + path);
}

std::string hex4(uint16_t value)
{
    // Six characters and the terminating zero: 0x409 becomes "0x0409".
    char text[8];
    snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

void makeDir(const std::string &path)
{
    // A directory left by an earlier run is used again, so the tool can start over an existing
    // gadget.
    if (mkdir(path.c_str(), 0755) < 0 && errno != EEXIST)
        die("cannot make " + path);
}

// The configfs gadget: the device descriptor's ids and strings, one
// configuration holding the FunctionFS function.
void makeGadget()
{
    const std::string g = GADGET;
    const std::string function = g + "/functions/ffs." + FUNCTION;
    // Order matters: making a directory in configfs creates the attribute files written next, and
    // the function must exist before it can be linked into the configuration.
    makeDir(g);
    writeText(g + "/idVendor", hex4(QUORVEX_VID));
    writeText(g + "/idProduct", hex4(QUORVEX_PID));
    writeText(g + "/bcdDevice", hex4(0x2200));
    writeText(g + "/bcdUSB", hex4(0x0200));
    makeDir(g + "/strings/0x409");
    writeText(g + "/strings/0x409/manufacturer", MANUFACTURER_STRING);
    writeText(g + "/strings/0x409/product", PRODUCT_STRING);
    makeDir(g + "/configs/c.1");
    writeText(g + "/configs/c.1/bmAttributes", "0xc0");
    // This also registers the FunctionFS instance under the name that start() mounts, so it must
    // come before the mount.
    makeDir(function);
    if (symlink(function.c_str(), (g + "/configs/c.1/ffs." + FUNCTION).c_str()) < 0 &&
        errno != EEXIST)
        die("cannot link the function");
}

// Least significant byte first, as FunctionFS expects its headers: 2 is appended as 02 00 00 00.
void append32(std::vector<uint8_t> &d, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites four bytes already in place, so d must hold at least at + 4 bytes. It fills in a
// block's length once the block is complete.
void put32(std::vector<uint8_t> &d, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// FunctionFS v2 descriptors: the DFU interface and its functional descriptor
// (those of quorvex-sim's configuration) for full and high speed.
std::vector<uint8_t> functionDescriptors()
{
    std::vector<uint8_t> body = dfuConfigDescriptor();
    body.erase(body.begin(), body.begin() + CONFIG_HEADER_SIZE);
    // Valid only after the erase above: the interface descriptor now starts at index 0, so its
    // iInterface is byte 8.
    body[INTERFACE_STRING_BYTE] = FIRST_FUNCTION_STRING; // numbered per function
    constexpr uint32_t DESCRIPTORS_PER_SPEED = 2;
    std::vector<uint8_t> d;
    append32(d, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    // Placeholder for the total length, filled in at offset 4 below. The header takes 20 bytes
    // (magic, length, flags, two counts), so a body of N bytes gives 20 + 2N.
    append32(d, 0);
    append32(d, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    append32(d, DESCRIPTORS_PER_SPEED);
    append32(d, DESCRIPTORS_PER_SPEED);
    // The same bytes serve both speeds, full speed first: the interface and its functional
    // descriptor name no endpoint whose packet size would differ.
    d.insert(d.end(), body.begin(), body.end());
    d.insert(d.end(), body.begin(), body.end());
    put32(d, 4, static_cast<uint32_t>(d.size()));
    return d;
}

// The interface string: the DfuSe memory layout.
std::vector<uint8_t> functionStrings()
{
    std::vector<uint8_t> d;
    append32(d, FUNCTIONFS_STRINGS_MAGIC);
    append32(d, 0);
    append32(d, 1); // strings
    append32(d, 1); // languages
    d.push_back(static_cast<uint8_t>(LANGUAGE_EN_US));
    d.push_back(static_cast<uint8_t>(LANGUAGE_EN_US >> 8));
    // The + 1 takes the terminating zero along, which is how FunctionFS finds the end of the
    // string.
    d.insert(d.end(), MEMORY_LAYOUT_STRING,
             MEMORY_LAYOUT_STRING + strlen(MEMORY_LAYOUT_STRING) + 1);
    put32(d, 4, static_cast<uint32_t>(d.size()));
    return d;
}

void saveAs(const std::string &path, const std::function<void(FILE *)> &write)
{
    const std::string part = path + ".part";
    FILE *f = fopen(part.c_str(), "w");
    if (f)
        write(f);
    // fclose() writes out what is still buffered, so a full disk shows here and the rename is
    // skipped, leaving an earlier file untouched. A failure is only reported, so the gadget keeps
    // running.
    if (!f || fclose(f) != 0 || rename(part.c_str(), path.c_str()) < 0)
        fprintf(stderr, "quorvex-gadget: cannot write %s\n", path.c_str());
}

// The simulated controller on the kernel's bus. Call start(), then run(), which returns with the
// gadget unbound, then report(). The model decides each answer; this class carries it through ep0
// and turns unplugging and leaving into unbinding the gadget.
class Gadget
{
public:
    // The model's callback only sets a flag. answer() acts on it after the reply has gone out,
    // since unbinding inside the callback would cut off the request being answered.
    explicit Gadget(const Options &o)
        : options(o), controller(o.config, [this] { dropOffRequested = true; })
    {
        controller.loadFlash(IMAGE_BASE, o.flashImage);
        for (const Fault &f : o.faults)
            controller.addFault(f);
    }

    void start()
    {
        makeGadget();
        writeText(std::string(GADGET) + "/strings/0x409/serialnumber", options.config.serial);
        if (mount(FUNCTION, options.ffs.c_str(), "functionfs", 0, nullptr) < 0 && errno != EBUSY)
            die("cannot mount FunctionFS on " + options.ffs);
        ep0 = open((options.ffs + "/ep0").c_str(), O_RDWR);
        if (ep0 < 0)
            die("cannot open ep0");
        // FunctionFS takes the descriptors first and the strings second, and the gadget can be
        // bound only when it has both.
        writeAll(functionDescriptors(), "descriptors");
        writeAll(functionStrings(), "strings");
        usleep(static_cast<useconds_t>(options.plugAfterMs) * 1000);
        bind(QUORVEX_PID);
    }

    // Answers control requests until a stop signal arrives.
    void run(int signals)
    {
        pollfd fds[] = {{ep0, POLLIN, 0}, {signals, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                die("poll");
            signalfd_siginfo signal;
            // main() has blocked these signals, so they arrive here as data, between two requests
            // and never in the middle of one.
            if (fds[1].revents && read(signals, &signal, sizeof signal) == sizeof signal) {
                if (signal.ssi_signo == SIGUSR1)
                    save();
                else if (signal.ssi_signo == SIGUSR2)
                    replug();
                else
                    break;
            }
            // Other events, such as enable or suspend, are read and dropped; left unread, they
            // would make poll() return at once again and again.
            usb_functionfs_event event;
            if (fds[0].revents && read(ep0, &event, sizeof event) == sizeof event &&
                event.type == FUNCTIONFS_SETUP)
                answer(reinterpret_cast<const uint8_t *>(&event.u.setup));
        }
        unbind();
    }

    // The files asked for; each appears whole, under its name at once.
    void save() const
    {
        if (!options.recordFile.empty())
            saveAs(options.recordFile, [this](FILE *f) { writeRecord(controller.record(), f); });
        if (!options.saveFlashFile.empty())
            saveAs(options.saveFlashFile, [this](FILE *f) {
                const std::vector<uint8_t> image = controller.readFlash(IMAGE_BASE, IMAGE_MAX_SIZE);
                fwrite(image.data(), 1, image.size(), f);
            });
    }

    void report() const
    {
        printSummary(controller.record(), "quorvex-gadget: ");
        save();
    }

private:
    void writeAll(const std::vector<uint8_t> &bytes, const char *what)
    {
        // FunctionFS takes each block in one write, so a short count is a failure and not a reason
        // to write the rest.
        if (write(ep0, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            die(std::string("FunctionFS refused the ") + what);
    }

    void bind(uint16_t pid)
    {
        // The host starts reading descriptors as soon as the UDC is written, so the product id and
        // the model's state must be set before that.
        writeText(std::string(GADGET) + "/idProduct", hex4(pid));
        // The product id alone decides the mode: --leave-pid with the bootloader's own id brings
        // the controller back in update mode, with the model reset.
        if (pid == QUORVEX_PID)
            controller.resetOnPlug();
        appMode = pid != QUORVEX_PID;
        writeText(std::string(GADGET) + "/UDC", options.udc);
        bound = true;
    }

    void unbind()
    {
        // The kernel refuses to unbind a gadget that is not bound, and writeText() would then end
        // the program; the flag lets replug() follow a leave. The newline stands for an empty
        // name, as an empty text would cause no write at all.
        if (bound)
            writeText(std::string(GADGET) + "/UDC", "\n");
        bound = false;
    }

    // I/O in the wrong direction stalls the request.
    void stall(bool in)
    {
        if (in)
            (void)!read(ep0, nullptr, 0);
        else
            (void)!write(ep0, nullptr, 0);
    }

    void answer(const uint8_t *setup)
    {
        const bool in = setup[0] & REQUEST_DIR_IN;
        // wLength, low byte first: bytes 00 08 give 2048.
        const uint16_t length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
        if (appMode)
            return stall(in); // the application answers none of the bootloader's requests
        std::vector<uint8_t> out;
        if (!in && length > 0) {
            out.resize(length);
            const ssize_t n = read(ep0, out.data(), length);
            // A short read passes on what came, a failed one an empty block.
            out.resize(n > 0 ? size_t(n) : 0);
        }
        dropOffRequested = false;
        const SimController::Answer a = controller.control(setup, out);
        if (a.status == -ESHUTDOWN) // unplugged at this request: no answer
            return unbind();
        // Neither data nor a stall is sent, so the host waits until its own timeout.
        if (a.hold)
            return;
        // An OUT request with data matches no branch, whatever its status: the read above has
        // already completed it. Without data, an accepted OUT request is acknowledged by the empty
        // read.
        if (a.status < 0 && (in || length == 0))
            stall(in);
        else if (in)
            (void)!write(ep0, a.data.data(), a.data.size());
        else if (length == 0)
            (void)!read(ep0, nullptr, 0);
        if (dropOffRequested)
            leave();
    }

    // Plugged in again in update mode, as a person holding the buttons does.
    void replug()
    {
        unbind();
        bind(QUORVEX_PID);
    }

    // The reset after the leave: off the bus, and back as the application if asked.
    void leave()
    {
        unbind();
        if (options.leavePid >= 0)
            bind(static_cast<uint16_t>(options.leavePid));
    }

    Options options;
    SimController controller;
    int ep0 = -1;
    bool bound = false;
    bool appMode = false;
    bool dropOffRequested = false;
};

} // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGUSR1);
    sigaddset(&handled, SIGUSR2);
    // Blocked before the setup starts: a stop signal during the --plug-after-ms pause stays
    // pending until run() reads it, instead of killing the process without a report.
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signals = signalfd(-1, &handled, SFD_CLOEXEC);
    Gadget gadget(options);
    gadget.start();
    gadget.run(signals);
    gadget.report();
    return 0;
}
