#pragma once
// What the window tells the user of a bet whose clicks ended because the page
// controller would not make one of them: why, in words (the round already
// closed, the table's page changed...), and what to do. The code itself stays
// in the journal and the log; the user never reads it. Pure; any thread.
#include <optional>
#include <span>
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

// The table itself would not take the bet (its round closed, closing, or too short
// for the plan's clicks), as against a stop the program made for its own safety.
bool is_table_refusal(journal::ClickRejection rejection);

// The cause told of one bet's refused clicks, of the causes found in the order they
// were found (none: a refusal that gave no reason): the first table refusal, which
// comes before any stop the program made after it; else the first reason found; none
// when no entry gives one.
std::optional<journal::ClickRejection> first_click_cause(std::span<const std::optional<journal::ClickRejection>> found);

// The panel's line beside the bet check while the refused bet waits for it: the
// cause, and what the user looks at on the table to answer the check.
std::string click_refusal_check_text(std::optional<journal::ClickRejection> rejection);

// The panel's line for a bet refused at its first click, closed without effect by
// itself (no target was clicked) while the mission goes on: the cause, that nothing
// went on the table, and what to do: nothing, or a look at the table where the program
// no longer knew what it showed.
std::string click_refusal_first_click_text(std::optional<journal::ClickRejection> rejection);

}  // namespace kvaro::mission
