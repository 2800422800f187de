/*
 * Names the outcomes that are not failures, so a value added to Outcome counts as failed until
 * listed here.
 */
#include "outcome.h"

bool isFailure(Outcome outcome)
{
    return outcome != Outcome::Programmed && outcome != Outcome::WrittenNotStarted &&
           outcome != Outcome::NotRestarted && outcome != Outcome::UpToDate &&
           outcome != Outcome::BackedUp && outcome != Outcome::Left && outcome != Outcome::Declined;
}
