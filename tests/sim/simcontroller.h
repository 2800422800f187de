#pragma once
// A simulated Quorvex controller in update mode (a DfuSe bootloader), reached by
// the real libusb through umockdev.
//
// Set-up: create one SimBus per process before libusb is initialised (it sets
// UMOCKDEV_DIR for the process and its children), then add controllers. A
// libusb client talks to them when it runs under the umockdev preload: a test
// binary linked with libumockdev-preload (target quorvex_sim_preload), or a
// child process started with LD_PRELOAD=libumockdev-preload.so.0 and the
// inherited UMOCKDEV_DIR (see quorvex-sim).
//
// Threads: ioctls are answered on umockdev's own thread while the client blocks
// in libusb; plugging and unplugging run on a bus thread of SimBus. Every public
// member may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qsim {

constexpr uint16_t QUORVEX_VID = 0x0413;
constexpr uint16_t QUORVEX_PID = 0x5040;

// Flash map: sectors of 16 KB from FLASH_BASE to IMAGE_BASE + 16 KB, then one
// sector of 384 KB from SECOND_ERASE_ADDRESS; the sectors below IMAGE_BASE
// (bootloader and info block) are read-only.
constexpr uint32_t FLASH_BASE = 0x08000000;
constexpr uint32_t FLASH_SIZE = 0x70000;
constexpr uint32_t INFO_BLOCK_ADDRESS = 0x08007E80;
constexpr uint32_t INFO_BLOCK_SIZE = 512;
constexpr uint32_t IMAGE_BASE = 0x0800C000;
constexpr uint32_t SECOND_ERASE_ADDRESS = 0x08010000;
constexpr uint32_t IMAGE_MAX_SIZE = 393204;
constexpr uint32_t TRANSFER_SIZE = 1024;
constexpr uint8_t ERASED = 0xFF;

constexpr const char *PRODUCT_STRING = "Quorvex DFU Bootloader";
constexpr const char *MANUFACTURER_STRING = "Quorvex";
constexpr const char *MEMORY_LAYOUT_STRING =
    "@Internal Flash  /0x08000000/03*016Ka,01*016Kg,01*384Kg";

// bmRequestType: direction bit, type field, and the two values of the DFU
// class requests (to and from interface).
constexpr uint8_t REQUEST_DIR_IN = 0x80;
constexpr uint8_t REQUEST_TYPE_MASK = 0x60;
constexpr uint8_t REQUEST_TYPE_STANDARD = 0x00;
constexpr uint8_t REQUEST_TYPE_CLASS = 0x20;
constexpr uint8_t DFU_REQUEST_OUT = 0x21;
constexpr uint8_t DFU_REQUEST_IN = 0xA1;

// DFU 1.1 class requests.
enum : uint8_t
{
    DFU_DETACH = 0,
    DFU_DNLOAD = 1,
    DFU_UPLOAD = 2,
    DFU_GETSTATUS = 3,
    DFU_CLRSTATUS = 4,
    DFU_GETSTATE = 5,
    DFU_ABORT = 6,
};

// DfuSe commands in a DNLOAD of block 0.
enum : uint8_t
{
    DFUSE_GET_COMMANDS = 0x00,
    DFUSE_SET_ADDRESS = 0x21,
    DFUSE_ERASE = 0x41,
};

// DFU 1.1 states and status codes.
enum : uint8_t
{
    STATE_IDLE = 2,
    STATE_DNLOAD_SYNC = 3,
    STATE_DNBUSY = 4,
    STATE_DNLOAD_IDLE = 5,
    STATE_MANIFEST_SYNC = 6,
    STATE_MANIFEST = 7,
    STATE_UPLOAD_IDLE = 9,
    STATE_ERROR = 10,
};
enum : uint8_t
{
    STATUS_OK = 0x00,
    STATUS_ERR_TARGET = 0x01,
    STATUS_ERR_WRITE = 0x03,
    STATUS_ERR_PROG = 0x06,
    STATUS_ERR_ADDRESS = 0x08,
    STATUS_ERR_UNKNOWN = 0x0E,
    STATUS_ERR_STALLEDPKT = 0x0F,
};

// A GETSTATUS answer: bStatus, bwPollTimeout (3 bytes), bState, iString.
constexpr uint16_t STATUS_ANSWER_SIZE = 6;
constexpr int STATUS_STATE_BYTE = 4;

// Poll timeouts the controller announces (bwPollTimeout), and for as long it
// is busy: an erase, a data block, and every other answer (set-address
// commands and the idle states). All 0 for fast tests.
struct Timings
{
    uint32_t eraseMs = 0;
    uint32_t programMs = 0;
    uint32_t statusMs = 0;
};

