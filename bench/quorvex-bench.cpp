// quorvex-bench MODE [options]: measurements for bench/run.sh, printed as
// key=value lines.
//
//   transport-cost [N]  a libusb client to run under quorvex-sim: times N
//                       back-to-back GETSTATUS requests, N walks of the bus as
//                       the tool's device scan does them, and N opens
//   sleep-cost MS [N]   how much later than asked N sleeps of MS ms end
//   gui [options]       the real window and worker in this process against the
//                       simulated controller and the local update server on
//                       port 80 (run it in the update host's namespace):
//                       processor use while the worker waits for a missing
//                       controller, then the GUI thread's timer lateness
//                       during a whole update
//     --erase-ms N --program-ms N --status-ms N   the controller's timings
//     --image-size N                              bytes of the image written
//     --wait-s N                                  seconds of waiting measured
#include "dfu.h"
#include "mainwindow.h"
#include "simcontroller.h"
#include "sleepms.h"
#include "updateserver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int DEFAULT_SAMPLES = 2000;
constexpr int DEFAULT_SLEEPS = 300;
constexpr uint32_t VERSION_1_2_3 = 0x00010203;
constexpr int INTERFACE = 0;
constexpr int SAMPLE_INTERVAL_MS = 1;
constexpr int64_t NS_PER_MS = 1000000;
constexpr int64_t NS_PER_S = 1000000000;
constexpr int MS_PER_S = 1000;
constexpr int RUN_TIMEOUT_MS = 120000;
constexpr int CHECK_INTERVAL_MS = 10;
constexpr double P99 = 0.99;
constexpr double P50 = 0.50;
const char *const WAITING_LINE = "Waiting for";
const char *const SUCCESS_LINE = "Successfully programmed";

using Clock = std::chrono::steady_clock;

int64_t nsOf(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

int64_t nsSince(Clock::time_point start)
{
    return nsOf(Clock::now() - start);
}

int64_t quantile(std::vector<int64_t> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

void printStats(const char *name, const std::vector<int64_t> &ns)
{
    int64_t sum = 0;
    for (int64_t v : ns)
        sum += v;
    printf("%s_median_ns=%lld\n%s_mean_ns=%lld\n", name, (long long)quantile(ns, P50), name,
           (long long)(ns.empty() ? 0 : sum / int64_t(ns.size())));
}

// Times `samples` calls of `step`; a step that fails ends the measurement.
std::vector<int64_t> timeEach(int samples, const std::function<bool()> &step)
{
    std::vector<int64_t> ns;
    for (int i = 0; i < samples; ++i) {
        const auto start = Clock::now();
        if (!step())
            break;
        ns.push_back(nsSince(start));
    }
    return ns;
}

// The bus walk of the tool's device scan, without its pauses.
bool walkBus()
{
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0)
        return false;
    bool found = false;
    for (libusb_device **dev = list; *dev && !found; ++dev) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(*dev, &desc) != 0)
            break;
        found = desc.idVendor == qsim::QUORVEX_VID && desc.idProduct == qsim::QUORVEX_PID;
    }
    libusb_free_device_list(list, 1);
    return found;
}

libusb_device_handle *openController()
{
    return libusb_open_device_with_vid_pid(nullptr, qsim::QUORVEX_VID, qsim::QUORVEX_PID);
}

int transportCost(int samples)
{
    if (libusb_init(nullptr) < 0)
        return 1;
    libusb_device_handle *handle = openController();
    if (!handle || libusb_claim_interface(handle, INTERFACE) != 0) {
        fprintf(stderr, "quorvex-bench: no simulated controller (run it under quorvex-sim)\n");
        return 1;
    }
    const auto status = timeEach(samples, [&] { return get_status(handle, INTERFACE) >= 0; });
    libusb_close(handle);
    const auto walk = timeEach(samples, walkBus);
    const auto open = timeEach(samples, [] {
        libusb_device_handle *h = openController();
        libusb_close(h);
        return h != nullptr;
    });
    libusb_exit(nullptr);
    printf("samples=%d\n", samples);
    printStats("status_request", status);
    printStats("bus_walk", walk);
    printStats("open", open);
    return status.size() == size_t(samples) ? 0 : 1;
}

