#pragma once
// Qt's own texts (the buttons of message boxes, the Open, Save As and Print dialogs) follow the
// program's language: in Chinese mode Qt's Chinese catalogue is installed, in English mode none.

namespace mirvale {

// Installs or removes Qt's Chinese catalogue for `language` (1 English, 0 Chinese). False when
// Chinese was asked for and the catalogue is not installed (Qt's texts then stay English).
bool applyQtTranslation(int language);

}  // namespace mirvale
