// quorvex-update: the update tool's command line, for shells, scripts and ssh.
#include "commandline.h"
#include "filenames.h"
#include "options.h"
#include "translations.h"
#include "version.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    keepFileNameBytes();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quorvex-update");
    QCoreApplication::setApplicationVersion(QUORVEX_VERSION);
    // --json is for scripts: its texts stay English whatever the locale.
    if (!asksForJson(QCoreApplication::arguments()))
        loadTranslations();
    return runCommandLine(QCoreApplication::arguments());
}
