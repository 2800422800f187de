/*
 * Builds the one log on first use, whichever thread asks first.
 */
#include "updatelog.h"

UpdateLog *UpdateLog::instance()
{
    static UpdateLog log;
    return &log;
}
