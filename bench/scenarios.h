#pragma once

#include "bench/report.h"

#include <QString>

// The five scenarios. Each runs its programs `repeats` times and adds one
// sample per run to the report; a run that fails says why on stderr and adds
// nothing, so its figures show up as missing.
namespace TobrinBench {

struct Settings
{
    QString binDir;     // the reference pet and the frame driver
    QString petProgram; // TobrinQt, normally in binDir
    QString bundleDir;  // the built-in content, for a release made of it
    // The private half (PEM) of the content key the program was built to
    // trust; without one a start over a cached release cannot be measured.
    QByteArray contentKeyPem;
    int warmupMs = 10'000;
    int measureMs = 60'000;
    int repeats = 3;
    double loopSeconds = 10;
    double maxActionSeconds = 600; // quick runs cut one-shot actions short
    int dragMoves = 200;
};

void declareFigures(Report &report);

void runIdle(const Settings &settings, Report &report);
void runMainWindow(const Settings &settings, Report &report);
void runStartup(const Settings &settings, Report &report);
void runFrameTiming(const Settings &settings, Report &report);
void runDrag(const Settings &settings, Report &report);

} // namespace TobrinBench