// Selects the class requests a fault hits: the nth request (1-based) that
// matches every field that is set (-1 = any), and `times` matching requests
// from there on (0 = all of them).
struct RequestMatch
{
    int request = -1;     // bRequest, e.g. DFU_DNLOAD
    int block = -1;       // wValue
    int command = -1;     // DfuSe command code of a block-0 DNLOAD
    int64_t address = -1; // DfuSe command address, or flash address of a data block
    int nth = 1;
    int times = 1;
};

enum class FaultKind
{
    Stall,       // the request is stalled (LIBUSB_ERROR_PIPE); the state does not change
    ShortStatus, // an IN request (a GETSTATUS) is answered with only `shortLength` bytes;
                 // an OUT request moves only that many of its bytes
    NoAnswer,    // the request never completes; libusb's timeout cancels it
    // The request is answered, and the controller reports a failure through its
    // status: a DNLOAD fails when it is carried out, a GETSTATUS reports
    // dfuERROR at once, any other request leaves dfuERROR after it. The error
    // stays until CLRSTATUS (or a replug), as DFU 1.1 has it.
    ErrorState,
    RefuseCommand, // the DfuSe command is stalled and the controller enters dfuERROR
    StayBusy,      // from this request on every GETSTATUS reports dfuDNBUSY
    Unplug,        // the controller drops off the bus when the request arrives
    CorruptByte,   // a data block is accepted and reported written, but one byte of it
                   // (at corruptOffset) lands changed in flash
    RefuseUpload,  // an UPLOAD from the image area is stalled and the controller enters
                   // dfuERROR, as with read-out protection; the info block stays readable
    ReportAppIdle, // a GETSTATUS is carried out, but its answer reports appIDLE (0), as
                   // from a controller that dropped out of update mode
    UploadToIdle,  // an UPLOAD is answered in full and the controller returns to dfuIDLE,
                   // as bootloaders do that end every upload at once
    Notify,        // the request is answered as usual after `notify` has been called (on
                   // umockdev's thread, the controller locked): a test acts at one request
    // From this request on, every GETSTATUS answer carries a changed field while
    // the controller works on as before: bStatus `answerStatus`, bState
    // `answerState`, bwPollTimeout `answerPollMs` (a broken or hostile bootloader).
    ReportStatus,
    ReportState,
    AnnouncePoll,
};

struct Fault
{
    FaultKind kind;
    RequestMatch at;
    int shortLength = 3;                    // ShortStatus
    int busyPollMs = 0;                     // StayBusy: bwPollTimeout of its answers
    int corruptOffset = 100;                // CorruptByte: offset of the changed byte in the block
    uint8_t answerStatus = STATUS_ERR_PROG; // ReportStatus
    uint8_t answerState = 0x42;             // ReportState: none of DFU 1.1's
    uint32_t answerPollMs = 0xFFFFFF;       // AnnouncePoll: the largest, about 4.7 hours
    // Notify
    std::function<void()> notify = nullptr;
};

// Request status when the controller never answered.
constexpr int NOT_ANSWERED = 1;

// One control request as the controller saw it.
struct Request
{
    int64_t timeNs; // CLOCK_MONOTONIC at submission
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    std::vector<uint8_t> data; // host-to-device data stage, or the answer sent
    int status;                // 0 done, -errno (e.g. -EPIPE stall), or NOT_ANSWERED
    bool isClass() const { return (requestType & REQUEST_TYPE_MASK) == REQUEST_TYPE_CLASS; }
};

struct Erase
{
    int64_t timeNs;
    uint32_t address;
    uint32_t sectorStart;
    uint32_t sectorSize;
};

struct BlockWrite
{
    int64_t timeNs;
    uint16_t block;
    uint32_t address;
    uint32_t length;
    uint32_t notErased; // bytes that were not 0xFF before, so the write is wrong
};

struct Record
{
    std::vector<Request> requests; // every control request, in order
    std::vector<Erase> erases;
    std::vector<BlockWrite> writes;
    bool leftDfu = false; // the leave (zero-length DNLOAD, then GETSTATUS) was done
    int earlyPolls = 0;   // GETSTATUS sent before the announced poll timeout had passed
    int plugs = 0;
    int unplugs = 0;
    int claims = 0;                             // interface claims asked for
    int faultsFired = 0;                        // requests a fault changed
    std::vector<Request> classRequests() const; // the DFU requests only
};