// The system's own oversleep, through the tool's sleep_ms.
int sleepCost(int ms, int samples)
{
    const auto ns = timeEach(samples, [&] {
        sleep_ms(ms);
        return true;
    });
    std::vector<int64_t> over;
    for (int64_t v : ns)
        over.push_back(v - ms * NS_PER_MS);
    printStats("oversleep", over);
    return 0;
}

struct GuiOptions
{
    qsim::Timings timings;
    int imageSize = int(qsim::IMAGE_MAX_SIZE);
    int waitS = 10;
};

GuiOptions parseGuiOptions(int argc, char **argv)
{
    GuiOptions o;
    const std::map<std::string, std::function<void(long)>> setters = {
        {"--erase-ms", [&](long v) { o.timings.eraseMs = uint32_t(v); }},
        {"--program-ms", [&](long v) { o.timings.programMs = uint32_t(v); }},
        {"--status-ms", [&](long v) { o.timings.statusMs = uint32_t(v); }},
        {"--image-size", [&](long v) { o.imageSize = int(v); }},
        {"--wait-s", [&](long v) { o.waitS = int(v); }},
    };
    for (int i = 2; i + 1 < argc; i += 2) {
        const auto setter = setters.find(argv[i]);
        if (setter == setters.end()) {
            fprintf(stderr, "quorvex-bench: unknown option %s\n", argv[i]);
            exit(2);
        }
        setter->second(strtol(argv[i + 1], nullptr, 0));
    }
    return o;
}

// Runs the event loop until `done` holds or timeoutMs have passed.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(CHECK_INTERVAL_MS, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

std::set<std::string> threadIds()
{
    const QStringList entries =
        QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::set<std::string> ids;
    for (const QString &e : entries)
        ids.insert(e.toStdString());
    return ids;
}

