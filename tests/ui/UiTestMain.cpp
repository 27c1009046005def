// The ui tests' main: one application object with the program's font, on the offscreen platform.
#include <gtest/gtest.h>

#include "ui/Application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  tarnwick::ui::TApplication application(argc, argv);
  tarnwick::ui::SetProgramFont(application);
  return RUN_ALL_TESTS();
}
