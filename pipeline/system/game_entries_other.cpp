#include "pipeline/system/game_entries.h"

namespace game_entries {

// Linux has no Start menu entry or removal program of the installer's: the game is a folder.
QStringList write(const Entries &) { return {}; }

} // namespace game_entries
