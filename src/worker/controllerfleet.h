#pragma once

#include "controllers.h"
#include "enginerun.h"
#include "outcome.h"

#include <QObject>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

// One engine call on the controllers a front end chose: the one a choice
// names, every one there now (all), or each one as it appears until stop()
// (watch). Each run is an EngineRun of its own, in parallel; a front end
// wires each to its output as runStarted tells it, and words runEnded and the
// summary. The bus is listed once per look, a serial number read once per
// plugging.
class QEventLoop;

class ControllerFleet : public QObject
{
    Q_OBJECT

public:
    // A run that ended: its controller, the name its lines carry, its outcome.
    struct Ended
    {
        ControllerInfo controller;
        QString name;
        Outcome outcome;
    };
    // The ended runs counted by outcome.
    struct Summary
    {
        int runs = 0;
        int upToDate = 0;
        int failed = 0;
        int done() const { return runs - upToDate - failed; }
        int firstFailure = -1; // index in ends(), in the order they were told
    };

    ControllerFleet(const UsbContext &bus, const WorkerOptions &options, QObject *parent = nullptr);
    ~ControllerFleet() override;

    // The controllers there now, sorted by port path, with their serial
    // numbers; read once, at the first call.
    const QVector<ControllerInfo> &present();
    // Those of present() that choice names, by the rule openController has.
    QVector<ControllerInfo> chosen(const QString &choice);

    // Each returns once its runs have ended. The options' devicePath is the
    // choice of one(); all() and watch() run each controller by its port path.
    void one(const EngineRun::Call &call);
    void all(const EngineRun::Call &call);
    void watch(const EngineRun::Call &call);
    // Ends a watch's waiting and stops every run going on.
    void stop();

    const std::vector<Ended> &ends() const { return ended; }
    Summary summary() const;

signals:
    // A run is about to start; name is empty for one().
    void runStarted(EngineRun *run, const QString &name);
    // All's in port order once every run ended, watch's as each ends.
    void runEnded(EngineRun *run, const ControllerFleet::Ended &end);

private:
    EngineRun &add(const ControllerInfo &controller);
    void tell(EngineRun &run, const ControllerInfo &controller, const QString &name);
    QString nameOf(const ControllerInfo &controller, const QVector<ControllerInfo> &others) const;
    void look(const EngineRun::Call &call);
    void release(EngineRun *run);

    const UsbContext &bus;
    WorkerOptions options;
    bool listed = false;
    QVector<ControllerInfo> here;
    std::vector<std::unique_ptr<EngineRun>> runs;
    // Told runs, let go at the next look: a session may see hundreds of
    // pluggings, and each run holds a thread and a libusb context.
    std::vector<std::unique_ptr<EngineRun>> told;
    std::vector<Ended> ended;
    // Of a watch: the runs going on, by port path, with their names.
    QVector<ControllerInfo> busy;
    QStringList seen; // port paths on the bus since their run started
    bool stopping = false;
    QEventLoop *loop = nullptr;
};
