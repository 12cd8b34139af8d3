#pragma once
// What the window tells the user of a bet whose clicks ended because the page
// controller would not make one of them: why, in words (the round already
// closed, the table's page changed...), and what to do. The code itself stays
// in the journal and the log; the user never reads it. Pure; any thread.
#include <optional>
#include <string>

#include "reduvuze_ved/journal/journal_vocabulary.hpp"

namespace kvaro::mission {

// How the refused click left the bet: a target may have been clicked before it, and
// the mission stopped for the bet check; or no target was, and the bet was closed
// without effect by itself while the mission goes on.
enum class ClickRefusalEnd { mission_stopped, nothing_placed };

// "A mesa recusou a aposta: ..." for a round that was closed or closing (or too
// short for the plan's clicks), "O Kvaro interrompeu a aposta: ..." for any
// other refusal; `rejection` none: the controller gave no reason. A stopped
// mission's text ends with the check the user makes before another mission.
std::string click_refusal_text(std::optional<journal::ClickRejection> rejection,
                               ClickRefusalEnd end = ClickRefusalEnd::mission_stopped);

}  // namespace kvaro::mission