std::string threadName(const std::string &tid)
{
    std::ifstream in("/proc/self/task/" + tid + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Time the thread has run on a processor, from the scheduler's statistics.
int64_t threadCpuNs(const std::string &tid)
{
    std::ifstream in("/proc/self/task/" + tid + "/schedstat");
    long long ns = -1;
    in >> ns;
    return ns;
}

int64_t processCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * NS_PER_S + t.tv_nsec;
}

class Bench
{
public:
    explicit Bench(const GuiOptions &options) : options(options)
    {
        qsim::ControllerConfig config;
        config.timings = options.timings;
        controller = &bus.addController(config);
    }

    int run(int argc, char **argv)
    {
        if (!server.listen("127.0.0.1", testserver::DEFAULT_PORT)) {
            fprintf(stderr, "quorvex-bench: cannot listen on port %d\n", testserver::DEFAULT_PORT);
            return 1;
        }
        QApplication app(argc, argv);
        MainWindow window;
        window.show();
        search = window.findChild<QPushButton *>("pb_startStopSearch");
        pane = window.findChild<QTextEdit *>("te_outputWindow");
        const bool waited = measureWaiting();
        const bool updated = measureLatency();
        if (!waited || !updated)
            fprintf(stderr, "quorvex-bench: log pane:\n%s\n", qPrintable(pane->toPlainText()));
        return waited && updated ? 0 : 1;
    }

private:
    // Clicks the search button and answers the question with Yes; `beforeYes`
    // runs while the question is open.
    void searchAndAnswerYes(const std::function<void()> &beforeYes)
    {
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->button(QMessageBox::Yes)) {
                fprintf(stderr, "quorvex-bench: no question but: %s\n",
                        box ? qPrintable(box->text()) : "no dialog");
                if (box)
                    box->close();
                return;
            }
            beforeYes();
            box->button(QMessageBox::Yes)->click();
        });
        search->click();
    }

    bool runEnded()
    {
        return spinUntil([&] { return !search->isEnabled(); }, RUN_TIMEOUT_MS) &&
               spinUntil([&] { return search->isEnabled(); }, RUN_TIMEOUT_MS);
    }

    // The controller is there for the device check and gone when the worker
    // starts; the worker then waits for it.
    bool measureWaiting()
    {
        const std::set<std::string> before = threadIds();
        searchAndAnswerYes([&] { controller->unplug(); });
        if (!spinUntil([&] { return pane->toPlainText().contains(WAITING_LINE); },
                       RUN_TIMEOUT_MS)) {
            fprintf(stderr, "quorvex-bench: the worker did not wait for the controller\n");
            return false;
        }
        std::vector<std::string> workers;
        for (const std::string &tid : threadIds())
            if (!before.count(tid) && threadName(tid) == "QThread")
                workers.push_back(tid);
        const int64_t workerStart = workers.size() == 1 ? threadCpuNs(workers[0]) : -1;
        const int64_t processStart = processCpuNs();
        const auto start = Clock::now();
        QEventLoop idle; // one timer, so that the harness itself adds no wake-ups
        QTimer::singleShot(options.waitS * MS_PER_S, Qt::PreciseTimer, &idle, &QEventLoop::quit);
        idle.exec();
        const int64_t wallNs = nsSince(start);
        printf("wait_wall_ns=%lld\n", (long long)wallNs);
        printf("wait_process_cpu_ns=%lld\n", (long long)(processCpuNs() - processStart));
        if (workerStart >= 0)
            printf("wait_worker_cpu_ns=%lld\n", (long long)(threadCpuNs(workers[0]) - workerStart));
        auto answer = std::async(std::launch::async, [&] {
            return server.serveOne(
                testserver::frameAnswer(testserver::upToDatePackage(VERSION_1_2_3)));
        });
        controller->plug();
        const bool ended = runEnded();
        answer.wait();
        return ended && replug();
    }

    // The controller drops off the bus when it leaves update mode; the next
    // run needs it back.
    bool replug()
    {
        if (!controller->waitFor([](const qsim::Record &r) { return r.leftDfu; }, RUN_TIMEOUT_MS))
            return false;
        spinUntil([&] { return !controller->plugged(); }, RUN_TIMEOUT_MS);
        controller->plug();
        controller->clearRecord();
        return true;
    }

    // Lateness of a 1 ms timer on the GUI thread from the Yes to the end of the run.
    bool measureLatency()
    {
        std::mt19937 random(1);
        testserver::Bytes image(size_t(options.imageSize));
        for (auto &b : image)
            b = static_cast<unsigned char>(random());
        auto answer = std::async(std::launch::async, [&] {
            return server.serveOne(
                testserver::frameAnswer(testserver::imagePackage(image, VERSION_1_2_3)));
        });
        std::vector<int64_t> lateness;
        QTimer sampler;
        sampler.setTimerType(Qt::PreciseTimer);
        sampler.setInterval(SAMPLE_INTERVAL_MS);
        auto last = Clock::now();
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            lateness.push_back(
                std::max<int64_t>(0, nsOf(now - last) - SAMPLE_INTERVAL_MS * NS_PER_MS));
            last = now;
        });
        const auto start = Clock::now();
        searchAndAnswerYes([&] {
            last = Clock::now();
            sampler.start();
        });
        const bool ended = runEnded();
        sampler.stop();
        answer.wait();
        const bool written =
            pane->toPlainText().contains(SUCCESS_LINE) &&
            controller->readFlash(qsim::IMAGE_BASE, uint32_t(image.size())) == image;
        printf("update_wall_ns=%lld\nupdate_written=%d\nlatency_samples=%zu\n",
               (long long)nsSince(start), written ? 1 : 0, lateness.size());
        printf("latency_p50_ns=%lld\nlatency_p99_ns=%lld\nlatency_max_ns=%lld\n",
               (long long)quantile(lateness, P50), (long long)quantile(lateness, P99),
               (long long)quantile(lateness, 1.0));
        return ended && written;
    }

    GuiOptions options;
    qsim::SimBus bus; // before the window initialises libusb
    qsim::SimController *controller = nullptr;
    testserver::UpdateServer server;
    QPushButton *search = nullptr;
    QTextEdit *pane = nullptr;
};

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "transport-cost")
        return transportCost(argc > 2 ? atoi(argv[2]) : DEFAULT_SAMPLES);
    if (mode == "sleep-cost" && argc > 2)
        return sleepCost(atoi(argv[2]), argc > 3 ? atoi(argv[3]) : DEFAULT_SLEEPS);
    if (mode == "gui")
        return Bench(parseGuiOptions(argc, argv)).run(argc, argv);
    fprintf(stderr, "usage: quorvex-bench transport-cost [N] | sleep-cost MS [N] |\n"
                    "       gui [--erase-ms N] [--program-ms N] [--status-ms N] [--image-size N] "
                    "[--wait-s N]\n");
    return 2;
}
