#pragma once

#include <QString>

// How a front end's user tries again, as the outcome lines end: `again` after
// "then" or "and", `onceMore` for a second try after that. Each front end
// brings its own, translated.
struct RetryWords
{
    QString again;
    QString onceMore;
};
