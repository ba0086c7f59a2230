#pragma once

// Combo boxes as assistive tools need them. Qt names a combo box on Linux by
// its current text, so "Save as" or "URL" never reaches a screen reader, and
// an entry picked in its list through the accessibility interface only
// highlights it. Installing this factory makes every combo box in the program
// named by its accessible name (its text while it has none) and makes an entry
// selected in its closed list the combo box's choice, as a click on it would.

namespace shell {

// Installs the factory for the whole program; call once after the application
// object exists.
void installAccessibleComboBoxes();

} // namespace shell
