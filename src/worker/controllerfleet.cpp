/*
 * Runs one engine call on one or several controllers, each through an EngineRun of its own, and
 * keeps how each ended. one() and all() work from the first listing of the bus, start their runs
 * and wait in a local event loop; watch() lists the bus again as its timer ticks and starts a run
 * for each controller that came. All three announce a run before starting it and pass its end
 * through tell(), which fills the list that summary() counts.
 */
#include "controllerfleet.h"

#include "constants.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace {
// How often a watch looks for controllers that came.
constexpr int WATCH_POLL_MS = 100;
} // namespace

// bus is kept as a reference and must outlive the fleet; options are copied.
ControllerFleet::ControllerFleet(const UsbContext &bus, const WorkerOptions &options,
                                 QObject *parent)
    : QObject(parent), bus(bus), options(options)
{
}

ControllerFleet::~ControllerFleet() = default;

const QVector<ControllerInfo> &ControllerFleet::present()
{
    // A flag and not a test for an empty list: with no controller there, the bus would otherwise
    // be listed at each call.
    if (!listed)
        here = describeControllers(CONTROLLER_VID, CONTROLLER_PID);
    listed = true;
    return here;
}

QVector<ControllerInfo> ControllerFleet::chosen(const QString &choice)
{
    return chooseControllers(present(), choice);
}

// A controller there is run by its port path: the engine neither reads its
// serial number again nor takes another one.
void ControllerFleet::one(const EngineRun::Call &call)
{
    const QVector<ControllerInfo> fitting = chosen(options.devicePath);
    WorkerOptions own = options;
    if (fitting.size() == 1)
        own.devicePath = fitting.first().portPath;
    runs.push_back(std::make_unique<EngineRun>(bus, own));
    EngineRun &run = *runs.back();
    emit runStarted(&run, {});
    QEventLoop wait;
    connect(&run, &EngineRun::finished, &wait, &QEventLoop::quit);
    run.start(call);
    wait.exec();
    ControllerInfo used{0, 0, run.worker().controllerPath(), {}};
    for (const ControllerInfo &c : here)
        if (c.portPath == used.portPath)
            used = c;
    tell(run, used, {});
}

void ControllerFleet::all(const EngineRun::Call &call)
{
    const QVector<ControllerInfo> controllers = present();
    std::vector<EngineRun *> started;
    for (const ControllerInfo &c : controllers) {
        started.push_back(&add(c));
        emit runStarted(started.back(), nameOf(c, controllers));
    }
    QEventLoop wait;
    size_t running = started.size();
    for (EngineRun *run : started)
        connect(run, &EngineRun::finished, &wait, [&running, &wait] {
            if (--running == 0)
                wait.quit();
        });
    for (EngineRun *run : started)
        run->start(call);
    // A quit() before exec() is lost, so with no controller, or with every run already ended,
    // waiting would never return.
    if (running > 0)
        wait.exec();
    for (size_t i = 0; i < started.size(); ++i)
        tell(*started[i], controllers[int(i)], nameOf(controllers[int(i)], controllers));
}

void ControllerFleet::watch(const EngineRun::Call &call)
{
    QEventLoop wait;
    loop = &wait;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &wait, [this, &call] { look(call); });
    look(call);
    poll.start(WATCH_POLL_MS);
    // If stop() came before this point and no run is going on, nothing would be left to quit the
    // loop.
    if (!stopping || !busy.isEmpty())
        wait.exec();
    loop = nullptr;
}

void ControllerFleet::stop()
{
    // Never set back: a later watch() on this fleet starts nothing.
    stopping = true;
    for (const auto &run : runs)
        run->stop();
    if (loop && busy.isEmpty())
        loop->quit();
}

ControllerFleet::Summary ControllerFleet::summary() const
{
    Summary counts;
    counts.runs = int(ended.size());
    // Three runs, the second up to date and the third failed, give firstFailure 2 and done() 3 - 1
    // - 1 = 1.
    for (size_t i = 0; i < ended.size(); ++i) {
        if (isFailure(ended[i].outcome) && counts.firstFailure < 0)
            counts.firstFailure = int(i);
        counts.failed += isFailure(ended[i].outcome);
        counts.upToDate += ended[i].outcome == Outcome::UpToDate;
    }
    return counts;
}

EngineRun &ControllerFleet::add(const ControllerInfo &controller)
{
    WorkerOptions own = options;
    own.devicePath = controller.portPath;
    runs.push_back(std::make_unique<EngineRun>(bus, own));
    return *runs.back();
}

void ControllerFleet::tell(EngineRun &run, const ControllerInfo &controller, const QString &name)
{
    // The outcome is copied because a watch lets the run go later. The reference sent along holds
    // only until the next push_back().
    ended.push_back({controller, name, run.worker().outcome()});
    emit runEnded(&run, ended.back());
}

// Its serial number, unless it has none or one of others shares it: then its
// port path, which no other has.
QString ControllerFleet::nameOf(const ControllerInfo &controller,
                                const QVector<ControllerInfo> &others) const
{
    // Two controllers with the same serial number on two ports are both named by port; the port
    // test keeps one from matching itself.
    const bool shared =
        std::any_of(others.begin(), others.end(), [&controller](const ControllerInfo &other) {
            return other.portPath != controller.portPath && other.serial == controller.serial;
        });
    return controller.serial.isEmpty() || shared ? controller.portPath : controller.serial;
}

// One listing of the bus; the serial numbers of the controllers that came.
void ControllerFleet::look(const EngineRun::Call &call)
{
    // Here and not when they end: a run must not be destroyed inside its own finished signal.
    told.clear();
    if (stopping)
        return;
    const QVector<ControllerInfo> now = describeControllers(CONTROLLER_VID, CONTROLLER_PID, seen);
    // One that left comes back as a new appearance.
    seen.erase(std::remove_if(seen.begin(), seen.end(),
                              [&](const QString &path) {
                                  const auto at = [&path](const ControllerInfo &c) {
                                      return c.portPath == path;
                                  };
                                  // A path with a run on it stays seen while the controller is off
                                  // the bus, so a restart during the run does not count as a new
                                  // plugging.
                                  return std::none_of(now.begin(), now.end(), at) &&
                                         std::none_of(busy.begin(), busy.end(), at);
                              }),
               seen.end());
    QVector<ControllerInfo> came;
    for (const ControllerInfo &c : now)
        if (!seen.contains(c.portPath))
            came << c;
    busy << came;
    for (const ControllerInfo &c : came) {
        seen << c.portPath;
        EngineRun &run = add(c);
        // busy already holds everything that came in this look, so two newcomers sharing a serial
        // number both get their port paths.
        const QString name = nameOf(c, busy);
        emit runStarted(&run, name);
        connect(&run, &EngineRun::finished, this, [this, runAt = &run, c, name] {
            busy.erase(std::find_if(busy.begin(), busy.end(), [&c](const ControllerInfo &b) {
                return b.portPath == c.portPath;
            }));
            tell(*runAt, c, name);
            release(runAt);
            if (stopping && busy.isEmpty() && loop)
                loop->quit();
        });
        run.start(call);
    }
}

void ControllerFleet::release(EngineRun *run)
{
    const auto own =
        std::find_if(runs.begin(), runs.end(), [run](const auto &r) { return r.get() == run; });
    // Moved before erase(), which then destroys an empty pointer and leaves the run alive.
    told.push_back(std::move(*own));
    runs.erase(own);
}
