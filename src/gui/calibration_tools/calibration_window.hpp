#pragma once
// The calibration window: the user marks by hand the result regions, the delay,
// the chips, the bet spots and the table's buttons of a screen table, and saves
// them through the screen reader.

namespace kvaro {

class CalibrationWindow;

}  // namespace kvaro
