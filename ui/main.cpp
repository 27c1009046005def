// Start-up: the application, its font, the main window, and the event loop until that window closes.
#include "ui/Application.h"
#include "ui/MainForm.h"

int main(int argc, char** argv) {
  tarnwick::ui::TApplication application(argc, argv);
  tarnwick::ui::SetProgramFont(application);
  tarnwick::ui::TfmMain fmMain;
  fmMain.show();
  return application.exec();
}
