// vorlane: the desktop dialog that compresses 24-bit bitmaps to IIF files and
// back.
#include "main_app.h"

int main(int argc, char** argv) {
  CMainApp app(argc, argv);
  return app.InitInstance();
}
