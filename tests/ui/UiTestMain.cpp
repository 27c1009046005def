// The ui tests' main: one application object with the program's font, on the offscreen platform,
// and the check that every dialog a test waited for opened.
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/Application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  // After the printers: a failure it adds at a test's end is printed with that test.
  ::testing::UnitTest::GetInstance()->listeners().Append(new tarnwick::testing::TModalCheck);
  tarnwick::ui::TApplication application(argc, argv);
  tarnwick::ui::SetProgramFont(application);
  return RUN_ALL_TESTS();
}
