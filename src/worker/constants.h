#pragma once
// Texts and identifiers that the engine and both front ends share. Static on
// purpose: every unit holds its own copy.

#include <QString>

static const QString APPLICATION_NAME = QStringLiteral("Quorvex");
static const QString UPGRADE_MODE_COMBO = QStringLiteral("TAP + Options");

constexpr int CONTROLLER_VID = 0x0413;
constexpr int CONTROLLER_PID = 0x5040;

// The steps of one update: each is one tick of the progress scale.
constexpr int PROGRESS_STEPS = 29;

// Asked before an update starts.
static const QString UPDATE_QUESTION = QStringLiteral("Do you want to start the update process?");
