#pragma once

// `--soul ID`: what the program would make of one soul without the game, as
// labelled lines or (with --json) one JSON document, and with --ask how a
// line scores against what the soul knows.

#include "app/front/args.h"

namespace ostrevane {

// The exit code: 0 when the report was printed, 1 after a refusal.
int soul_report(const Args& args);

}  // namespace ostrevane
