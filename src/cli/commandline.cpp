#include "commandline.h"

#include "commands.h"
#include "enginerun.h"
#include "exitstatus.h"
#include "options.h"
#include "output.h"
#include "stopsignals.h"

int runCommandLine(const QStringList &arguments)
{
    Reading reading;
    const int told = readCommandLine(arguments, &reading);
    if (told >= 0)
        return told;
    Output output(reading.mode, reading.verbosity);
    // From the question to the result line no signal ends the program at
    // once: a stop waits for a flash write, SIGUSR1 prints the progress.
    StopSignals stops;
    const UsbContext usb;
    Invocation invocation{reading.request, output, stops, usb, {}};
    // The outcome's plain line comes once, as the result.
    invocation.request.run.logOutcome = false;
    invocation.request.run.scanPauses = false;
    if (!usb.initialized()) {
        output.result(EXIT_CONTROLLER_FAILED, "no-usb",
                      QCoreApplication::translate("quorvex-update", "lib usb init failed"), false);
        return EXIT_CONTROLLER_FAILED;
    }
    return reading.command->run(invocation);
}