// How libusb_open fails on this controller.
enum class OpenFailure
{
    None,
    Access, // the node refuses opening even for root: LIBUSB_ERROR_ACCESS
    Io,     // the node is not a device: LIBUSB_ERROR_IO
};

// The DFU functional descriptor in the configuration descriptor, as STM32
// bootloaders have it unless a test changes it.
struct DfuFunctionalFields
{
    bool present = true;
    uint8_t attributes = 0x0B; // bitCanDnload | bitCanUpload | bitWillDetach
    uint16_t transferSize = TRANSFER_SIZE;
    uint16_t version = 0x011A; // DfuSe
};

struct ControllerConfig
{
    std::vector<uint8_t> infoBlock; // INFO_BLOCK_SIZE bytes; empty: defaultInfoBlock()
    Timings timings;
    std::string serial = "QVX0000001";
    OpenFailure openFailure = OpenFailure::None;
    bool claimBusy = false; // claiming an interface fails with LIBUSB_ERROR_BUSY
    bool plugged = true;    // on the bus from the start
    DfuFunctionalFields functional;
};

// The info block used when the test chooses none: a fixed, recognisable pattern.
std::vector<uint8_t> defaultInfoBlock();

// CLOCK_MONOTONIC in ns, the clock of the record's times.
int64_t nowNs();

// Lower-case hex digits, two per byte.
std::string hexBytes(const std::vector<uint8_t> &bytes);

class SimBus;
struct UsbNode;

class SimController
{
public:
    // Without a bus, for a transport of its own (a USB gadget): the caller
    // passes every control request to control(); `dropOff` is called, with
    // the controller's lock held, when the controller leaves the bus by itself
    // (an unplug fault, the reset after the leave). Only the bus members
    // below (plug to deviceAddress) need a bus.
    SimController(const ControllerConfig &config, std::function<void()> dropOff);
    struct Answer
    {
        int status; // bytes moved or -errno
        std::vector<uint8_t> data;
        bool hold; // never answered
    };
    // One control request: the 8-byte setup packet and the OUT data stage.
    Answer control(const uint8_t *setup, const std::vector<uint8_t> &out);
    // A new device on the bus: DFU state dfuIDLE, the flash kept.
    void resetOnPlug();

    // Plug in (a new device number each time, DFU state dfuIDLE, the flash
    // kept) and unplug; both return once the bus shows the change.
    void plug();
    void unplug();
    void plugAfter(int ms); // returns at once
    void unplugAfter(int ms);
    bool plugged() const;
    // USB device address while plugged (libusb_get_device_address), else 0.
    int deviceAddress() const;

    void addFault(const Fault &fault);
    void clearFaults();
    void setTimings(const Timings &timings);
    void setClaimBusy(bool busy);
    void setOpenFailure(OpenFailure failure); // applies from the next plug

    Record record() const;
    void clearRecord();
    // Waits until `done` holds for the record; false after timeoutMs.
    bool waitFor(const std::function<bool(const Record &)> &done, int timeoutMs) const;

    std::vector<uint8_t> readFlash(uint32_t address, uint32_t length) const;
    // Sets flash contents directly (e.g. an old image); not recorded.
    void loadFlash(uint32_t address, const std::vector<uint8_t> &bytes);
    uint8_t state() const;
    const std::string &serial() const { return config.serial; }
    const DfuFunctionalFields &functional() const { return config.functional; }

    ~SimController();

private:
    friend class SimBus;
    friend struct UsbNode;
    struct Model;
    SimController(SimBus &bus, const ControllerConfig &config);
    Answer standardRequest(const uint8_t *setup) const;
    bool refuseClaim() const;
    OpenFailure openFailure() const;
    void scheduleUnplug(); // from the ioctl thread: the bus thread unplugs
    void plugNow();        // on the bus thread
    void dropOff();        // on the bus thread
    void noteUnplug();

    SimBus *bus;
    std::function<void()> dropOffHandler; // without a bus
    ControllerConfig config;
    std::unique_ptr<Model> model;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    UsbNode *node = nullptr; // while plugged
};

class SimBus
{
public:
    SimBus();
    ~SimBus();
    SimBus(const SimBus &) = delete;
    SimBus &operator=(const SimBus &) = delete;

    // Devices get ports in the order they are added. libusb 1.0.26 lists the
    // device that appeared last first (all present at libusb_init: the last added).
    SimController &addController(const ControllerConfig &config = {});
    // Another USB device with its own ids; it answers no request.
    void addOtherDevice(uint16_t vid, uint16_t pid);
    std::string rootDir() const;

private:
    friend class SimController;
    friend struct UsbNode;
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace qsim
