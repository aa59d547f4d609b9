// The credits that the About box shows: the libraries the updater uses, each
// with its licence's short notice, and a few lines of the project's own.
// A constant text for any thread.
#pragma once

extern const char* const kQvTndrCreditsText;
