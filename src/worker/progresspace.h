#pragma once

#include <QElapsedTimer>

// Which progress steps to report. Each report wakes the thread that shows it,
// and one per 1 KB block slowed a whole update by a tenth and more (measured
// by the benchmark), so between the first and the last step a report is due only
// after PACE_STEPS steps or PACE_MS since the last one.
class ProgressPace
{
public:
    static constexpr int PACE_STEPS = 8;
    static constexpr int PACE_MS = 20;

    bool due(int done, int total)
    {
        if (done < total && reported && done - lastDone < PACE_STEPS && !clock.hasExpired(PACE_MS))
            return false;
        reported = true;
        lastDone = done;
        clock.start();
        return true;
    }

private:
    QElapsedTimer clock;
    bool reported = false;
    int lastDone = 0;
};
