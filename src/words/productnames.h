#pragma once
// Names both front ends show, never translated. Static on purpose: every unit
// holds its own copy.

#include <QString>

static const QString APPLICATION_NAME = QStringLiteral("Quorvex");
static const QString UPGRADE_MODE_COMBO = QStringLiteral("TAP + Options");
